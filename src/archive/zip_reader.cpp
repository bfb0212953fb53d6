// TEMP-STUB
#include "archive/zip_reader.h"
ZipArchive* ZipOpen(const char*) { return nullptr; }
const ZipEntry* ZipNextEntry(ZipArchive*) { return nullptr; }
int ZipReadEntry(const ZipEntry*, ZipArchive*, unsigned char*) { return -1; }
void ZipClose(ZipArchive*) {}
void ZipReportError(const char*, const char*, const char*) {}
