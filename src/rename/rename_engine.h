// Renaming and moving identified files.
#pragma once

#include <string>

extern int FirstIdentified;
// Back to the state of a fresh process: nothing identified yet.
void ResetRenameEngine();

int RenameIdentified(const char* crcText, const char* fileName);
void LogChange(const char* oldFileName, const char* newName);
void MoveWithRetry(const std::string& target, const char* source);
// The next numbered variant of path; false (after "Out of temp filenames!")
// when the numbers are used up.
bool NextNumberedName(std::string& path);
int CreateFolder(const std::string& path);
int CreateSortFolders();
void MoveToFixedFolder(const char* fileName);
