// The audit reports: checks of the catalogue names and of the sorting
// configuration. They scan no files and write none of their own.
#include "sorting/audits.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "run/messages.h"
#include "run/options.h"
#include "sorting/sorting_config.h"

namespace {

// Longest name a CD file system with long names (Joliet) takes.
constexpr size_t JolietNameLimit = 60;

// What follows the name of a row whose checksum is a placeholder where an
// audit lists rows: two blanks, which no name holds, keep it apart.
constexpr const char* PlaceholderMark = "  (placeholder CRC)";

// The names an audit walks.
struct NameList {
  const char* const* rows;
  int count;
  int offset;
  bool catalogue;  // the rows are the loaded catalogue's entries
  const char* operator[](int i) const { return rows[i] + offset; }
  // The mark after row i's name in a listing.
  const char* Mark(int i) const { return catalogue && EntryIsPlaceholder(i) ? PlaceholderMark : ""; }
};

NameList CatalogueNames() {
  return {Catalogue.entries.data(), Catalogue.size(), 18, true};
}

// Audit 1.
void ReportLongNames(const NameList& names) {
  LogMessage("Joliet CD filename length errors:\n");
  bool any = false;
  for (int i = 0; i < names.count; ++i) {
    size_t length = std::strlen(names[i]);
    if (length > JolietNameLimit) {
      LogMessage("[%03d] %s%s\n", static_cast<int>(length), names[i], names.Mark(i));
      any = true;
    }
  }
  if (any) {
    LogMessage("\n");
  } else {
    LogMessage("No errors found\n");
  }
}

// Audit 2.
void ReportUnmatchedNames(const NameList& names) {
  LogMessage("Unmatched listings in DorvInfo.cfg\n");
  LoadSortingConfig();
  if (SortPatterns[0].pattern.empty()) {
    LogMessage("DorvInfo.cfg not found or no entries for %s\n", RunOptions.sectionTag.c_str());
    return;
  }
  bool any = false;
  for (int i = 0; i < names.count; ++i) {
    if (MatchSortPatternName(names[i]) < 0) {
      LogMessage("%s%s\n", names[i], names.Mark(i));
      any = true;
    }
  }
  if (any) {
    LogMessage("\n");
  } else {
    LogMessage("[None found]\n");
  }
}

// Audits 3 and 4: echoes every bracketed group (unless quiet) and reports
// the names whose brackets do not balance. The echo of one name is gathered
// and written at once; the output is the same as character by character.
void ReportUnbalanced(const NameList& names, char open, char close, const char* pair) {
  bool echoOn = !RunOptions.quiet;
  std::string echo;
  for (int i = 0; i < names.count; ++i) {
    const char* name = names[i];
    int depth = 0;
    echo.clear();
    for (const char* p = name; *p != '\0'; ++p) {
      if (*p == open) ++depth;
      if (depth != 0 && echoOn) echo += *p;
      if (*p == close) {
        --depth;
        if (echoOn) echo += '\n';
      }
    }
    if (!echo.empty()) LogMessage("%s", echo.c_str());
    if (depth != 0) LogMessage("unmatched %s %s%s\n", pair, name, names.Mark(i));
  }
}

// Audit 5.
void PrintMatchCounts(const NameList& names) {
  LogMessage("\n");
  LogMessage(" Matches  Pattern\n");
  LogMessage("\n");
  std::vector<int> counts(MaxSortPatterns, 0);
  int unmatched = 0;
  for (int i = 0; i < names.count; ++i) {
    int k = MatchSortPatternName(names[i]);
    if (k >= 0) {
      ++counts[k];
    } else {
      ++unmatched;
    }
  }
  // Records after an empty pattern are listed too (with 0).
  for (int k = 0; k < MaxSortPatterns; ++k) {
    if (!SortPatterns[k].pattern.empty())
      LogMessage("%5d     %s\n", counts[k], SortPatterns[k].pattern.c_str());
  }
  if (unmatched != 0) {
    LogMessage("\n");
    LogMessage("%d Unmatched Entries (use audit2 to list)\n", unmatched);
  }
}

void RunChosenAudits(const NameList& names) {
  if (RunOptions.auditReport1) ReportLongNames(names);
  if (RunOptions.auditReport2) ReportUnmatchedNames(names);
  if (RunOptions.auditReport3) ReportUnbalanced(names, '(', ')', "()");
  if (RunOptions.auditReport4) ReportUnbalanced(names, '[', ']', "[]");
  if (RunOptions.auditReport5) PrintMatchCounts(names);
}

}  // namespace

void RunAudits() { RunChosenAudits(CatalogueNames()); }

void PrintPatternMatchCounts() { PrintMatchCounts(CatalogueNames()); }

void RunAuditsOver(const char* const* rows, int count, int offset) {
  RunChosenAudits({rows, count, offset, false});
}
