// TEMP-STUB
#include "scan/walk.h"
void WalkFolder(const char*) {}
bool NoScanMarkerPresent() { return false; }
void DispatchFile(const char*, uint64_t) {}
void ScanPlainFile(const char*, uint64_t) {}
bool ExtensionInList(const char*, const char*) { return false; }
