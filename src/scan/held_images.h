// Results of archive entries that several listed entries share: repeated
// names in a RAR archive (extraction by name takes the first entry of the
// name), central entries of a ZIP archive that name one local entry (a
// known bomb shape points thousands of them at one deflated stream). Each
// shared entry is read once, and what that read gave is given to every
// entry that shares it, so the cost of an archive stays bounded by its real
// data. The results of one archive are held until the next archive begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

struct HeldImage {
  int status = 0;                // what the read gave, in the container's terms
  uint32_t produced = 0;         // bytes the read made
  uint32_t size = 0;             // the size of the entry read
  uint64_t wideSize = 0;         // the same, as a listed size past 32 bits can be
  bool versionError = false;     // a RAR entry of another scheme
  bool shortRead = false;        // fewer bytes than listed
  bool crcKnown = false;         // the read gave the CRC-32 of the bytes too
  uint32_t crc = 0;
  ZipFault zipFault = ZipFault::None;  // what the ZIP reader gave
  std::string entryName;         // the entry's name, where the archive is closed before it is identified
  std::vector<unsigned char> bytes;  // the bytes read, when status says there are any
};

// Forgets every held result (a new archive begins).
void ReleaseHeldImages();
// The result held under key, or nullptr.
HeldImage* FindHeldImage(const std::string& key);
// Holds a result under key, with the first `size` bytes of ImageBuffer (0:
// none); nullptr, and nothing held, when that would pass the limit of held
// bytes (the entry is then read again when it is asked for again).
HeldImage* HoldImage(const std::string& key, size_t size);
// Makes the first `size` bytes of ImageBuffer (grown already) the held
// bytes; no copy when they are there from the read or last restore.
void RestoreHeldImage(const HeldImage& held, size_t size);
// ImageBuffer was written by a read that is not a held result.
void ImageBufferRewritten();

// Keys that occur more than once among `keys` (sorted, each once); for the
// callers' look-ahead over an archive's entries.
void RepeatedKeys(std::vector<std::string>& keys);
bool IsRepeatedKey(const std::vector<std::string>& repeated, const std::string& key);
