// TEMP-STUB
#include "scan/zip_scan.h"
void ScanZipFile(const char*) {}
void ScanGzFile(const char*) {}
void ReadZipImage(const ZipEntry*, const char*, ZipArchive**, bool) {}
void ReadGzImage(const char*, uint32_t) {}
void ReportArchiveSkip(int, const char*, bool) {}
