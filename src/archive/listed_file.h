// What an archive's own directory says of one of its files, for the kinds
// whose reader (libarchive) gives no entry's CRC-32: 7z and RAR 5. Such a
// directory is read by this project, file by file in the archive's order,
// the order in which libarchive walks the entries. The readers print
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ListedFile {
  std::string name;        // UTF-8, as the archive gives it
  uint64_t size = 0;       // of its data; 0 for a folder or a file of unknown size
  uint32_t crc = 0;        // with hasCrc
  bool hasCrc = false;
  bool readable = false;   // coded only as libarchive decodes, without encryption, in one volume
};

// Fills `out` with `n` bytes from offset `at` of the archive; false when it cannot.
using DirectoryRead = bool (*)(void* source, uint64_t at, unsigned char* out, size_t n);
// Reads the directory of an archive of `size` bytes; false (files empty)
// when the bytes are no archive of its kind that it takes in full.
using DirectoryParser = bool (*)(uint64_t size, DirectoryRead read, void* source, std::vector<ListedFile>& files);

// The directory of the archive at path, by `parse`.
bool ReadListedFiles(const char* path, DirectoryParser parse, std::vector<ListedFile>& files);
