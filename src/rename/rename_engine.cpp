// TEMP-STUB
#include "rename/rename_engine.h"
int FirstIdentified = 0;
int RenameIdentified(const char*, const char*) { return 0; }
void LogChange(const char*, const char*) {}
void MoveWithRetry(const std::string&, const char*) {}
bool NextNumberedName(std::string&) { return false; }
int CreateFolder(const std::string&) { return 0; }
int CreateSortFolders() { return 0; }
void MoveToFixedFolder(const char*) {}
