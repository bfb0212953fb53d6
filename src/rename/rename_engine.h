// Renaming and moving identified files.
#pragma once

#include <string>

#include "platform/platform.h"

extern int FirstIdentified;
// Which file the image being identified was read from (set by the scan
// before the read; unknown when it was not read from a file of its own).
// A move goes ahead only while the name still leads to that file.
// (One per thread: a worker reading ahead takes it for the file it reads;
// the walk gets it with the file's record.)
extern thread_local platform::FileIdentity IdentityOfFileRead;
// Back to the state of a fresh process: nothing identified yet.
void ResetRenameEngine();

// How an identified image's bytes differ from the bytes its row describes
// (an image out of an archive differs by the archive around it:
// imageFromArchive), and the image's own bytes, for a repair.
struct StoredForm {
  bool header = false;       // a copier's 512-byte header comes before the image
  bool bitReversed = false;  // the bits of each byte are in reverse order
  // The image's bytes as stored, past the header; nullptr when the file no
  // longer gives the image identified.
  const unsigned char* image = nullptr;
  uint32_t length = 0;
};

// True when, with fix, the file of an image of this entry that differs so
// from its row is not moved as it is: the image is written out as its
// row's bytes (rename, move, inplace; dirs with them).
bool RepairsImage(int entry, bool header, bool bitReversed);

// What the repair of the file last handed to the rename engine did, for
// whoever tells each file's outcome: what it undid, where the repaired
// image and the original went, or why it was not made.
struct RepairOutcome {
  bool tried = false;  // its image was to be written out as its row's bytes
  bool done = false;   // it was: at repairedAt, with the original at originalAt
  bool header = false, bitReversed = false, unpacked = false;
  std::string repairedAt, originalAt;
  // Why the image stays as it was, as the run said it (a repair that failed
  // leaves the file where it was); empty when done, or when the file went
  // to the duplicates folder as it was (its name in PCERen/ was taken).
  std::string failure;
};
const RepairOutcome& LastRepair();

// Renames, moves or counts the file of an image by its CRC text.
int RenameIdentified(const char* crcText, const char* fileName);
// The same for an image identification has already looked up: entry is its
// catalogue index, or -1 when the catalogue does not know it. `form` is
// given when RepairsImage.
int RenameIdentifiedEntry(int entry, const char* fileName, const StoredForm* form = nullptr);
// A row of the changes log for an identification of a list run: the
// catalogue name, and the file's name without its extension.
void LogChange(const char* oldFileName, const char* newName);
// A row for a move done: both names whole, from the start folder; a repair
// done adds what it undid and where the original went.
void LogMove(const std::string& from, const std::string& to, const RepairOutcome* repair = nullptr);
void MoveWithRetry(const std::string& target, const char* source);
// The next numbered variant of path; false (after "Out of temp filenames!")
// when the numbers are used up.
bool NextNumberedName(std::string& path);
int CreateFolder(const std::string& path);
int CreateSortFolders();
void MoveToFixedFolder(const char* fileName);
