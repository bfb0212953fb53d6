// Numeric CRC columns of the catalogue and the two CRC lookups. Both
// lookups are plain linear scans: the table is small and constant.
#include "catalogue/catalogue.h"

#include <algorithm>
#include <cstring>
#include <iterator>

uint32_t CatalogueCrc[CatalogueSize];
uint32_t CatalogueSwappedCrc[CatalogueSize];

namespace {

constexpr int CrcOffset = 0;
constexpr int SwappedCrcOffset = 9;
constexpr size_t CrcTextLength = 8;

// Exactly 8 hexadecimal digits; the blank after them is not read.
uint32_t ParseHexField(const char* text) {
  uint32_t value = 0;
  for (size_t i = 0; i < CrcTextLength; ++i) {
    char c = text[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    }
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

void ParseCatalogueCrcs() {
  for (int i = 0; i < CatalogueSize; ++i) {
    CatalogueCrc[i] = ParseHexField(Catalogue[i] + CrcOffset);
    CatalogueSwappedCrc[i] = ParseHexField(Catalogue[i] + SwappedCrcOffset);
  }
}

void ResetCatalogueCrcs() {
  std::fill(std::begin(CatalogueCrc), std::end(CatalogueCrc), 0);
  std::fill(std::begin(CatalogueSwappedCrc), std::end(CatalogueSwappedCrc), 0);
}

int FindEntryByCrcText(int start, const char* crcText) {
  if (crcText == nullptr || start >= CatalogueSize) return -1;
  if (start < 0) start = 0;  // no caller passes one; never read before the table
  // strncmp stops at the end of a shorter crcText, which then matches nothing.
  for (int i = start; i < CatalogueSize; ++i) {
    if (strncmp(Catalogue[i] + CrcOffset, crcText, CrcTextLength) == 0) return i;
    if (strncmp(Catalogue[i] + SwappedCrcOffset, crcText, CrcTextLength) == 0) return i;
  }
  return -1;
}

int FindEntryByCrc(int start, uint32_t crc) {
  if (start < 0 || start >= CatalogueSize) start = 0;
  // A plain-CRC match anywhere after start wins over a swapped one.
  for (int i = start; i < CatalogueSize; ++i) {
    if (CatalogueCrc[i] == crc) return i;
  }
  for (int i = start; i < CatalogueSize; ++i) {
    if (CatalogueSwappedCrc[i] == crc) return i;
  }
  return -1;
}
