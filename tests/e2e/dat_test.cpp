// Runs against a DAT file as a user makes them: every kind of image
// identified by the DAT's CRCs and sizes, names from the DAT kept inside
// PCERen/, the DAT's record kept apart from DorvPCE.db, and DATs that
// cannot be used ending the run before anything is touched.
#include <gtest/gtest.h>

#include <zlib.h>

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
const std::string Record = "DorvPCE-NEC - PC Engine - TurboGrafx-16.db";

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Reversed(Bytes image) {
  for (uint8_t& b : image) b = ReverseBits(b);
  return image;
}

std::string Gzip(const Bytes& data) { return Str(ziptest::Gzip(data)); }

std::string NoConfig(const World& w) {
  return "Cannot open " + w.bin.string() + platform::SeparatorText + "DorvInfo.cfg, Using Default Settings\n";
}

std::string Loaded(const std::string& path, int entries, const std::string& name = DatName) {
  return "Loaded DAT file " + path + ": " + std::to_string(entries) + " entries of " + name + "\n" +
         "Finds of this DAT are recorded in DorvPCE-" + name + ".db\n";
}

std::string HaveList(const std::string& name, int known, const std::vector<std::string>& names) {
  std::string text = " You have " + std::to_string(names.size()) + " of " + std::to_string(known) + " known " + name +
                     " ROMS (1.09a)\n\n";
  for (const std::string& n : names) text += n + "\n";
  return text;
}

// One image of every kind a collection holds, each with the DAT row that
// names it.
struct Collected {
  std::vector<DatGame> games;
  FileMap files;                  // start-folder name -> content
  std::map<std::string, std::string> renamed;  // start-folder name -> name in PCERen/
};

Collected EveryKind(bool withSevenZip) {
  Collected c;
  auto add = [&](const std::string& game, const Bytes& image, const std::string& file, const std::string& content,
                 const std::string& ext) {
    c.games.push_back(OneRomGame(game, Crc32(image), image.size()));
    c.files[file] = content;
    c.renamed[file] = game + ext;
  };
  const Bytes plain = MakeImage(20000, 1);
  add("Plain Game (Japan)", plain, "plain.pce", Str(plain), ".pce");
  const Bytes headered = MakeImage(20480, 2);
  add("Headered Game (USA)", headered, "headered.pce", std::string(512, '\xff') + Str(headered), ".pce");
  const Bytes reversed = MakeImage(24576, 3);
  add("Reversed Game (USA)", reversed, "reversed.pce", Str(Reversed(reversed)), ".pce");
  const Bytes zipped = MakeImage(16384, 4);
  add("Zipped Game (Japan)", zipped, "zipped.zip", Str(ziptest::ZipOf({{"z.pce", zipped}})), ".zip");
  const Bytes gzipped = MakeImage(16000, 5);
  add("Gzipped Game (Japan)", gzipped, "packed.gz", Gzip(gzipped), ".gz");
  const Bytes rarred = MakeImage(15000, 6);
  add("Rar Game (Japan)", rarred, "packed.rar", Str(rartest::StoredRar({{"r.pce", rarred}})), ".rar");
  if (withSevenZip) {
    const Bytes sevened = MakeImage(17000, 7);
    add("Seven Game (Japan)", sevened, "packed.7z", Str(sevenziptest::Make7z({{"s.pce", sevened}})), ".7z");
  }
  // The DAT's size decides too: the CRC of this one, but not its size.
  const Bytes sized = MakeImage(18000, 8);
  c.games.push_back(OneRomGame("Other Size (Japan)", Crc32(sized), sized.size() + 1024));
  c.files["sized.pce"] = Str(sized);
  return c;
}

std::vector<std::string> SortedNames(const std::vector<DatGame>& games, const std::vector<std::string>& except = {}) {
  std::vector<std::string> names;
  for (const DatGame& g : games) {
    if (std::find(except.begin(), except.end(), g.name) == except.end()) names.push_back(g.name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareEntryNames(a.c_str(), b.c_str()) < 0; });
  return names;
}

bool SevenZipHere() { return LibarchiveBuiltIn() && sevenziptest::Have7zz(); }

TEST(DatRun, ListAndRenameIdentifyEveryKindOfImageAgainstTheDat) {
  World w;
  Collected c = EveryKind(SevenZipHere());
  // A split image, joined in list runs: its first part is read with EXT=.1.
  const Bytes first = MakeImage(16384, 9), second = MakeImage(4096, 10);
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  c.games.push_back(OneRomGame("Split Game (Japan)", Crc32(joined), joined.size()));
  WriteFile(w.bin / "DorvInfo.cfg", std::string("[PCE-TG16]\nEXT=.pce.1\nDAT=pce.dat\n"));
  // No-Intro's form; a build without the XML library reads the text form.
  WriteFile(w.bin / "pce.dat", XmlDatsSupported() ? LogiqxDat(DatName, c.games) : ClrMameProDat(DatName, c.games));
  for (const auto& [name, content] : c.files) WriteFile(w.start / name, content);
  WriteFile(w.start / "game.1", first);
  WriteFile(w.start / "game.2", second);

  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  const int known = static_cast<int>(c.games.size());
  const std::string datPath = w.bin.string() + platform::SeparatorText + "pce.dat";
  EXPECT_EQ(r.out.substr(0, r.out.find("\nStats")),
            Loaded(datPath, known) + "Unable to open " + Record + "\n");
  EXPECT_NE(r.out.find("\nStats: " + std::to_string(known) + " entries, 0 redumps"), std::string::npos);
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList(DatName, known, SortedNames(c.games, {"Other Size (Japan)"})));
  EXPECT_EQ(ReadFile(w.start / "PCEMiss.txt"),
            " You are missing 1 of " + std::to_string(known) + " known " + DatName + " ROMS (1.09a)\n\nOther Size (Japan)\n");
  EXPECT_TRUE(Exists(w.bin / Record));
  EXPECT_FALSE(Exists(w.bin / "DorvPCE.db"));

  // Rename moves each file to its DAT name (the split parts stay: rename
  // does not join).
  fs::remove(w.bin / Record);
  fs::remove(w.start / "game.smd");
  r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0) << r.err;
  FileMap files = Collection(w);
  for (const auto& [name, content] : c.files) {
    auto to = c.renamed.find(name);
    if (to == c.renamed.end()) {
      EXPECT_EQ(files[name], content) << name;  // not identified, not moved
    } else {
      EXPECT_EQ(files["PCERen/" + to->second], content) << name;
      EXPECT_EQ(files.count(name), 0u) << name;
    }
  }
}

TEST(DatRun, DatNamesNeverLeaveTheRenameFolder) {
  World w;
  const std::vector<std::string> names = {"../../outside", "..\\..\\outside", "/tmp/absolute", "CON",
                                          "sub/dir/name", "a: b*c?<>|", "..", "trailing. . "};
  std::vector<DatGame> games;
  for (size_t i = 0; i < names.size(); ++i) {
    Bytes image = MakeImage(12288 + 1024 * i, static_cast<uint32_t>(20 + i));
    games.push_back(OneRomGame(names[i], Crc32(image), 0));
    WriteFile(w.start / ("g" + std::to_string(i) + ".pce"), image);
  }
  WriteFile(w.start / "names.dat", ClrMameProDat("Hostile", games));
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(w.root)) top.insert(entry.path().filename().string());
  RunResult r = w.Run({"rename", "dat", "names.dat"});
  EXPECT_EQ(r.status, 0) << r.out;
  FileMap files = Collection(w);
  std::set<std::string> placed;
  for (const auto& [path, content] : files) placed.insert(path);
  const std::set<std::string> expected = {"PCERen/_._outside.pce", "PCEDupes/_._outside.pce", "PCERen/_tmp_absolute.pce",
                                          "PCERen/_CON.pce", "PCERen/sub_dir_name.pce", "PCERen/a - b_c____.pce",
                                          "PCERen/_.pce", "PCERen/trailing.pce", "names.dat"};
  EXPECT_EQ(placed, expected);
  // Nothing new beside the start folder.
  std::set<std::string> after;
  for (const auto& entry : fs::directory_iterator(w.root)) after.insert(entry.path().filename().string());
  EXPECT_EQ(after, top);
}

TEST(DatRun, TheDatsRecordAndDorvPCEdbNeverMix) {
  World w;
  // Entry 10 of the built-in table is also in the DAT, under the DAT's name.
  const Bytes both = MakeCatalogueImage(10, 12288, 1);
  const Bytes datOnly = MakeImage(13312, 2);
  WriteFile(w.start / "x.dat",
            ClrMameProDat("Mine", {OneRomGame("Both (Japan)", Crc32(both), 0), OneRomGame("Dat Only (Japan)", Crc32(datOnly), 0)}));
  WriteFile(w.start / "a.pce", both);
  WriteFile(w.start / "b.pce", datOnly);

  ASSERT_EQ(w.Run({"list"}).status, 0);
  const std::string dorvDb = ReadBytes(w.bin / "DorvPCE.db");
  EXPECT_EQ(dorvDb.size(), 12u);  // entry 10 alone
  RunResult r = w.Run({"list", "dat", "x.dat"});
  EXPECT_EQ(r.out.substr(0, r.out.find("\nStats")), NoConfig(w) + Loaded("x.dat", 2, "Mine") + "Unable to open DorvPCE-Mine.db\n");
  EXPECT_EQ(ReadBytes(w.bin / "DorvPCE.db"), dorvDb);
  EXPECT_EQ(ReadBytes(w.bin / "DorvPCE-Mine.db").size(), 16u);

  // With the images gone, each record still gives its own finds.
  fs::remove(w.start / "a.pce");
  fs::remove(w.start / "b.pce");
  r = w.Run({"list"});
  EXPECT_NE(r.out.find("Found DorvPCE.db, Ignoring PCEHave\n"), std::string::npos);
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("NEC PC Engine - TurboGrafx-16", 428, {EntryName(10)}));
  r = w.Run({"list", "dat", "x.dat"});
  EXPECT_NE(r.out.find("Found DorvPCE-Mine.db, Ignoring PCEHave\n"), std::string::npos);
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("Mine", 2, {"Both (Japan)", "Dat Only (Japan)"}));

  // NODB: the Have list stands in for the record, but only the list of the
  // same catalogue. Now it is the DAT's; the built-in run takes nothing
  // from it, the DAT's run takes both.
  r = w.Run({"list", "NODB"});
  EXPECT_NE(r.out.find("You are missing 427 of 427 known"), std::string::npos) << r.out;
  r = w.Run({"list", "NODB", "dat", "x.dat"});
  EXPECT_NE(r.out.find("You have 2 of 2 known Mine ROMS"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(w.bin / "DorvPCE.db"), dorvDb);
}

TEST(DatRun, ADatThatCannotBeUsedEndsTheRunBeforeAnythingIsTouched) {
  World w;
  const Bytes image = MakeCatalogueImage(10, 12288, 1);
  WriteFile(w.start / "a.pce", image);
  WriteFile(w.start / "bad.dat", std::string("clrmamepro (\n name \"x\"\n)\ngame (\n name \"g\"\n rom ( crc 1 )\n)\n"));
  WriteFile(w.start / "open.dat", std::string("clrmamepro (\n name \"x\"\n"));
  WriteFile(w.start / "bad.xml", std::string("<datafile>\n<game name=\"a\">\n</datafile>\n"));
  Bytes cut = ziptest::ZipOf({{"pce.dat", ziptest::Text(ClrMameProDat("x", {OneRomGame("g", 1, 0)}))}});
  cut.resize(cut.size() - 10);
  WriteFile(w.start / "cut.zip", cut);
  struct Case {
    std::vector<std::string> args;
    std::string cfg;
    std::string line;
  };
  const std::string cfgPath = w.bin.string() + platform::SeparatorText;
  std::vector<Case> cases = {
      {{"rename", "dat", "missing.dat"}, "", "Cannot open DAT file missing.dat\n"},
      {{"list", "dat", "bad.dat"}, "", "Error in DAT file bad.dat, line 6: CRC is not 8 hexadecimal digits\n"},
      {{"scan", "dat", "open.dat"}, "", "Error in DAT file open.dat, line 2: unbalanced parentheses\n"},
      {{"list", "dat", "cut.zip"}, "", "Cannot read DAT file cut.zip\n"},
      {{"rename"}, "[PCE-TG16]\nDAT=nothere.dat\n", "Cannot open DAT file " + cfgPath + "nothere.dat\n"},
  };
  if (XmlDatsSupported())
    cases.push_back({{"move", "dat", "bad.xml"}, "", "Error in DAT file bad.xml, line 3: XML error: Start-end tags mismatch\n"});
  const FileMap before = Collection(w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (!c.cfg.empty()) WriteFile(w.bin / "DorvInfo.cfg", c.cfg);
    RunResult r = w.Run(c.args);
    EXPECT_NE(r.status, 0);
    std::string prologue = c.cfg.empty() ? NoConfig(w) : "";
    EXPECT_EQ(r.out, prologue + c.line);
    EXPECT_EQ(Collection(w), before);
    EXPECT_FALSE(Exists(w.start / "PCEHave.txt"));
    EXPECT_FALSE(Exists(w.start / "PCEMiss.txt"));
    EXPECT_FALSE(Exists(w.start / "PCEScan.txt"));
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(w.bin)) beside.insert(entry.path().filename().string());
    beside.erase("DorvInfo.cfg");
    beside.erase(w.exe().filename().string());
    EXPECT_TRUE(beside.empty()) << *beside.begin();
    fs::remove(w.bin / "DorvInfo.cfg");
  }
}

TEST(DatRun, TheCommandLineWordWinsOverTheConfigurationKey) {
  World w;
  const Bytes image = MakeImage(12288, 3);
  fs::create_directories(w.bin / "dats");
  WriteFile(w.bin / "dats" / "one.dat", ClrMameProDat("One", {OneRomGame("From One", Crc32(image), 0)}));
  WriteFile(w.start / "two.dat", ClrMameProDat("Two", {OneRomGame("From Two", Crc32(image), 0)}));
  WriteFile(w.bin / "DorvInfo.cfg", std::string("[Other]\nDAT=nowhere.dat\n[PCE-TG16]\nDAT=dats") +
                                        platform::SeparatorText + "one.dat\n");
  WriteFile(w.start / "a.pce", image);
  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "Loaded DAT file " + w.bin.string() + platform::SeparatorText + "dats" + platform::SeparatorText +
                "one.dat: 1 entries of One\n");
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("One", 1, {"From One"}));
  r = w.Run({"list", "dat", "two.dat"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Loaded DAT file two.dat: 1 entries of Two\n");
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("Two", 1, {"From Two"}));
  // The word without its path is no option.
  r = w.Run({"list", "dat"});
  EXPECT_NE(r.out.find("Option 'dat' is unknown"), std::string::npos) << r.out;
}

// The built-in table's second column holds no measured value, so a real
// bit-reversed dump is known by its own bit-reversed CRC, which is the
// plain CRC of its row.
TEST(DatRun, ABitReversedDumpOfABuiltInRowIsIdentified) {
  World w;
  const Bytes image = MakeCatalogueImage(20, 12288, 4);
  WriteFile(w.start / "reversed.pce", Reversed(image));
  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(w.start / "PCERen" / (std::string(EntryName(20)) + ".pce")), Str(Reversed(image)));
  // scannew knows it too.
  WriteFile(w.start / "again.pce", Reversed(image));
  r = w.Run({"scannew"});
  EXPECT_FALSE(Exists(w.start / "PCEScan.txt"));
}

}  // namespace
