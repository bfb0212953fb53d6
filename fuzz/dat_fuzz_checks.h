// What every DAT reader promises, checked on what it read: a refusal says
// where and why; accepted rows have safe names, and the table made of them
// is sorted and finds each row by its CRC and size.
#pragma once

#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "fuzz_support.h"

namespace dorvfuzz {

inline void CheckDatOutcome(bool parsed, DatContents& contents, const DatError& error) {
  if (!parsed) {
    Check(!error.what.empty(), "a refusal without its reason");
    Outcome(MessageKey(error.what.c_str()));
    return;
  }
  Check(!contents.rows.empty(), "a DAT accepted without a row");
  for (const CatalogueRow& row : contents.rows) {
    Check(!row.name.empty() && row.name.size() <= 200, "a row name empty or too long");
    Check(row.name.find_first_of("/\\:*?\"<>|") == std::string::npos, "a row name with a path or reserved character");
    Check(row.name.find("..") == std::string::npos, "a row name with ..");
    Check(SafeFileName(row.name) == row.name, "a safe name that is not safe again");
    // The ROM's extension goes into a file name too: a few lower-case
    // letters or digits, or nothing.
    const std::string ext = row.romExtension.letters;
    Check(ext.size() <= 3 && ext.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos,
          "a ROM extension that is not a plain one");
  }
  std::vector<CatalogueRow> rows = contents.rows;
  UseDatCatalogue(rows, "Fuzz", "DorvPCE-Fuzz.db");
  Check(Catalogue.size() == static_cast<int>(contents.rows.size()), "the table lost rows");
  for (int i = 1; i < Catalogue.size(); ++i)
    Check(CompareEntryNames(EntryName(i - 1), EntryName(i)) <= 0, "the table is not in its order");
  for (const CatalogueRow& row : contents.rows) {
    int entry = FindEntryForImage(row.crc, row.imageSize == 0 ? 12000 : row.imageSize, true);
    Check(entry >= 0, "a row not found by its CRC");
  }
  Outcome(contents.rows.size());
  UseBuiltInCatalogue();
}

}  // namespace dorvfuzz
