// Test writers for the three DAT forms: Logiqx XML, clrmamepro text and MAME
// software lists. The facts in them are the tests' own (generated CRCs and
// names); no third-party DAT is kept in the repository.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvtest {

struct DatRom {
  std::string name;     // the ROM's file name inside the game
  uint32_t crc = 0;
  uint64_t size = 0;    // 0: the DAT gives no size
  std::string status;   // e.g. "nodump"; empty: none
};

struct DatGame {
  std::string name;  // Logiqx and clrmamepro: the game's name; software list: the description
  std::vector<DatRom> roms;
};

struct DatOptions {
  std::string lineEnd = "\n";
  bool doctype = true;         // Logiqx and software list: the DOCTYPE line
  std::string element = "game";  // Logiqx: "game" or "machine"
};

// Names and texts are written with the XML escapes (&amp; &lt; &gt; &quot; &apos;).
std::string LogiqxDat(const std::string& headerName, const std::vector<DatGame>& games,
                      const DatOptions& options = {});
// Names in double quotes; a name holding a double quote is not representable.
std::string ClrMameProDat(const std::string& headerName, const std::vector<DatGame>& games,
                          const DatOptions& options = {});
std::string SoftwareListDat(const std::string& description, const std::vector<DatGame>& games,
                            const DatOptions& options = {});

// One game of one ROM: `name`.pce with this CRC and size.
DatGame OneRomGame(const std::string& name, uint32_t crc, uint64_t size);

}  // namespace dorvtest
