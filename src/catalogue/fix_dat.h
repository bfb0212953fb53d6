// The fixdat: the rows you lack as a Logiqx XML DAT, PCEFix.dat, for the
// ROM managers that fill a set from one.
#pragma once

#include <string>

// Its name in the start folder.
std::string FixDatName();
// Writes it, replaced whole: the loaded DAT's header with " (fixdat)" after
// its name, and one game per row PCEMiss.txt lists (the built-in table's
// measured rows, without a DAT).
void WriteFixDat();
