// The directory of a 7z archive, read by this project for what libarchive
// does not give: each file's CRC-32 as the archive records it. Its files
// stand in the archive's order, the order in which libarchive walks them.
// Like the other readers it prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SevenZipFile {
  std::string name;        // UTF-8, as the archive gives it
  uint64_t size = 0;       // of its data; 0 for a folder or an empty file
  uint32_t crc = 0;        // with hasCrc
  bool hasCrc = false;
  bool readable = false;   // its data is coded only by methods libarchive decodes, without encryption
};

// Reads the directory from `size` bytes through `read` (true when it
// filled `out` from offset `at`). False when the bytes are no 7z archive
// this reader takes in full: damaged, a directory coded otherwise than by
// Copy, LZMA or LZMA2 (an encrypted one), or one past the reader's limits.
bool ParseSevenZipDirectory(uint64_t size, bool (*read)(void* source, uint64_t at, unsigned char* out, size_t n),
                            void* source, std::vector<SevenZipFile>& files);
// The same for the archive at path.
bool ReadSevenZipDirectory(const char* path, std::vector<SevenZipFile>& files);
