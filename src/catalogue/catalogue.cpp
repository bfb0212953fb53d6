// Numeric CRC columns of the catalogue and its lookups. Each lookup goes
// through an index sorted by value and then by entry index, so the first
// match at or after a start is found without walking the table.
#include "catalogue/catalogue.h"

#include <algorithm>
#include <array>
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

// One column sorted by (value, index).
struct CrcKey {
  uint32_t crc;
  int index;
  friend bool operator<(const CrcKey& a, const CrcKey& b) {
    return a.crc != b.crc ? a.crc < b.crc : a.index < b.index;
  }
};
using CrcIndex = std::array<CrcKey, CatalogueSize>;

void SortColumn(const uint32_t (&column)[CatalogueSize], CrcIndex& index) {
  for (int i = 0; i < CatalogueSize; ++i) index[i] = {column[i], i};
  std::sort(index.begin(), index.end());
}

// Lowest index at or after start holding crc, or -1.
int FirstAtOrAfter(const CrcIndex& index, uint32_t crc, int start) {
  auto it = std::lower_bound(index.begin(), index.end(), CrcKey{crc, start});
  return it != index.end() && it->crc == crc ? it->index : -1;
}

int Earlier(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

// The numeric columns, indexed by IndexCatalogueCrcs.
CrcIndex CrcOrder;
CrcIndex SwappedCrcOrder;

// The CRC texts as numbers, indexed once: the text lookup compares texts,
// which are all 8 lower-case hexadecimal digits, so equal numbers mean equal
// texts.
struct TextIndex {
  CrcIndex crc;
  CrcIndex swapped;
  TextIndex() {
    uint32_t plain[CatalogueSize];
    uint32_t reversed[CatalogueSize];
    for (int i = 0; i < CatalogueSize; ++i) {
      plain[i] = ParseHexField(Catalogue[i] + CrcOffset);
      reversed[i] = ParseHexField(Catalogue[i] + SwappedCrcOffset);
    }
    SortColumn(plain, crc);
    SortColumn(reversed, swapped);
  }
};
const TextIndex& CrcTexts() {
  static const TextIndex index;
  return index;
}

// The value of exactly 8 lower-case hexadecimal digits; false for any other
// text, which equals no entry's CRC text.
bool ParseCrcText(const char* text, uint32_t& value) {
  value = 0;
  for (size_t i = 0; i < CrcTextLength; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return false;  // also the end of a shorter text
    }
    value = (value << 4) | digit;
  }
  return true;
}

// Entry indexes in the order of their names, then of their indexes.
struct NameIndex {
  std::array<int, CatalogueSize> order;
  NameIndex() {
    for (int i = 0; i < CatalogueSize; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](int a, int b) {
      int c = std::strcmp(EntryName(a), EntryName(b));
      return c != 0 ? c < 0 : a < b;
    });
  }
};
const NameIndex& Names() {
  static const NameIndex index;
  return index;
}

}  // namespace

void ParseCatalogueCrcs() {
  for (int i = 0; i < CatalogueSize; ++i) {
    CatalogueCrc[i] = ParseHexField(Catalogue[i] + CrcOffset);
    CatalogueSwappedCrc[i] = ParseHexField(Catalogue[i] + SwappedCrcOffset);
  }
  IndexCatalogueCrcs();
}

void IndexCatalogueCrcs() {
  SortColumn(CatalogueCrc, CrcOrder);
  SortColumn(CatalogueSwappedCrc, SwappedCrcOrder);
}

void ResetCatalogueCrcs() {
  std::fill(std::begin(CatalogueCrc), std::end(CatalogueCrc), 0);
  std::fill(std::begin(CatalogueSwappedCrc), std::end(CatalogueSwappedCrc), 0);
  CrcOrder = {};
  SwappedCrcOrder = {};
}

int FindEntryByCrcText(int start, const char* crcText) {
  if (crcText == nullptr || start >= CatalogueSize) return -1;
  if (start < 0) start = 0;  // no caller passes one; never read before the table
  uint32_t crc;
  if (!ParseCrcText(crcText, crc)) return -1;
  // The lowest index whose text matches in either column.
  const TextIndex& texts = CrcTexts();
  return Earlier(FirstAtOrAfter(texts.crc, crc, start), FirstAtOrAfter(texts.swapped, crc, start));
}

int FindEntryByCrc(int start, uint32_t crc) {
  if (start < 0 || start >= CatalogueSize) start = 0;
  // A plain-CRC match anywhere after start wins over a swapped one.
  int plain = FirstAtOrAfter(CrcOrder, crc, start);
  return plain >= 0 ? plain : FirstAtOrAfter(SwappedCrcOrder, crc, start);
}

int FindEntryByName(int start, const char* name) {
  if (start < 0) start = 0;
  if (start >= CatalogueSize) return -1;
  const auto& order = Names().order;
  // First the names equal to `name`, then among them the first index >= start.
  auto named = std::lower_bound(order.begin(), order.end(), name,
                                [](int i, const char* n) { return std::strcmp(EntryName(i), n) < 0; });
  auto it = std::lower_bound(named, order.end(), start, [name](int i, int from) {
    return std::strcmp(EntryName(i), name) == 0 && i < from;
  });
  return it != order.end() && std::strcmp(EntryName(*it), name) == 0 ? *it : -1;
}
