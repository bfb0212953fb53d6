/*
 * Builds DAT texts in three formats from the same DatGame lists, entirely in memory, and returns
 * each one as a single string. Each writer emits a header block, walks the games and their ROMs in
 * the order given, and closes what it opened, ending lines with the caller's lineEnd. The two XML
 * writers share RomAttributes for the ROM fields, while the clrmamepro writer lays out its own
 * tokens and shares just the CRC formatting. No state outlives a call, so equal arguments give
 * equal text.
 */
#include "support/dat_writer.h"

#include <cstdio>

namespace dorvtest {

namespace {

// Works in one pass over the input, so the ampersand of an entity just written is not escaped a
// second time: a&b becomes a&amp;b and stays that way. Other bytes, UTF-8 sequences included, pass
// through unchanged.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HexCrc(uint32_t crc) {
  // Eight hex digits and the terminating null. The zero padding keeps the width fixed, so 0x1a2b
  // is written as 00001a2b.
  char text[9];
  snprintf(text, sizeof text, "%08x", crc);
  return text;
}

std::string RomAttributes(const DatRom& rom) {
  std::string out = "name=\"" + Escaped(rom.name) + "\"";
  // A size of 0 drops the attribute instead of writing a zero, which is how a test gets a DAT
  // entry without a size.
  if (rom.size != 0) out += " size=\"" + std::to_string(rom.size) + "\"";
  out += " crc=\"" + HexCrc(rom.crc) + "\"";
  if (!rom.status.empty()) out += " status=\"" + rom.status + "\"";
  return out;
}

}  // namespace

std::string LogiqxDat(const std::string& headerName, const std::vector<DatGame>& games, const DatOptions& o) {
  const std::string& nl = o.lineEnd;
  std::string out = "<?xml version=\"1.0\"?>" + nl;
  if (o.doctype)
    out += "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
           "\"http://www.logiqx.com/Dats/datafile.dtd\">" + nl;
  out += "<datafile>" + nl + "\t<header>" + nl + "\t\t<name>" + Escaped(headerName) + "</name>" + nl +
         "\t\t<description>" + Escaped(headerName) + " (20260101)</description>" + nl + "\t\t<version>20260101</version>" +
         nl + "\t</header>" + nl;
  for (const DatGame& game : games) {
    out += "\t<" + o.element + " name=\"" + Escaped(game.name) + "\">" + nl + "\t\t<description>" +
           Escaped(game.name) + "</description>" + nl;
    for (const DatRom& rom : game.roms) {
      out += "\t\t<rom " + RomAttributes(rom) + " md5=\"00000000000000000000000000000000\" sha1=\"" +
             std::string(40, '0') + "\"/>" + nl;
    }
    out += "\t</" + o.element + ">" + nl;
  }
  out += "</datafile>" + nl;
  return out;
}

std::string ClrMameProDat(const std::string& headerName, const std::vector<DatGame>& games, const DatOptions& o) {
  const std::string& nl = o.lineEnd;
  std::string out = "clrmamepro (" + nl + "\tname \"" + headerName + "\"" + nl + "\tdescription \"" + headerName +
                    " (20260101)\"" + nl + "\tversion 20260101" + nl + ")" + nl + nl;
  for (const DatGame& game : games) {
    out += "game (" + nl + "\tname \"" + game.name + "\"" + nl + "\tdescription \"" + game.name + "\"" + nl;
    for (const DatRom& rom : game.roms) {
      out += "\trom ( name \"" + rom.name + "\"";
      if (rom.size != 0) out += " size " + std::to_string(rom.size);
      out += " crc " + HexCrc(rom.crc);
      if (!rom.status.empty()) out += " flags " + rom.status;
      out += " md5 00000000000000000000000000000000 sha1 " + std::string(40, '0') + " )" + nl;
    }
    out += ")" + nl + nl;
  }
  return out;
}

std::string SoftwareListDat(const std::string& description, const std::vector<DatGame>& games, const DatOptions& o) {
  const std::string& nl = o.lineEnd;
  std::string out = "<?xml version=\"1.0\"?>" + nl;
  if (o.doctype) out += "<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">" + nl;
  out += "<softwarelist name=\"test\" description=\"" + Escaped(description) + "\">" + nl;
  // Names come from the position, sw0, sw1 and so on, so two games with the same description still
  // get distinct software names.
  int n = 0;
  for (const DatGame& game : games) {
    out += "\t<software name=\"sw" + std::to_string(n++) + "\">" + nl + "\t\t<description>" + Escaped(game.name) +
           "</description>" + nl + "\t\t<year>1990</year>" + nl + "\t\t<publisher>Test</publisher>" + nl +
           "\t\t<part name=\"cart\" interface=\"pce_cart\">" + nl;
    // The data area's size is the sum over its ROMs. One without a size adds nothing: 8192 and 0
    // give 8192.
    uint64_t total = 0;
    for (const DatRom& rom : game.roms) total += rom.size;
    out += "\t\t\t<dataarea name=\"rom\" size=\"" + std::to_string(total) + "\">" + nl;
    for (const DatRom& rom : game.roms) out += "\t\t\t\t<rom " + RomAttributes(rom) + "/>" + nl;
    out += "\t\t\t</dataarea>" + nl + "\t\t</part>" + nl + "\t</software>" + nl;
  }
  out += "</softwarelist>" + nl;
  return out;
}

DatGame OneRomGame(const std::string& name, uint32_t crc, uint64_t size) {
  return DatGame{name, {DatRom{name + ".pce", crc, size, ""}}};
}

}  // namespace dorvtest
