// The MESS CRC file export: a header, the section line and a line per
// measured catalogue entry, all through the message stream.
#include "catalogue/mess_export.h"

#include "catalogue/catalogue.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"

namespace {

constexpr const char* MessSection = "[tg16]";
constexpr const char* BadDumpStatus = "Known Bad Dump";

// Removes `length` characters at pos and the one character in front of them
// (every year group follows a blank); a group at the start goes alone.
void EraseWithPrecedingChar(std::string& name, size_t pos, size_t length) {
  if (pos > 0) {
    name.erase(pos - 1, length + 1);
  } else {
    name.erase(pos, length);
  }
}

// Moves a year group such as "(1999)" or "(1989-90)" into year. Only the
// first "(19" counts; the groups (2000) to (2003) are looked for only when
// the name has none.
void TakeYear(std::string& name, std::string& year) {
  size_t pos = name.find("(19");
  if (pos == std::string::npos) {
    for (const char* group : {"(2000)", "(2001)", "(2002)", "(2003)"}) {
      pos = name.find(group);
      if (pos != std::string::npos) break;
    }
  }
  if (pos == std::string::npos) return;
  if (pos + 5 < name.size() && name[pos + 5] == ')') {
    year = name.substr(pos + 1, 4);
    EraseWithPrecedingChar(name, pos, 6);
  } else if (pos + 8 < name.size() && name[pos + 8] == ')') {
    year = name.substr(pos + 1, 7);
    EraseWithPrecedingChar(name, pos, 9);
  }
}

// Removes the first "[b" tag up to its "]", with the blank in front of it.
// A tag without a closing "]" is left in the name: there is no end to cut at.
void RemoveBadDumpTag(std::string& name, size_t tag) {
  size_t close = name.find(']', tag);
  if (close == std::string::npos) return;
  size_t from = tag;
  if (from > 0 && name[from - 1] == ' ') --from;
  name.erase(from, close + 1 - from);
}

}  // namespace

MessEntryColumns MessColumnsForName(const char* entryName, bool keepNames) {
  MessEntryColumns columns;
  std::string& name = columns.name;
  name = entryName;

  size_t cut = name.find('<');
  if (cut != std::string::npos) name.erase(cut);

  if (!keepNames) TakeYear(name, columns.year);

  size_t tag = name.find("[b");
  if (tag != std::string::npos) {
    columns.status = BadDumpStatus;
    if (!keepNames) RemoveBadDumpTag(name, tag);
  } else {
    size_t open = name.find('{');
    if (open != std::string::npos) {
      // Without a closing "}" the status runs to the end of the name.
      size_t close = name.find('}', open + 1);
      size_t end = close == std::string::npos ? name.size() : close;
      columns.status = name.substr(open + 1, end - open - 1);
      name.erase(open);
    }
  }
  return columns;
}

void ExportMessCrcFile() {
  LogMessage("# This MESS CRC file was generated from Quorrel's Dorv databases (%s)\n",
             ProgramVersion);
  LogMessage("# Please keep this notice intact if editing this file\n");
  LogMessage("# crc= Game Name | Year | Manufacturer | Emulation Status\n");
  LogMessage("\n%s\n", MessSection);

  // Only measured checksums go to another program: the crc of each entry
  // that has one. No table holds a measured bit-reversed checksum (the
  // built-in table's are placeholders, a DAT gives none).
  const bool keepNames = RunOptions.messKeepNames != 0;
  for (int i = 0; i < Catalogue.size(); ++i) {
    if (EntryIsPlaceholder(i)) continue;
    MessEntryColumns columns = MessColumnsForName(EntryName(i), keepNames);
    LogMessage("%.8s= %s | %s | | %s%s\n", Catalogue[i], columns.name.c_str(), columns.year.c_str(),
               columns.status.c_str(), "");
  }
}
