// Images inside ZIP and gzip files.
#pragma once

#include <cstdint>

#include "archive/zip_reader.h"

// The largest uncompressed length a gzip trailer may give.
inline constexpr uint32_t MaxGzLength = 0x300000;  // 3,145,728

void ScanZipFile(const char* name);
// Says a fault of the ZIP reader over the archive `name`: two lines on the
// console (none in quiet runs) and one in the ZIP error log. Nothing for
// ZipFault::None, nor for a shortage of memory, which the run says itself.
void ReportZipFault(const char* name, ZipFault fault);
void ScanGzFile(const char* name);
// Reads one entry into ImageBuffer and identifies it; with closeFirst the
// archive is closed (and *archive set to nullptr) before identification.
void ReadZipImage(const ZipEntry* entry, const char* name, ZipArchive** archive, bool closeFirst);
void ReadGzImage(const char* name, uint32_t length);
