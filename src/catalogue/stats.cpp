// The catalogue statistics line.
#include "catalogue/stats.h"

#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "run/messages.h"
#include "run/options.h"

namespace {

bool Contains(const char* name, const char* tag) { return strstr(name, tag) != nullptr; }

}  // namespace

void CountEntryName(const char* name, CatalogueStatsCounts& counts) {
  // Case-sensitive on purpose: "[T+Eng]" is a translation, not a trainer.
  if (Contains(name, "[!]")) ++counts.redumps;
  // The tags are left open at the end so that numbered ones such as "[h1]" match too. A name with
  // both "[h1]" and "[t1]" still adds 1, not 2.
  if (Contains(name, "[h") || Contains(name, "[t") || Contains(name, "Hack)")) ++counts.hacks;
  // A name with "[h1][b1]" counts here and under hacks, so the counts can add up to more than the
  // entries.
  if (Contains(name, "[b") || Contains(name, "[o")) ++counts.badDumps;
  if (Contains(name, "ZZZ_")) ++counts.unclassed;
}

CatalogueStatsCounts CountCatalogueStats() {
  CatalogueStatsCounts counts;
  for (int i = 0; i < Catalogue.size(); ++i) CountEntryName(EntryName(i), counts);
  return counts;
}

void ReportCatalogueStats(const CatalogueStatsCounts& counts) {
  if (RunOptions.messExport) return;  // the export's output is the CRC file alone
  std::string suffix;
  // With 3 unclassed the line reads "entries (3 unclassed),"; with none the suffix stays empty.
  if (counts.unclassed != 0) suffix = " (" + std::to_string(counts.unclassed) + " unclassed)";
  LogMessage("\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n",
             Catalogue.size(), suffix.c_str(), counts.redumps, counts.hacks, counts.badDumps);
}

// Counts afresh on each call, even in MESS export mode, where the report then prints nothing.
void PrintCatalogueStats() { ReportCatalogueStats(CountCatalogueStats()); }
