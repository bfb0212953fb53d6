// The statistics line: how many catalogue entries are redumps, hacks or
// trainers, and bad dumps or overdumps, by the tags in their names.
#pragma once

struct CatalogueStatsCounts {
  int redumps = 0;
  int hacks = 0;      // hacks and trainers
  int badDumps = 0;   // bad dumps and overdumps
  int unclassed = 0;
};

// Adds one name to the counts; its classes are independent of each other.
void CountEntryName(const char* name, CatalogueStatsCounts& counts);

// The counts over every entry of the catalogue.
CatalogueStatsCounts CountCatalogueStats();

// Reports the statistics line for these counts (nothing in MESS export mode).
void ReportCatalogueStats(const CatalogueStatsCounts& counts);

void PrintCatalogueStats();
