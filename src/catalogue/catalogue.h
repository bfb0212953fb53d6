// The catalogue of known dumps and its lookups: the built-in table, or the
// table of a DAT file loaded for the run in its place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Entries of the built-in table.
inline constexpr int CatalogueSize = 1565;

// One entry text: "crc swappedCrc name", 8 lower-case hex digits each. A
// table made from a DAT file has no bit-reversed checksums (no DAT gives
// one): its texts hold "--------" in that column.
using CatalogueEntry = const char*;
extern const CatalogueEntry BuiltInCatalogue[CatalogueSize];
// The rows of the built-in table whose plain crc is measured (taken from
// the public software lists), in table order. Every other checksum of the
// table, the whole swappedCrc column included, is a placeholder.
extern const int BuiltInMeasuredRows[];
extern const int BuiltInMeasuredCount;

// The table this run identifies against. Every walk over the catalogue
// (lists, counts, audits, export, sorting) runs over Catalogue.size()
// entries in this order; an entry's index is its identity everywhere.
struct CatalogueTable {
  std::vector<CatalogueEntry> entries;
  // The size a DAT gives for each entry's image; 0 where it gives none (and
  // in the built-in table), which matches any size.
  std::vector<uint64_t> imageSizes;
  bool hasSwappedColumn = true;  // the built-in table's second column
  // Entries whose crc is a placeholder, not a measured checksum; empty when
  // there is none (a DAT's table).
  std::vector<bool> placeholder;
  bool fromDat = false;
  std::string displayName;  // the name the Have and Miss lists print
  std::string recordName;   // the found-set file of this table, beside the executable
  std::string formerRecordName;  // a DAT's record as earlier versions named it; read while recordName is missing
  // The text fields of a DAT's header (name, description, version ...), in
  // its order; empty for the built-in table.
  std::vector<std::pair<std::string, std::string>> datHeader;
  std::string texts;        // storage of a DAT table's entry texts (each followed by its ROM's name)
  // The extension of each entry's ROM name as a DAT gives it: an index into
  // romExtensionTexts, 0 (the empty text) for none. Empty for the built-in table.
  std::vector<uint8_t> romExtension;
  std::vector<std::string> romExtensionTexts;

  int size() const { return static_cast<int>(entries.size()); }
  CatalogueEntry operator[](int i) const { return entries[static_cast<size_t>(i)]; }
};
extern CatalogueTable Catalogue;

// Numeric CRC columns of Catalogue, filled by ParseCatalogueCrcs.
extern std::vector<uint32_t> CatalogueCrc;
extern std::vector<uint32_t> CatalogueSwappedCrc;

// The name of entry i (entry text from offset 18).
inline const char* EntryName(int i) { return Catalogue[i] + 18; }
// The file name the DAT gives entry i's ROM, as the DAT writes it; empty
// for the built-in table.
const char* EntryRomName(int i);

// True when entry i's crc is a placeholder: such an entry is identified like
// any other, but never reported missing nor exported.
inline bool EntryIsPlaceholder(int i) {
  return !Catalogue.placeholder.empty() && Catalogue.placeholder[static_cast<size_t>(i)];
}
// Entries whose crc is measured.
int MeasuredEntryCount();

// The extension of entry i's ROM name (".pce", ".sgx"), lower-cased, where
// its DAT gives a usable one; "" where it gives none (and in the built-in
// table).
const char* RowRomExtension(int i);
// The usable extension of a ROM's file name, lower-cased and without its
// dot: the 1 to 3 letters or digits after the last "." of its last part;
// empty for any other (it is put into a file name). Small enough to keep
// in each row of a DAT.
struct RomExtension {
  char letters[4] = {};
};
RomExtension RomNameExtension(std::string_view romName);

// True when some row of the table gives its image's size: then a file of
// such a size is an image candidate whatever its name.
bool RowSizesKnown();
// True when `size` is the size a row gives for its image, or that size and
// a copier's 512-byte header. Never for the built-in table, nor through a
// row that gives no size.
bool IsRowImageSize(uint64_t size);

// One row of a DAT file, its name already made safe as a file name.
struct CatalogueRow {
  std::string name;
  uint32_t crc = 0;
  uint64_t imageSize = 0;  // 0: the DAT gives no size
  RomExtension romExtension = RomExtension();  // RomNameExtension of the ROM's name
  std::string romName = {};  // the ROM's file name as the DAT gives it
};
// Makes the rows the catalogue of this run, in the table's sort order (rows
// of equal names keep their order), named displayName, its record kept in
// recordName; `rows` is left empty. Returns how many rows share a CRC with
// an earlier row.
int UseDatCatalogue(std::vector<CatalogueRow>& rows, const std::string& displayName, const std::string& recordName);
// Back to the built-in table.
void UseBuiltInCatalogue();

// The found-set file of the loaded table: DorvPCE.db for the built-in one.
const std::string& CatalogueRecordName();

// The table's order: letters folded to upper case, the end of a name ranks
// after a blank and before every other character. Negative, 0, positive.
int CompareEntryNames(const char* a, const char* b);

// Fills the numeric columns from the entry texts and indexes them.
void ParseCatalogueCrcs();
// Indexes the numeric columns for FindEntryByCrc (after they changed).
void IndexCatalogueCrcs();
// Back to the state of a fresh process: the built-in table, the numeric
// columns and their indexes all 0.
void ResetCatalogueCrcs();

// First entry at or after start whose crc or swappedCrc text equals the
// first 8 characters of crcText; -1 when none (or crcText null, start >= size).
int FindEntryByCrcText(int start, const char* crcText);

// Entry whose crc (first pass) or swappedCrc (second pass) equals crc,
// searching from start (out-of-range start means 0); -1 when none.
int FindEntryByCrc(int start, uint32_t crc);

// The entry an image of `size` bytes with CRC crc is: the lowest index whose
// crc (or, with bothColumns, swappedCrc) text equals it and whose DAT size,
// where one is given, equals size. -1 when none.
int FindEntryForImage(uint32_t crc, uint64_t size, bool bothColumns);

// Rows by their plain CRC (the numeric column) and the size their DAT gives
// (0: none): a row's place among the rows with both (0 for the first in
// table order), and the row at such a place (-1 when none). The record of a
// DAT and the journals name a row so, which rows sharing a CRC cannot
// confuse.
uint32_t PlaceAmongEqualRows(int entry);
int EntryAtPlace(uint32_t crc, uint64_t size, uint32_t place);

// First entry at or after start whose name equals name exactly; -1 when none.
int FindEntryByName(int start, const char* name);
