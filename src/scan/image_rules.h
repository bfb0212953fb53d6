// The rules every container of images shares: which names are candidates,
// the size window of identification, the one-image rule of the rename
// modes and its messages. The walk, the containers and identification
// depend on this module, not on each other.
#pragma once

#include <cstdint>

// Sizes of the identification window.
inline constexpr uint32_t MinImageSize = 12000;
inline constexpr uint32_t MaxImageSize = 3146752;

// Sizes outside the window are never read: identification refuses them by
// size alone, so no buffer is grown for them.
inline bool InSizeWindow(uint64_t size) { return size >= MinImageSize && size <= MaxImageSize; }

// True when the name ends in one of the dotted list's extensions (letter
// case aside); a lone "." in the list takes every name.
bool ExtensionInList(const char* list, const char* name);
// A name with one of the run's image extensions.
bool IsImageName(const char* name);
// An image candidate, file or archive entry: a name with one of the run's
// image extensions, or, with a DAT that gives sizes, any name whose size is
// a row's (a copier's header included): size and CRC decide, not the name.
bool IsCandidateImage(const char* name, uint64_t size);
// True when a file's size can make it a candidate whatever its name: it is
// opened (never read) to learn it.
bool SizeMakesCandidates();
// A name the join of a split image may start from: it ends in ".1" (the
// numbered parts NAME.1, NAME.2, ...) or ".078" (the lettered SFxxxA.078,
// SFxxxB.078, ...); the join itself tells whether it is a first part.
bool IsSplitPartName(const char* name);
// A program file beside the images: an archive holding one is an emulator
// distribution and is not renamed (the fixed-folder move takes it anyway).
bool IsProgramName(const char* name);

// List and scan runs (the fixed-folder move is a scan too) identify every
// image of an archive; the rename modes only an archive's one image.
bool IdentifiesEveryImage();
// The one-image rule, applied where an archive's listing is known: `count`
// candidates, a program file or not. True when the rename modes go on to
// read the archive's one image. Outside the fixed-folder move an archive
// with more than one candidate or with a program file is skipped, with its
// messages (none in list and scan runs, which have identified every image
// already); with no candidate there is no image to read, except under the
// RAR rules, which take the first entry with an image extension whatever
// its size and CRC, and report a missing one themselves. While a file is
// read ahead of its turn the listing is recorded instead and the rule
// applied at the turn (file_record.h); the return value is the same, so
// that the worker reads the one image exactly when the turn will use it.
bool ApplyOneImageRule(int count, bool program, const char* name, bool rarRules);
// "NO ... ROMS found in NAME"; the RAR rules do not even form the line in
// quiet runs, so it misses the message log too.
void ReportNoImage(const char* name, bool rarRules);

// "Error reading NAME ... skipping": the archive's entry (or gzip file)
// could not be read, which the report calls damaged.
void ReportEntryUnread(const char* name, const char* entryName);
// "Cannot open NAME: reason" for a file of the walk.
void ReportUnopenedFile(const char* name, int error);
// The report's row of an archive that could not be opened as one (its
// message is the container's own).
void NoteDamagedArchive(const char* name, const char* reason);

// Appends "text name" to the error log of an archive kind (Dorv_<kind>.txt)
// and reports the same line.
void LogArchiveError(const char* kind, const char* text, const char* name);
inline void LogRarError(const char* text, const char* name) { LogArchiveError("RAR", text, name); }
