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

// Renames, moves or counts the file of an image by its CRC text.
int RenameIdentified(const char* crcText, const char* fileName);
// The same for an image identification has already looked up: entry is its
// catalogue index, or -1 when the catalogue does not know it.
int RenameIdentifiedEntry(int entry, const char* fileName);
void LogChange(const char* oldFileName, const char* newName);
void MoveWithRetry(const std::string& target, const char* source);
// The next numbered variant of path; false (after "Out of temp filenames!")
// when the numbers are used up.
bool NextNumberedName(std::string& path);
int CreateFolder(const std::string& path);
int CreateSortFolders();
void MoveToFixedFolder(const char* fileName);
