// The catalogue written out as a CRC file for the MESS emulator.
#pragma once

#include <string>

// One entry's columns in the export.
struct MessEntryColumns {
  std::string name;
  std::string year;
  std::string status;
};

// Turns a catalogue name into the export's name, year and status columns.
// keepNames leaves the year group and the bad-dump tag in the name.
MessEntryColumns MessColumnsForName(const char* name, bool keepNames);

void ExportMessCrcFile();
