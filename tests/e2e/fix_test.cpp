// fix as a user runs it: a dump with a copier's header, with each byte's
// bits reversed, or both, plain or in any archive, is written out as the
// bytes of its row under the row's name, and the original is kept in
// PCEOrig/; without the word the same collection moves as it is; a
// repair that cannot be written leaves the file where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "archive/rar_fixtures.h"
#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "support/dat_writer.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using FileMap = std::map<std::string, std::string>;

const std::string DatName = "NEC - PC Engine - TurboGrafx-16";

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Reversed(Bytes image) {
  for (uint8_t& b : image) b = ReverseBits(b);
  return image;
}

// A copier's header: 512 bytes the format test refuses, as stored and reversed.
Bytes Headered(const Bytes& image) {
  Bytes out(512 + image.size(), 0xFF);
  std::copy(image.begin(), image.end(), out.begin() + 512);
  return out;
}

// How a dump's bytes differ from its row's.
enum class Form { Header, Reversed, Both };
Bytes Stored(const Bytes& image, Form form) {
  switch (form) {
    case Form::Header: return Headered(image);
    case Form::Reversed: return Reversed(image);
    case Form::Both: return Headered(Reversed(image));
  }
  return image;
}
const char* FormWord(Form form) {
  switch (form) {
    case Form::Header: return "header stripped";
    case Form::Reversed: return "bit order restored";
    case Form::Both: return "header stripped, bit order restored";
  }
  return "";
}

enum class Holder { Plain, Zip, Gzip, Rar, SevenZip };

bool SevenZipHere() { return LibarchiveBuiltIn() && sevenziptest::Have7zz(); }

// The file that holds the stored bytes, by its name in the start folder.
std::pair<std::string, std::string> Held(const std::string& stem, Holder holder, const Bytes& stored) {
  const std::string entry = stem + ".pce";
  switch (holder) {
    case Holder::Plain: return {entry, Str(stored)};
    case Holder::Zip: return {stem + ".zip", Str(ziptest::ZipOf({{entry, stored}}))};
    case Holder::Gzip: return {entry + ".gz", Str(ziptest::Gzip(stored))};
    case Holder::Rar: return {stem + ".rar", Str(rartest::StoredRar({{entry, stored}}))};
    case Holder::SevenZip: return {stem + ".7z", Str(sevenziptest::Make7z({{entry, stored}}))};
  }
  return {};
}
const char* HolderExtension(Holder holder) {
  switch (holder) {
    case Holder::Plain: return ".pce";
    case Holder::Zip: return ".zip";
    case Holder::Gzip: return ".gz";
    case Holder::Rar: return ".rar";
    case Holder::SevenZip: return ".7z";
  }
  return "";
}

// One dump of the collection: the row that names it, the file that holds it.
struct Dump {
  std::string game, file, content;
  Bytes image;         // the row's bytes
  std::string romExt;  // the extension of the row's ROM
  bool repaired = false;
  Holder holder = Holder::Plain;
  std::string words;   // what the changes log says the repair undid
};

// Every form in every holder, a plain image and one with the SuperGrafx
// extension in its row, each of its own size and row.
std::vector<Dump> EveryDump() {
  std::vector<Dump> dumps;
  uint32_t seed = 1;
  std::vector<Holder> holders = {Holder::Plain, Holder::Zip, Holder::Gzip, Holder::Rar};
  if (SevenZipHere()) holders.push_back(Holder::SevenZip);
  for (Holder holder : holders) {
    for (Form form : {Form::Header, Form::Reversed, Form::Both}) {
      Dump d;
      d.image = MakeImage(12288 + 1024 * seed, seed);
      std::string stem = "d" + std::to_string(seed);
      d.game = "Game " + std::to_string(seed) + " (Japan)";
      std::tie(d.file, d.content) = Held(stem, holder, Stored(d.image, form));
      d.romExt = ".pce";
      d.repaired = true;
      d.holder = holder;
      d.words = std::string(holder == Holder::Plain ? "" : "unpacked, ") + FormWord(form);
      dumps.push_back(d);
      ++seed;
    }
  }
  {
    Dump d;  // nothing to repair
    d.image = MakeImage(40000, 90);
    d.game = "Plain Game (USA)";
    d.file = "plain.pce";
    d.content = Str(d.image);
    d.romExt = ".pce";
    dumps.push_back(d);
  }
  {
    Dump d;  // its row's ROM is a SuperGrafx image
    d.image = MakeImage(41000, 91);
    d.game = "Grafx Game (Japan)";
    d.file = "grafx.pce";
    d.content = Str(Headered(d.image));
    d.romExt = ".sgx";
    d.repaired = true;
    d.words = "header stripped";
    dumps.push_back(d);
  }
  return dumps;
}

void Stage(const World& w, const std::vector<Dump>& dumps) {
  std::vector<DatGame> games;
  for (const Dump& d : dumps) {
    games.push_back({d.game, {DatRom{d.game + d.romExt, Crc32(d.image), d.image.size(), ""}}});
    WriteFile(w.start / U8(d.file), d.content);
  }
  WriteFile(w.bin / "pce.dat", LogiqxDat(DatName, games));
  WriteFile(w.bin / "DorvInfo.cfg", std::string("[PCE-TG16]\nDAT=pce.dat\n"));
}


// Rename with fix: every file in PCERen/ has the name and the bytes of a
// row (what a DAT checker asks), each original is in PCEOrig/ as it was,
// and the changes log says what was repaired. Without the word the same
// collection moves as it is, archives whole.
TEST(FixRun, EveryDumpLandsAsItsRowsBytesAndItsOriginalIsKept) {
  const std::vector<Dump> dumps = EveryDump();
  {
    World w;
    Stage(w, dumps);
    RunResult r = w.Run({"rename", "fix", "changes"});
    EXPECT_EQ(r.status, 0) << r.out;
    FileMap expected;
    for (const Dump& d : dumps) {
      expected["PCERen/" + d.game + d.romExt] = Str(d.image);
      if (d.repaired) expected["PCEOrig/" + d.file] = d.content;
    }
    EXPECT_EQ(Collection(w), expected);
    // The row's CRC and size, read back from each file as a DAT checker would.
    for (const Dump& d : dumps) {
      const std::string landed = ReadBytes(w.start / "PCERen" / U8(d.game + d.romExt));
      EXPECT_EQ(landed.size(), d.image.size()) << d.game;
      EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(landed.data()), landed.size()), Crc32(d.image)) << d.game;
    }
    const std::string log = ReadFile(w.start / "PCELog.txt");
    for (const Dump& d : dumps) {
      std::string row = "New: \"" + NativeInRow("PCERen/" + d.game + d.romExt) + "\"  Old: \"" + d.file + "\"";
      if (d.repaired) row += "  Repaired: \"" + d.words + "\"  Original: \"" + NativeInRow("PCEOrig/" + d.file) + "\"";
      EXPECT_NE(log.find(row + "\n"), std::string::npos) << row << "\n" << log;
    }
    EXPECT_EQ(ReadFile(w.start / "PCEMiss.txt"),
              " You are missing 0 of " + std::to_string(dumps.size()) + " known " + DatName + " ROMS (1.09a)\n\n");
  }
  {
    World w;
    Stage(w, dumps);
    RunResult r = w.Run({"rename"});
    EXPECT_EQ(r.status, 0) << r.out;
    FileMap expected;
    // A plain image takes its row's ROM extension; a gzip file keeps it
    // before ".gz".
    for (const Dump& d : dumps) {
      std::string extension = d.holder == Holder::Plain ? d.romExt
                              : d.holder == Holder::Gzip ? d.romExt + ".gz"
                                                         : HolderExtension(d.holder);
      expected["PCERen/" + d.game + extension] = d.content;
    }
    EXPECT_EQ(Collection(w), expected);
  }
}

// What a DAT checker sees: with fix and the two DATs of the set (a
// TurboGrafx-16 one and a SuperGrafx one), every file in PCERen/ bears the
// name of a ROM of one of them and that ROM's bytes, and every ROM whose
// dump was there is in it once. ROM names differ from their games' names;
// dumps come in every form and holder, under names and extensions no rule
// of the built-in table would take, with a duplicate and a file of no row.
TEST(FixRun, WithBothDatsEveryFileInTheRenameFolderIsARomOfOneOfThem) {
  World w;
  std::vector<Dump> dumps = EveryDump();
  const Bytes bare = MakeImage(43000, 92), binary = MakeImage(44000, 93);
  // Headered with no extension; a .bin entry of a ZIP, bits reversed.
  dumps.push_back({.game = "Bare Game (Japan)", .file = "bare", .content = Str(Headered(bare)), .image = bare,
                   .romExt = ".pce", .repaired = true, .holder = Holder::Plain, .words = "header stripped"});
  dumps.push_back({.game = "Binary Game (USA)", .file = "binary.zip",
                   .content = Str(ziptest::ZipOf({{"binary.bin", Reversed(binary)}})), .image = binary,
                   .romExt = ".pce", .repaired = true, .holder = Holder::Zip, .words = "unpacked, bit order restored"});
  std::vector<DatGame> tg16, sgx;
  std::map<std::string, std::pair<uint32_t, uint64_t>> roms;  // ROM name: CRC-32, size
  int n = 0;
  for (const Dump& d : dumps) {
    const std::string rom = d.game + (n++ % 2 ? " (Unl)" : "") + d.romExt;
    (d.romExt == ".sgx" ? sgx : tg16).push_back({d.game, {DatRom{rom, Crc32(d.image), d.image.size(), ""}}});
    roms[rom] = {Crc32(d.image), d.image.size()};
    WriteFile(w.start / U8(d.file), d.content);
  }
  const Dump& plain = *std::find_if(dumps.begin(), dumps.end(), [](const Dump& d) { return d.file == "plain.pce"; });
  WriteFile(w.start / "again.pce", Str(plain.image));  // a second copy of a row
  WriteFile(w.start / "notes.txt", std::string(30000, 'n'));
  WriteFile(w.root / "tg16.dat", LogiqxDat(DatName, tg16));
  WriteFile(w.root / "sgx.dat", LogiqxDat("NEC - PC Engine SuperGrafx", sgx));

  RunResult r = w.Run({"rename", "fix", "dat", "../tg16.dat", "dat", "../sgx.dat"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, int> seen;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(w.start / "PCERen")) {
    if (!e.is_regular_file()) continue;
    const std::string name = U8Name(e.path().filename());
    auto row = roms.find(name);
    if (row == roms.end()) {
      ADD_FAILURE() << name << " is no ROM of either DAT";
      continue;
    }
    const std::string bytes = ReadBytes(e.path());
    EXPECT_EQ(bytes.size(), row->second.second) << name;
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), row->second.first) << name;
    ++seen[name];
  }
  for (const auto& [rom, crcAndSize] : roms) EXPECT_EQ(seen[rom], 1) << rom;
  // What is not a row's bytes is kept outside it.
  size_t dupes = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(w.start / "PCEDupes")) dupes += e.is_regular_file();
  EXPECT_EQ(dupes, 1u);
  EXPECT_FALSE(Exists(w.start / "again.pce"));
  EXPECT_FALSE(Exists(w.start / "plain.pce"));
  EXPECT_TRUE(Exists(w.start / "notes.txt"));
  for (const Dump& d : dumps) {
    if (!d.repaired) continue;
    EXPECT_TRUE(Exists(w.start / "PCEOrig" / U8(d.file))) << d.file;
  }
}

// The built-in table's rows (no DAT), in place and in move mode: a
// repaired image takes the name its mode gives (move keeps the file's own
// name, but an image out of an archive is a plain image under its row's
// name). In place, a repaired image whose name another file still holds
// waits under its parking name for the second walk, as a moved file does;
// the file that holds the name is a duplicate and moves as it is.
TEST(FixRun, InPlaceAndMoveWriteOutTheRowsBytesByTheirModesNames) {
  // Rows whose names come after the files' own in the walk's order.
  const Bytes a = MakeCatalogueImage(700, 20000, 1), b = MakeCatalogueImage(701, 24000, 2);
  const std::string headered = Str(Headered(a)), zipped = Str(ziptest::ZipOf({{"b.pce", Reversed(b)}}));
  const std::string na = EntryName(700), nb = EntryName(701);
  {
    World w;
    WriteFile(w.start / "a.pce", headered);
    WriteFile(w.start / "b.zip", zipped);
    WriteFile(w.start / U8(na + ".pce"), headered);  // a second copy, already under the name
    RunResult r = w.Run({"inplace", "fix"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Collection(w), (FileMap{{na + ".pce", Str(a)},
                                      {nb + ".pce", Str(b)},
                                      {"PCEOrig/a.pce", headered},
                                      {"PCEOrig/b.zip", zipped},
                                      {"PCEDupes/" + na + ".pce", headered}}));
    EXPECT_EQ(WalkOutput(r.out), "File " + Native("./") + na + ".pce already exists (Original: " + na + ".pce)\n");
  }
  {
    World w;
    WriteFile(w.start / "a.pce", headered);
    WriteFile(w.start / "b.zip", zipped);
    RunResult r = w.Run({"move", "fix"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Collection(w), (FileMap{{"PCERen/a.pce", Str(a)},
                                      {"PCERen/" + nb + ".pce", Str(b)},
                                      {"PCEOrig/a.pce", headered},
                                      {"PCEOrig/b.zip", zipped}}));
    // The next run finds the same original again: its name in PCEOrig/
    // is taken, so it takes the next numbered one.
    WriteFile(w.start / "a.pce", headered);
    fs::remove(w.start / "PCERen" / "a.pce");
    r = w.Run({"move", "fix"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(w.start / "PCEOrig" / "a.pc0"), headered);
    EXPECT_EQ(ReadFile(w.start / "PCERen" / "a.pce"), Str(a));
  }
}

#ifndef _WIN32

// A disk that cannot take the repaired image: one line naming the file,
// the target and the reason, exit status 1, and the original where it
// was; no temporary file is left and nothing lands in PCERen/.
TEST(FixRun, ARepairThatCannotBeWrittenLeavesTheFileWhereItWas) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  const Bytes image = MakeCatalogueImage(30, 20000, 1);
  const std::string headered = Str(Headered(image));
  const fs::path stage = w.root / "stage", after = w.root / "after";
  fs::create_directories(stage);
  fs::create_directories(after);
  WriteFile(stage / "a.pce", headered);
  RunSettings full;
  // The start folder a small file system of its own, filled up before the
  // tool starts; what the run left is copied out after it.
  full.before = "mount -t tmpfs -o size=512k tmpfs . && cd \"$PWD\" && cp -a '" + stage.string() +
                "'/. . && { cat /dev/zero > filler 2>/dev/null; true; }";
  full.after = "rm -f filler && cp -a . '" + after.string() + "'/";
  RunResult r = w.Run({"rename", "fix"}, full);
  EXPECT_EQ(r.status, 1);
  const std::string target = Native("PCERen/") + EntryName(30) + ".pce";
  EXPECT_NE(r.out.find("Cannot repair a.pce as " + target + ": No space left on device; left where it is\n"),
            std::string::npos)
      << r.out;
  // Beside the lists the run wrote (or could not).
  FileMap left;
  for (const auto& [path, content] : Snapshot(after))
    if (path.find('/') != std::string::npos || path.rfind("PCE", 0) != 0) left[path] = content;
  EXPECT_EQ(left, (FileMap{{"a.pce", headered}}));
}

#endif

}  // namespace
