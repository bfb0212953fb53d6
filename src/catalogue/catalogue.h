// The built-in catalogue of known dumps and its lookups.
#pragma once

#include <cstdint>

inline constexpr int CatalogueSize = 1565;

// One entry text: "crc swappedCrc name", 8 lower-case hex digits each.
using CatalogueEntry = const char*;
extern const CatalogueEntry Catalogue[CatalogueSize];

// Numeric CRC columns, filled by ParseCatalogueCrcs.
extern uint32_t CatalogueCrc[CatalogueSize];
extern uint32_t CatalogueSwappedCrc[CatalogueSize];

// The name of entry i (entry text from offset 18).
inline const char* EntryName(int i) { return Catalogue[i] + 18; }

// Fills the numeric columns from the entry texts and indexes them.
void ParseCatalogueCrcs();
// Indexes the numeric columns for FindEntryByCrc (after they changed).
void IndexCatalogueCrcs();
// Back to the state of a fresh process: the numeric columns and their
// indexes all 0.
void ResetCatalogueCrcs();

// First entry at or after start whose crc or swappedCrc text equals the
// first 8 characters of crcText; -1 when none (or crcText null, start >= size).
int FindEntryByCrcText(int start, const char* crcText);

// Entry whose crc (first pass) or swappedCrc (second pass) equals crc,
// searching from start (out-of-range start means 0); -1 when none.
int FindEntryByCrc(int start, uint32_t crc);

// First entry at or after start whose name equals name exactly; -1 when none.
int FindEntryByName(int start, const char* name);
