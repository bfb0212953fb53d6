// DAT files: catalogues of known dumps in the forms the ROM managers use
// (Logiqx XML, clrmamepro text, MAME software lists), read in place of the
// built-in table for a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "run/file_names.h"

// What one DAT holds: its name and one row per ROM with a CRC, in the
// DAT's order, names already made safe.
struct DatContents {
  std::string name;  // the header's name; empty when it gives none
  // The header's text fields (name, description, version ...) in its order.
  std::vector<std::pair<std::string, std::string>> header;
  std::vector<CatalogueRow> rows;
};

// Where and why a DAT was refused.
struct DatError {
  unsigned long line = 0;
  std::string what;
};

// Largest DAT read (plain, or the entry of a ZIP archive): far above any
// system's list, and a bound on what a damaged archive can make us allocate.
inline constexpr uint64_t MaxDatBytes = 256u << 20;

// The form is taken from the content: XML (a Logiqx datafile or a software
// list) or clrmamepro text. `data` may be changed (the XML reader makes
// UTF-16, UTF-32 or Latin-1 text UTF-8 first). False with `error` filled
// for a malformed DAT or one without a usable row.
bool ParseDat(std::string& data, DatContents& contents, DatError& error);
// The two readers, for text already known to be of their form.
bool ParseXmlDat(std::string& data, DatContents& contents, DatError& error);
bool ParseClrMameProDat(std::string_view data, DatContents& contents, DatError& error);

// The record of finds of the DAT named `title` (its header's name, else its
// file's stem): "DorvPCE-", the name escaped and ".db". Different names give
// different records, and nothing beside one record (its journals, temporary
// files, lock) bears the name of another.
std::string DatRecordName(std::string_view title);
// The one record of several DATs loaded together: named from the sorted
// set of their names, each escaped, joined by "+" (which no escaped name
// holds), so that the same DATs find it again in any order. One name gives
// the record of that DAT alone.
std::string DatRecordName(const std::vector<std::string>& titles);
// The name the record of that DAT had before, read when the record itself
// is not there yet.
std::string FormerDatRecordName(std::string_view title);

// Reads the DATs at the paths (a ZIP archive is opened with the project's
// ZIP reader and its DAT entry read; a folder stands for the .dat, .xml and
// .zip files in it, in name order) and makes their rows together the
// catalogue of this run, with their own record beside the executable. A
// later DAT's row whose CRC and size an earlier one has is left out.
// Reports what it loaded; false, with the built-in table kept, after one
// line saying why it could not.
bool LoadDatCatalogues(const std::vector<std::string>& paths);
bool LoadDatCatalogue(const std::string& path);
