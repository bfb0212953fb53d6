// Identification of one image, in two halves: what the image's bytes give
// (size window, format test with the header fallback, both CRCs), which can
// be computed wherever the bytes were read, and what is done with that in
// walk order (messages, the catalogue, the rename hand-off, the listing).
#pragma once

#include <cstdint>

// What identification needs of an image's bytes.
struct ImageChecks {
  uint64_t size = 0;         // as handed to identification
  bool noBuffer = false;     // ImageBuffer was absent: nothing to identify
  bool formatOk = false;     // the image, or the image without its header, passed the format test
  bool haveMsbFirst = false; // msbFirst is computed
  uint32_t offset = 0;       // where the bytes identified start: 0, or past the header
  uint32_t length = 0;       // bytes identified (without the header when it was skipped)
  uint32_t crc = 0;
  uint32_t msbFirst = 0;     // Crc32MsbFirst of the bytes identified
  bool joined = false;       // the parts of a split image were joined
  bool byDirectory = false;  // taken from an archive's directory (trust), not from bytes
};

// The image is the first `size` bytes of ImageBuffer. While a file is read
// ahead of its turn this only records what the bytes give (see
// file_record.h); otherwise it identifies at once.
void IdentifyImage(uint64_t size, const char* name);

// With the word trust, in list runs, and in scan runs that write no listing
// line for a known image (which would need the bit-reversed CRC, which no
// directory gives): an archive's entry is identified by the CRC-32 and size
// its directory gives when they name a row, without decoding it. Never in
// the modes that rename or move.
bool TrustsDirectories();
// Identifies an archive's entry `entryName`, under the archive's name, by
// its directory's CRC-32 and size when TrustsDirectories and they name a
// row. False, with nothing done, otherwise: the caller reads the entry.
bool IdentifyByDirectory(uint32_t crc, uint64_t size, const char* name, const char* entryName);

// The bytes' half. With everyCrc both CRCs are computed whatever the mode,
// so that the other half needs the bytes no more.
ImageChecks CheckImage(uint64_t size, const unsigned char* data, uint32_t length, bool everyCrc);
// The other half, on the thread that walks: `data` is only read for a CRC
// that CheckImage left out (never when it had everyCrc).
void ApplyImageChecks(const ImageChecks& checks, const unsigned char* data, const char* name);
