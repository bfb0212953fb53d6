// The catalogue of this run (the built-in table, or a DAT file's), its
// numeric CRC columns and its lookups. Each lookup goes through an index
// sorted by value and then by entry index, so the first match at or after a
// start is found without walking the table.
#include "catalogue/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

std::vector<uint32_t> CatalogueCrc(CatalogueSize);
std::vector<uint32_t> CatalogueSwappedCrc(CatalogueSize);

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
using CrcIndex = std::vector<CrcKey>;

void SortColumn(const std::vector<uint32_t>& column, CrcIndex& index) {
  index.resize(column.size());
  for (size_t i = 0; i < column.size(); ++i) index[i] = {column[i], static_cast<int>(i)};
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

// The plain column with the sizes a DAT gives, sorted by (crc, size, index):
// the rows of one CRC and size are next to each other in table order.
struct RowKey {
  uint32_t crc;
  int index;
  uint64_t size;
  friend bool operator<(const RowKey& a, const RowKey& b) {
    if (a.crc != b.crc) return a.crc < b.crc;
    if (a.size != b.size) return a.size < b.size;
    return a.index < b.index;
  }
};
std::vector<RowKey> RowOrder;

// The CRC texts as numbers, indexed when the table is chosen: the text
// lookup compares texts, which are all 8 lower-case hexadecimal digits, so
// equal numbers mean equal texts.
struct TextIndex {
  CrcIndex crc;
  CrcIndex swapped;  // empty for a table without the column
};
TextIndex CrcTexts;

void IndexCrcTexts() {
  std::vector<uint32_t> plain(static_cast<size_t>(Catalogue.size()));
  std::vector<uint32_t> reversed;
  for (int i = 0; i < Catalogue.size(); ++i) plain[i] = ParseHexField(Catalogue[i] + CrcOffset);
  if (Catalogue.hasSwappedColumn) {
    reversed.resize(plain.size());
    for (int i = 0; i < Catalogue.size(); ++i) reversed[i] = ParseHexField(Catalogue[i] + SwappedCrcOffset);
  }
  SortColumn(plain, CrcTexts.crc);
  SortColumn(reversed, CrcTexts.swapped);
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

// Entry indexes in the order of their names, then of their indexes; built
// when the table is chosen.
std::vector<int> NameOrder;

void IndexNames() {
  NameOrder.resize(static_cast<size_t>(Catalogue.size()));
  for (int i = 0; i < Catalogue.size(); ++i) NameOrder[i] = i;
  std::sort(NameOrder.begin(), NameOrder.end(), [](int a, int b) {
    int c = std::strcmp(EntryName(a), EntryName(b));
    return c != 0 ? c < 0 : a < b;
  });
}

// The first index at or after the first (crc, 0) key of the index whose
// entry has an image of `size` bytes, or -1.
int FirstOfSize(const CrcIndex& index, uint32_t crc, uint64_t size) {
  for (auto it = std::lower_bound(index.begin(), index.end(), CrcKey{crc, 0}); it != index.end() && it->crc == crc;
       ++it) {
    uint64_t listed = Catalogue.imageSizes[static_cast<size_t>(it->index)];
    if (listed == 0 || listed == size) return it->index;
  }
  return -1;
}

// Shape of the DAT entry texts: CRC, blank, no second column, blank, name.
constexpr char NoSwappedCrcText[] = "--------";

// The sizes the rows give, sorted, each once.
std::vector<uint64_t> RowSizes;

void IndexRowSizes() {
  RowSizes.clear();
  for (uint64_t size : Catalogue.imageSizes)
    if (size != 0) RowSizes.push_back(size);
  std::sort(RowSizes.begin(), RowSizes.end());
  RowSizes.erase(std::unique(RowSizes.begin(), RowSizes.end()), RowSizes.end());
}

void IndexTable() {
  IndexCrcTexts();
  IndexNames();
  IndexRowSizes();
}

std::string BuiltInRecordName() { return std::string("DorvPCE") + ".db"; }

CatalogueTable BuiltInTable() {
  CatalogueTable table;
  table.entries.assign(BuiltInCatalogue, BuiltInCatalogue + CatalogueSize);
  table.imageSizes.assign(CatalogueSize, 0);
  table.placeholder.assign(CatalogueSize, true);
  for (int k = 0; k < BuiltInMeasuredCount; ++k) table.placeholder[static_cast<size_t>(BuiltInMeasuredRows[k])] = false;
  table.displayName = "NEC PC Engine - TurboGrafx-16";
  table.recordName = BuiltInRecordName();
  return table;
}

// The sort key of one character; the end of a name is 0x21, between the
// blank and every other character.
int NameKey(const char* p) {
  if (*p == '\0') return 0x21;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return c <= 0x20 ? c : c + 1;
}

}  // namespace

CatalogueTable Catalogue = BuiltInTable();

namespace {

// The text and name indexes belong to the table chosen; they are built at
// the first lookup after it changed.
bool TableIndexed = false;

void EnsureTableIndexed() {
  if (TableIndexed) return;
  IndexTable();
  TableIndexed = true;
}

}  // namespace

void UseBuiltInCatalogue() {
  Catalogue = BuiltInTable();
  TableIndexed = false;
  CatalogueCrc.assign(CatalogueSize, 0);
  CatalogueSwappedCrc.assign(CatalogueSize, 0);
  CrcOrder.clear();
  SwappedCrcOrder.clear();
  RowOrder.clear();
}

int UseDatCatalogue(std::vector<CatalogueRow>& rows, const std::string& displayName, const std::string& recordName) {
  // The table's order through an index (rows of equal names keep theirs):
  // sorting the rows themselves would need room for half of them again.
  std::vector<uint32_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&rows](uint32_t a, uint32_t b) {
    int c = CompareEntryNames(rows[a].name.c_str(), rows[b].name.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  // Filled in place: the entries point into its block of texts.
  Catalogue = CatalogueTable{};
  CatalogueTable& table = Catalogue;
  table.hasSwappedColumn = false;
  table.fromDat = true;
  table.displayName = displayName;
  table.recordName = recordName;
  // All texts in one block, reserved whole, so that it never moves while
  // the entries are made to point into it.
  size_t total = 0;
  for (const CatalogueRow& row : rows) total += 18 + row.name.size() + 1 + row.romName.size() + 1;
  table.texts.reserve(total);
  table.imageSizes.reserve(rows.size());
  table.entries.reserve(rows.size());
  // Few distinct extensions in any DAT: one byte per row names each.
  table.romExtensionTexts.assign(1, std::string());
  table.romExtension.reserve(rows.size());
  char crcText[10];
  for (uint32_t i : order) {
    const CatalogueRow& row = rows[i];
    const std::string extension = *row.romExtension.letters ? std::string(".") + row.romExtension.letters : std::string();
    auto known = std::find(table.romExtensionTexts.begin(), table.romExtensionTexts.end(), extension);
    if (known == table.romExtensionTexts.end() && table.romExtensionTexts.size() <= UINT8_MAX) {
      table.romExtensionTexts.push_back(extension);
      known = table.romExtensionTexts.end() - 1;
    }
    size_t index = known == table.romExtensionTexts.end() ? 0 : static_cast<size_t>(known - table.romExtensionTexts.begin());
    table.romExtension.push_back(static_cast<uint8_t>(index));
    table.entries.push_back(table.texts.data() + table.texts.size());
    snprintf(crcText, sizeof crcText, "%08lx ", static_cast<unsigned long>(row.crc));
    table.texts += crcText;
    table.texts += NoSwappedCrcText;
    table.texts += ' ';
    table.texts += row.name;
    table.texts += '\0';
    table.texts += row.romName;
    table.texts += '\0';
    table.imageSizes.push_back(row.imageSize);
  }
  // The rows are in the table now.
  const size_t count = rows.size();
  std::vector<uint32_t>().swap(order);
  std::vector<CatalogueRow>().swap(rows);
  TableIndexed = false;
  CatalogueCrc.assign(count, 0);
  CatalogueSwappedCrc.assign(count, 0);
  CrcOrder.clear();
  SwappedCrcOrder.clear();
  RowOrder.clear();

  // Rows whose CRC an earlier row already has: only the first is ever identified.
  EnsureTableIndexed();
  int shared = 0;
  for (size_t k = 1; k < CrcTexts.crc.size(); ++k) {
    if (CrcTexts.crc[k].crc == CrcTexts.crc[k - 1].crc) ++shared;
  }
  return shared;
}

const std::string& CatalogueRecordName() { return Catalogue.recordName; }

const char* EntryRomName(int i) {
  if (!Catalogue.fromDat) return "";
  const char* name = EntryName(i);
  return name + std::strlen(name) + 1;
}

const char* RowRomExtension(int i) {
  size_t at = static_cast<size_t>(i);
  if (i < 0 || at >= Catalogue.romExtension.size()) return "";
  return Catalogue.romExtensionTexts[Catalogue.romExtension[at]].c_str();
}

RomExtension RomNameExtension(std::string_view romName) {
  RomExtension extension;
  size_t slash = romName.find_last_of("/\\");
  if (slash != std::string_view::npos) romName.remove_prefix(slash + 1);
  size_t dot = romName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return extension;
  std::string_view letters = romName.substr(dot + 1);
  if (letters.empty() || letters.size() >= sizeof extension.letters) return extension;
  for (size_t i = 0; i < letters.size(); ++i) {
    char c = letters[i];
    bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (!digit && !upper && !lower) return RomExtension();
    extension.letters[i] = upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return extension;
}

bool RowSizesKnown() {
  EnsureTableIndexed();
  return !RowSizes.empty();
}

bool IsRowImageSize(uint64_t size) {
  EnsureTableIndexed();
  constexpr uint64_t CopierHeader = 512;
  if (std::binary_search(RowSizes.begin(), RowSizes.end(), size)) return true;
  return size > CopierHeader && std::binary_search(RowSizes.begin(), RowSizes.end(), size - CopierHeader);
}

int MeasuredEntryCount() {
  int placeholders = static_cast<int>(std::count(Catalogue.placeholder.begin(), Catalogue.placeholder.end(), true));
  return Catalogue.size() - placeholders;
}

int CompareEntryNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ka = NameKey(a);
    int kb = NameKey(b);
    if (ka != kb) return ka < kb ? -1 : 1;
    if (*a == '\0') return 0;
  }
}

void ParseCatalogueCrcs() {
  size_t n = static_cast<size_t>(Catalogue.size());
  CatalogueCrc.resize(n);
  CatalogueSwappedCrc.resize(n);
  for (int i = 0; i < Catalogue.size(); ++i) {
    CatalogueCrc[i] = ParseHexField(Catalogue[i] + CrcOffset);
    CatalogueSwappedCrc[i] = Catalogue.hasSwappedColumn ? ParseHexField(Catalogue[i] + SwappedCrcOffset) : 0;
  }
  IndexCatalogueCrcs();
  // Indexed here, before any scan: the threads that read ahead look entries
  // up (an archive's directory, with trust) and must find the index built.
  EnsureTableIndexed();
}

void IndexCatalogueCrcs() {
  RowOrder.resize(CatalogueCrc.size());
  for (size_t i = 0; i < CatalogueCrc.size(); ++i) {
    uint64_t size = i < Catalogue.imageSizes.size() ? Catalogue.imageSizes[i] : 0;
    RowOrder[i] = {CatalogueCrc[i], static_cast<int>(i), size};
  }
  std::sort(RowOrder.begin(), RowOrder.end());
  SortColumn(CatalogueCrc, CrcOrder);
  if (Catalogue.hasSwappedColumn) {
    SortColumn(CatalogueSwappedCrc, SwappedCrcOrder);
  } else {
    SwappedCrcOrder.clear();
  }
}

void ResetCatalogueCrcs() { UseBuiltInCatalogue(); }

int FindEntryByCrcText(int start, const char* crcText) {
  if (crcText == nullptr || start >= Catalogue.size()) return -1;
  if (start < 0) start = 0;  // no caller passes one; never read before the table
  uint32_t crc;
  if (!ParseCrcText(crcText, crc)) return -1;
  // The lowest index whose text matches in either column.
  EnsureTableIndexed();
  return Earlier(FirstAtOrAfter(CrcTexts.crc, crc, start), FirstAtOrAfter(CrcTexts.swapped, crc, start));
}

int FindEntryByCrc(int start, uint32_t crc) {
  if (start < 0 || start >= Catalogue.size()) start = 0;
  // A plain-CRC match anywhere after start wins over a swapped one.
  int plain = FirstAtOrAfter(CrcOrder, crc, start);
  return plain >= 0 ? plain : FirstAtOrAfter(SwappedCrcOrder, crc, start);
}

int FindEntryForImage(uint32_t crc, uint64_t size, bool bothColumns) {
  EnsureTableIndexed();
  int plain = FirstOfSize(CrcTexts.crc, crc, size);
  return bothColumns ? Earlier(plain, FirstOfSize(CrcTexts.swapped, crc, size)) : plain;
}

uint32_t PlaceAmongEqualRows(int entry) {
  size_t i = static_cast<size_t>(entry);
  RowKey key{CatalogueCrc[i], entry, Catalogue.imageSizes[i]};
  auto first = std::lower_bound(RowOrder.begin(), RowOrder.end(), RowKey{key.crc, 0, key.size});
  return static_cast<uint32_t>(std::lower_bound(first, RowOrder.end(), key) - first);
}

int EntryAtPlace(uint32_t crc, uint64_t size, uint32_t place) {
  auto first = std::lower_bound(RowOrder.begin(), RowOrder.end(), RowKey{crc, 0, size});
  if (static_cast<size_t>(RowOrder.end() - first) <= place) return -1;
  auto it = first + place;
  return it->crc == crc && it->size == size ? it->index : -1;
}

int FindEntryByName(int start, const char* name) {
  if (start < 0) start = 0;
  if (start >= Catalogue.size()) return -1;
  EnsureTableIndexed();
  const auto& order = NameOrder;
  // First the names equal to `name`, then among them the first index >= start.
  auto named = std::lower_bound(order.begin(), order.end(), name,
                                [](int i, const char* n) { return std::strcmp(EntryName(i), n) < 0; });
  auto it = std::lower_bound(named, order.end(), start, [name](int i, int from) {
    return std::strcmp(EntryName(i), name) == 0 && i < from;
  });
  return it != order.end() && std::strcmp(EntryName(*it), name) == 0 ? *it : -1;
}
