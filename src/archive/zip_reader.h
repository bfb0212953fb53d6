// ZIP archive reader: single-disk archives with stored or deflated entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The fixed fields of one central-directory entry and its name.
struct ZipEntry {
  uint32_t signature = 0;
  uint8_t versionMadeBy = 0;
  uint8_t hostSystem = 0;
  uint8_t versionNeeded = 0;
  uint8_t systemNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskNumber = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
  std::string name;
};

struct ZipArchive;

ZipArchive* ZipOpen(const char* path);
const ZipEntry* ZipNextEntry(ZipArchive* archive);
// 0 success; -1 seek or read failed; -2 unsupported; -3 corrupt.
int ZipReadEntry(const ZipEntry* entry, ZipArchive* archive, unsigned char* buffer);
void ZipClose(ZipArchive* archive);
void ZipReportError(const char* archiveName, const char* step, const char* verdict);
