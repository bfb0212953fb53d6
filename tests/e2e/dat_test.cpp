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
// The file name is "DorvPCE-", the DAT's own name and ".db", the same pattern that Loaded()
// expects the program to announce.
const std::string Record = "DorvPCE-NEC - PC Engine - TurboGrafx-16.db";

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Reversed(Bytes image) {
  for (uint8_t& b : image) b = ReverseBits(b);
  return image;
}

std::string Gzip(const Bytes& data) { return Str(ziptest::Gzip(data)); }

std::string Be(uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}
std::string Be64(uint64_t value) { return Be(static_cast<uint32_t>(value >> 32)) + Be(static_cast<uint32_t>(value)); }

// This line is expected when no DorvInfo.cfg lies beside the executable. Tests that write one must
// leave it out of the expected output.
std::string NoConfig(const World& w) {
  return "Cannot open " + w.bin.string() + platform::SeparatorText + "DorvInfo.cfg, Using Default Settings\n";
}

// `path` must be given as the program prints it: as typed for a DAT named on the command line,
// with the executable's folder in front for one named in DorvInfo.cfg.
std::string Loaded(const std::string& path, int entries, const std::string& name = DatName) {
  return "Loaded DAT file " + path + ": " + std::to_string(entries) + " entries of " + name + "\n" +
         "Finds of this DAT are recorded in DorvPCE-" + name + ".db\n";
}

// Builds the whole file for an exact comparison, so `names` must already be in list order. The
// count found is taken from its size, while `known` is the size of the catalogue.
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
  // A file without an entry here is one that the rename run must leave where it is.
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
  add("Gzipped Game (Japan)", gzipped, "packed.gz", Gzip(gzipped), ".pce.gz");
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

// Sorts with the catalogue's own comparison rather than by plain string order, because the result
// is compared with the Have list line by line.
std::vector<std::string> SortedNames(const std::vector<DatGame>& games, const std::vector<std::string>& except = {}) {
  std::vector<std::string> names;
  for (const DatGame& g : games) {
    if (std::find(except.begin(), except.end(), g.name) == except.end()) names.push_back(g.name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareEntryNames(a.c_str(), b.c_str()) < 0; });
  return names;
}

// Both conditions must hold. Otherwise EveryKind() leaves out the 7z row and file, and the rest of
// the test still runs.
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
  // No-Intro's form.
  WriteFile(w.bin / "pce.dat", LogiqxDat(DatName, c.games));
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

// One image per name in the start folder, g0.pce, g1.pce ..., each of its
// own size, and the DAT rows (without sizes) that name them.
std::vector<DatGame> OneImagePerName(const World& w, const std::vector<std::string>& names, uint32_t seed,
                                     FileMap* images = nullptr) {
  std::vector<DatGame> games;
  for (size_t i = 0; i < names.size(); ++i) {
    Bytes image = MakeImage(12288 + 1024 * i, seed + static_cast<uint32_t>(i));
    games.push_back(OneRomGame(names[i], Crc32(image), 0));
    WriteFile(w.start / ("g" + std::to_string(i) + ".pce"), image);
    if (images) (*images)[names[i]] = Str(image);
  }
  return games;
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(DatRun, DatNamesNeverLeaveTheRenameFolder) {
  World w;
  const std::vector<std::string> names = {"../../outside", "..\\..\\outside", "/tmp/absolute", "CON",
                                          "sub/dir/name", "a: b*c?<>|", "..", "trailing. . "};
  // ROMs without names of their own: their rows take the games' names.
  std::vector<DatGame> games = OneImagePerName(w, names, 20);
  for (DatGame& game : games) game.roms[0].name.clear();
  WriteFile(w.start / "names.dat", ClrMameProDat("Hostile", games));
  const std::set<std::string> top = NamesIn(w.root);
  RunResult r = w.Run({"rename", "dat", "names.dat"});
  EXPECT_EQ(r.status, 0) << r.out;
  FileMap files = Collection(w);
  std::set<std::string> placed;
  for (const auto& [path, content] : files) placed.insert(path);
  // The two names that become one are told apart by the load.
  const std::set<std::string> expected = {"PCERen/_._outside.pce", "PCERen/_._outside (2).pce", "PCERen/_tmp_absolute.pce",
                                          "PCERen/_CON.pce", "PCERen/sub_dir_name.pce", "PCERen/a - b_c____.pce",
                                          "PCERen/_.pce", "PCERen/trailing.pce", "names.dat"};
  EXPECT_EQ(placed, expected);
  // Nothing new beside the start folder.
  EXPECT_EQ(NamesIn(w.root), top);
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
  EXPECT_EQ(ReadBytes(w.bin / "DorvPCE-Mine.db").size(), 40u);  // two rows of a CRC, a size and a place each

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
  const std::vector<Case> cases = {
      {{"rename", "dat", "missing.dat"}, "", "Cannot open DAT file missing.dat\n"},
      {{"list", "dat", "bad.dat"}, "", "Error in DAT file bad.dat, line 6: CRC is not 8 hexadecimal digits\n"},
      {{"scan", "dat", "open.dat"}, "", "Error in DAT file open.dat, line 2: unbalanced parentheses\n"},
      {{"list", "dat", "cut.zip"}, "", "Cannot read DAT file cut.zip\n"},
      {{"rename"}, "[PCE-TG16]\nDAT=nothere.dat\n", "Cannot open DAT file " + cfgPath + "nothere.dat\n"},
      {{"move", "dat", "bad.xml"}, "", "Error in DAT file bad.xml, line 3: XML error: Start-end tags mismatch\n"},
  };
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
  // Both DATs hold this one image under different names, so the Have list shows which DAT was
  // used.
  const Bytes image = MakeImage(12288, 3);
  fs::create_directories(w.bin / "dats");
  WriteFile(w.bin / "dats" / "one.dat", ClrMameProDat("One", {OneRomGame("From One", Crc32(image), 0)}));
  WriteFile(w.start / "two.dat", ClrMameProDat("Two", {OneRomGame("From Two", Crc32(image), 0)}));
  // The first DAT key stands in another section and names a file that does not exist. Reading it
  // by mistake would end the run with an error instead of loading one.dat.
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

// The record a run names on its console: "Finds of this DAT are recorded in NAME".
std::string RecordOf(const RunResult& r) {
  const std::string lead = "Finds of this DAT are recorded in ";
  size_t at = r.out.find(lead);
  if (at == std::string::npos) return "";
  at += lead.size();
  return r.out.substr(at, r.out.find('\n', at) - at);
}

// A journal entry as earlier versions wrote them (and as every version
// reads them): the CRC, the place among rows sharing it (0), a check.
std::string FormerJournalEntry(uint32_t crc) {
  std::string e;
  for (int shift = 24; shift >= 0; shift -= 8) e.push_back(static_cast<char>(crc >> shift));
  uint16_t check = static_cast<uint16_t>(~(crc ^ (crc >> 16)));
  return e + std::string{'\0', '\0', static_cast<char>(check >> 8), static_cast<char>(check)};
}

// A name made safe when the DAT was loaded can lose characters to the
// fitting: what is left is still one plain name inside PCERen/ (or the
// start folder in place), never a hidden one, ".." or a device.
TEST(DatRun, FittedNamesStayOneNameInsideTheRenameFolder) {
  for (const std::string mode : {"rename", "inplace"}) {
    SCOPED_TRACE(mode);
    World w;
    const std::map<std::string, std::string> fitted = {
        {"+.+. +.+. escaped", "escaped"}, {"+.hidden", "hidden"}, {"C+ON", "_CON"}, {"+.+.+", "_"}};
    std::vector<std::string> names;
    for (const auto& [name, to] : fitted) names.push_back(name);
    FileMap images;
    WriteFile(w.root / "x.dat", ClrMameProDat("Fitted", OneImagePerName(w, names, 40, &images)));
    FileMap expected;
    for (const auto& [name, to] : fitted) expected[(mode == "rename" ? "PCERen/" : "") + to + ".pce"] = images[name];
    const std::set<std::string> before = NamesIn(w.root);
    RunResult r = w.Run({mode, "forcexbox", "dat", "../x.dat"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Collection(w), expected);
    EXPECT_EQ(NamesIn(w.root), before);
  }
}

// In place, a row named like one of the tool's own files would make the
// image that file: replaced by the Have list, or appended to by the next
// scan. Such an image is left where it is, with a line, and the run fails
// in part. The ROMs' extension is what the renamed images would take.
TEST(DatRun, InPlaceNeverRenamesOntoTheToolsOwnFiles) {
  World w;
  const Bytes g = MakeImage(12288, 51), h = MakeImage(13312, 52);
  WriteFile(w.bin / "DorvInfo.cfg", std::string("[PCE-TG16]\nEXT=.pce.txt\n"));
  WriteFile(w.root / "own.dat", ClrMameProDat("Own", {DatGame{"PCEHave", {DatRom{"PCEHave.txt", Crc32(g), 0, ""}}},
                                                      DatGame{"PCEScan", {DatRom{"PCEScan.TXT", Crc32(h), 0, ""}}}}));
  WriteFile(w.start / "g.txt", g);
  WriteFile(w.start / "h.txt", h);
  RunResult r = w.Run({"inplace", "dat", "../own.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WalkOutput(r.out, ".pce.txt"), Native("g.txt is left where it is: ./PCEHave.txt is the name of one of the tool's own files\n") +
                                               Native("h.txt is left where it is: ./PCEScan.txt is the name of one of the tool's own files\n"));
  EXPECT_EQ(Collection(w), (FileMap{{"g.txt", Str(g)}, {"h.txt", Str(h)}}));
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("Own", 2, {"PCEHave", "PCEScan"}));
  EXPECT_FALSE(Exists(w.start / "PCEScan.txt"));
}

// Alpha (16 KiB) and Gamma (32 KiB) share a CRC: the record names the row
// found, so with the image gone the next run still has Gamma, not Alpha.
// A record of the form earlier versions wrote (the CRC alone) still loads,
// under the name they gave it, and is written anew in the new form.
TEST(DatRun, RowsSharingACrcAreRecordedApartAndEarlierRecordsStillLoad) {
  World w;
  const Bytes alpha = MakeImage(16384, 61), beta = MakeImage(20480, 62);
  Bytes gamma = MakeImage(32768, 63);
  ForgeCrc(gamma, 1000, Crc32(alpha));
  const std::vector<DatGame> games = {OneRomGame("Alpha", Crc32(alpha), alpha.size()),
                                      OneRomGame("Beta", Crc32(beta), beta.size()),
                                      OneRomGame("Gamma", Crc32(gamma), gamma.size())};
  WriteFile(w.root / "s.dat", ClrMameProDat("Shared", games));
  WriteFile(w.start / "gamma.pce", gamma);
  RunResult r = w.Run({"list", "dat", "../s.dat"});
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("Shared", 3, {"Gamma"}));
  fs::remove(w.start / "gamma.pce");
  r = w.Run({"list", "dat", "../s.dat"});
  EXPECT_NE(r.out.find("Found DorvPCE-Shared.db, Ignoring PCEHave\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("Shared", 3, {"Gamma"}));
  // Its CRC, its size and its place among rows of both (the first).
  const std::string rowRecord = std::string("DORV\0\0\0\7", 8) + Be(Crc32(gamma)) + Be64(gamma.size()) + Be(0);
  EXPECT_EQ(ReadBytes(w.bin / "DorvPCE-Shared.db"), rowRecord);

  // The earlier form, under the earlier name of a DAT whose name holds a dot.
  WriteFile(w.root / "v.dat", ClrMameProDat("Shared v1.0", games));
  WriteFile(w.bin / "DorvPCE-Shared v1.0.db", std::string("DORV\0\0\0\6", 8) + Be(Crc32(beta)));
  r = w.Run({"list", "dat", "../v.dat"});
  EXPECT_EQ(RecordOf(r), "DorvPCE-Shared v1%2E0.db");
  EXPECT_NE(r.out.find("Found DorvPCE-Shared v1.0.db, Ignoring PCEHave\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("Shared v1.0", 3, {"Beta"}));
  EXPECT_EQ(ReadBytes(w.bin / "DorvPCE-Shared v1%2E0.db"),
            std::string("DORV\0\0\0\7", 8) + Be(Crc32(beta)) + Be64(beta.size()) + Be(0));
  EXPECT_EQ(ReadBytes(w.bin / "DorvPCE-Shared v1.0.db"), std::string("DORV\0\0\0\6", 8) + Be(Crc32(beta)));
}

// DATs named "x" and "x.db": a run of one never takes (nor removes) what
// the other left beside its record.
TEST(DatRun, RecordsAndJournalsOfDifferentDatsNeverMeet) {
  World w;
  const Bytes alpha = MakeImage(16384, 71), beta = MakeImage(20480, 72);
  WriteFile(w.root / "x.dat", ClrMameProDat("x", {OneRomGame("Alpha", Crc32(alpha), 0)}));
  WriteFile(w.root / "xdb.dat", ClrMameProDat("x.db", {OneRomGame("Beta", Crc32(beta), 0)}));
  // A run of x.db that found Beta and was stopped before its record.
  const std::string record = RecordOf(w.Run({"list", "dat", "../xdb.dat"}));
  ASSERT_FALSE(record.empty());
  WriteFile(w.bin / U8(record + ".999999999.jnl"), FormerJournalEntry(Crc32(beta)));
  WriteFile(w.start / "alpha.pce", alpha);
  RunResult r = w.Run({"list", "dat", "../x.dat"});
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("x", 1, {"Alpha"}));
  EXPECT_TRUE(Exists(w.bin / U8(record + ".999999999.jnl")));
  fs::remove(w.start / "alpha.pce");
  r = w.Run({"list", "dat", "../xdb.dat"});
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList("x.db", 1, {"Beta"})) << r.out;
  EXPECT_FALSE(Exists(w.bin / U8(record + ".999999999.jnl")));
}

// With NODB the Have list is the record: every row comes back by its own
// name, however short, long or far from ASCII, and two rows of one name
// are two names.
TEST(DatRun, NodbReadsTheHaveListByTheRowsOwnNames) {
  World w;
  const std::vector<std::string> names = {"A", std::string(200, 'L'), "\xC3\x89t\xC3\xA9",
                                          "\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC", "Same", "Same"};
  WriteFile(w.root / "n.dat", ClrMameProDat("Names", OneImagePerName(w, names, 80)));
  RunResult r = w.Run({"list", "NODB", "dat", "../n.dat"});
  EXPECT_NE(r.out.find("You have 6 of 6 known Names ROMS"), std::string::npos) << r.out;
  for (size_t i = 0; i < names.size(); ++i) fs::remove(w.start / ("g" + std::to_string(i) + ".pce"));
  r = w.Run({"list", "NODB", "dat", "../n.dat"});
  EXPECT_NE(r.out.find("You have 6 of 6 known Names ROMS"), std::string::npos) << r.out;
  EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find("\nSame (2)\nSame\n"), std::string::npos)  // the table's order
      << ReadFile(w.start / "PCEHave.txt");
}

// A long name is cut between characters: on Windows a broken character
// would be U+FFFD in the record's name as the system lists it, and the
// journals beside the record would never be found again.
TEST(DatRun, ALongNameIsCutBetweenCharactersAndItsJournalsAreFound) {
  World w;
  const Bytes beta = MakeImage(20480, 91);
  const std::string title = std::string(99, 'n') + "\xC3\xA9\xC3\xA9";
  WriteFile(w.root / "l.dat", ClrMameProDat(title, {OneRomGame("Beta", Crc32(beta), 0)}));
  RunResult r = w.Run({"list", "dat", "../l.dat"});
  const std::string record = RecordOf(r);
  EXPECT_NE(r.out.find("entries of " + std::string(99, 'n') + "\n"), std::string::npos) << r.out;
  WriteFile(w.bin / U8(record + ".999999999.jnl"), FormerJournalEntry(Crc32(beta)));
  r = w.Run({"list", "dat", "../l.dat"});
  EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find("\nBeta\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(w.bin / U8(record + ".999999999.jnl")));
}

// A DAT named outside ASCII, in its header and its file name: its record
// bears that name on the disk and finds its journals by it. (On Windows
// every name, the command line's too, reaches the system in UTF-16, whatever
// the code page; the tests run the tool there without the manifest.)
TEST(DatRun, ARecordNamedOutsideAsciiFindsItsJournals) {
  World w;
  const Bytes alpha = MakeImage(16384, 92), beta = MakeImage(20480, 93);
  const std::string title = "\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC \xE3\x81\x81";  // パワー ぁ
  const std::string dat = "../" + title + ".dat";
  WriteFile(w.root / U8(title + ".dat"),
            ClrMameProDat(title, {OneRomGame("Alpha", Crc32(alpha), 0), OneRomGame("Beta", Crc32(beta), 0)}));
  WriteFile(w.start / "alpha.pce", alpha);
  RunResult r = w.Run({"list", "dat", dat});
  const std::string record = RecordOf(r);
  ASSERT_NE(record.find(title), std::string::npos) << r.out;
  EXPECT_TRUE(Exists(w.bin / U8(record)));
  // A run that found Beta and was stopped before its record.
  WriteFile(w.bin / U8(record + ".999999999.jnl"), FormerJournalEntry(Crc32(beta)));
  fs::remove(w.start / "alpha.pce");
  r = w.Run({"list", "dat", dat});
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList(title, 2, {"Alpha", "Beta"})) << r.out;
  EXPECT_FALSE(Exists(w.bin / U8(record + ".999999999.jnl")));
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// What a DAT costs is its text and its rows, whatever the shape of the
// text: 32 MiB of empty elements, or of key-value pairs in the header,
// around one row load under a limit of a few times that (a reader that
// keeps a node per element needs more than 16 times the file). (The
// sanitizers reserve terabytes of address space; Windows has no prlimit.)
TEST(DatRun, AHostileDatCostsItsTextAndItsRowsNotAPieceOfMemoryForEachElement) {
  const Bytes image = MakeImage(16384, 94);
  char crc[9];
  snprintf(crc, sizeof crc, "%08x", Crc32(image));
  const std::string xmlRow = std::string("<game name=\"g\"><rom name=\"g.pce\" size=\"16384\" crc=\"") + crc + "\"/></game>\n";
  const size_t bytes = size_t{32} << 20;
  auto filled = [bytes](const std::string& piece) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
  };
  const std::pair<std::string, std::string> dats[] = {
      {"empty.xml", "<datafile>\n" + filled("<a/>") + "\n" + xmlRow + "</datafile>\n"},
      {"pairs.dat", "clrmamepro (\n" + filled("a b ") + "\n)\ngame ( name \"g\" rom ( crc " + crc + " ) )\n"},
  };
  for (const auto& [name, text] : dats) {
    SCOPED_TRACE(name);
    World w;
    WriteFile(w.root / name, text);
    WriteFile(w.start / "g.pce", image);
    RunSettings limited;
    limited.wrapper = {"prlimit", "--as=" + std::to_string(size_t{192} << 20)};
    limited.environment = {"DORV_THREADS=1"};
    RunResult r = w.Run({"list", "dat", "../" + name}, limited);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("You have 1 of 1 known"), std::string::npos) << r.out;
  }
}
#endif

// The built-in table's second column holds no measured value, so a real
// bit-reversed dump is known by its own bit-reversed CRC, which is the
// plain CRC of its row.
TEST(DatRun, ABitReversedDumpOfABuiltInRowIsIdentified) {
  World w;
  const Bytes image = MakeCatalogueImage(20, 12288, 4);
  // The file on disk has the reversed bytes, so its plain CRC is not that of entry 20.
  WriteFile(w.start / "reversed.pce", Reversed(image));
  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  // The file takes the entry's name but keeps its reversed content: rename does not convert it.
  EXPECT_EQ(ReadFile(w.start / "PCERen" / (std::string(EntryName(20)) + ".pce")), Str(Reversed(image)));
  // scannew knows it too.
  WriteFile(w.start / "again.pce", Reversed(image));
  // scannew lists unknown files, so the absence of PCEScan.txt means the reversed copy was
  // recognised.
  r = w.Run({"scannew"});
  EXPECT_FALSE(Exists(w.start / "PCEScan.txt"));
}

}  // namespace

// The two No-Intro DATs of this system, as generated stand-ins: a
// TurboGrafx-16-like one and a SuperGrafx-like one whose ROM names differ
// from their game names, one pair of CRC and size in both (the first DAT's
// row is the one kept) and one game name in both (told apart).
struct TwoDats {
  std::string tg16, sgx;
  FileMap images;  // start-folder name -> content
};

const std::string SgxName = "NEC - PC Engine SuperGrafx";
const std::string BothNames = DatName + " + " + SgxName;
const std::string BothRecord = "DorvPCE-" + DatName + "+" + SgxName + ".db";

TwoDats MakeTwoDats() {
  TwoDats t;
  const Bytes bomber = MakeImage(16384, 81), shared = MakeImage(20480, 82), poker = MakeImage(24576, 83);
  const Bytes other = MakeImage(28672, 84);
  t.tg16 = LogiqxDat(DatName, {OneRomGame("Bomber (Japan)", Crc32(bomber), bomber.size()),
                               OneRomGame("Shared (Japan)", Crc32(shared), shared.size())});
  t.sgx = LogiqxDat(SgxName, {DatGame{"AV Poker (Japan)", {DatRom{"AV Poker (Japan) (Unl).sgx", Crc32(poker), poker.size(), ""}}},
                              OneRomGame("Shared Too (Japan)", Crc32(shared), shared.size()),
                              OneRomGame("Bomber (Japan)", Crc32(other), other.size())});
  t.images = {{"bomber.pce", Str(bomber)}, {"shared.pce", Str(shared)}, {"poker.pce", Str(poker)}};
  return t;
}

std::string LoadedTwo(const std::string& tg16Path, const std::string& sgxPath, bool sgxFirst) {
  std::string tg16 = "Loaded DAT file " + tg16Path + ": 2 entries of " + DatName + "\n";
  std::string sgx = "Loaded DAT file " + sgxPath + ": 3 entries of " + SgxName + "\n";
  // The later DAT's copy of the shared pair is left out.
  return (sgxFirst ? sgx + tg16 : tg16 + sgx) + "1 entries left out: an earlier DAT has their CRC and size\n" +
         "Loaded 2 DAT files: 4 entries of " + (sgxFirst ? SgxName + " + " + DatName : BothNames) + "\n" +
         "Finds of these DATs are recorded in " + BothRecord + "\n";
}

// One run finds both kinds; the next runs, with the same pair given in the
// other order, as a folder, or by the configuration, find the record again.
TEST(DatRun, SeveralDatsAreOneCatalogueWithOneRecord) {
  World w;
  TwoDats t = MakeTwoDats();
  WriteFile(w.start / "tg16.dat", t.tg16);
  WriteFile(w.start / "sgx.dat", t.sgx);
  for (const auto& [name, content] : t.images) WriteFile(w.start / name, content);

  // The same file twice is taken once.
  RunResult r = w.Run({"rename", "dat", "tg16.dat", "dat", "sgx.dat", "dat", "./tg16.dat"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find("\nStats")), NoConfig(w) + LoadedTwo("tg16.dat", "sgx.dat", false) +
                                                        "Unable to open " + BothRecord + "\n");
  FileMap files = Collection(w);
  EXPECT_EQ(files["PCERen/Bomber (Japan).pce"], t.images["bomber.pce"]);
  EXPECT_EQ(files["PCERen/Shared (Japan).pce"], t.images["shared.pce"]);
  // Named by its ROM, not its game, and given the ROM's extension.
  EXPECT_EQ(files["PCERen/AV Poker (Japan) (Unl).sgx"], t.images["poker.pce"]);
  const std::vector<std::string> had = {"AV Poker (Japan) (Unl)", "Bomber (Japan)", "Shared (Japan)"};
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList(BothNames, 4, had));
  EXPECT_EQ(ReadFile(w.start / "PCEMiss.txt"),
            " You are missing 1 of 4 known " + BothNames + " ROMS (1.09a)\n\nBomber (Japan) (2)\n");
  EXPECT_TRUE(Exists(w.bin / BothRecord));
  EXPECT_FALSE(Exists(w.bin / Record));

  // The other order: the record is found, and its rows are the same
  // images; now the SuperGrafx DAT is first, and its rows win the shared
  // pair and the shared name.
  const std::string otherOrder = SgxName + " + " + DatName;
  r = w.Run({"list", "dat", "sgx.dat", "dat", "tg16.dat"});
  EXPECT_EQ(r.out.substr(0, r.out.find("\nStats")), NoConfig(w) + LoadedTwo("tg16.dat", "sgx.dat", true) +
                                                        "Found " + BothRecord + ", Ignoring PCEHave\n");
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"),
            HaveList(otherOrder, 4, {"AV Poker (Japan) (Unl)", "Bomber (Japan) (2)", "Shared Too (Japan)"}));

  // A folder: its DATs in name order, a zipped one too; other files, a
  // hidden DAT and a subfolder passed over.
  fs::create_directories(w.start / "dats" / "old.dat");
  WriteFile(w.start / "dats" / "b-sgx.zip", ziptest::ZipOf({{"sgx.dat", ziptest::Text(t.sgx)}}));
  WriteFile(w.start / "dats" / "A-tg16.dat", t.tg16);
  WriteFile(w.start / "dats" / "readme.txt", std::string("not a DAT"));
  WriteFile(w.start / "dats" / ".hidden.dat", std::string("not a DAT"));
  const std::string in = std::string("dats") + platform::SeparatorText;
  r = w.Run({"list", "fixdat", "dat", "dats"});
  EXPECT_EQ(r.out.substr(0, r.out.find("\nStats")), NoConfig(w) + LoadedTwo(in + "A-tg16.dat", in + "b-sgx.zip", false) +
                                                        "Found " + BothRecord + ", Ignoring PCEHave\n");
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList(BothNames, 4, had));
  // The DAT of what is missing goes by the name of both; neither's header
  // alone describes it.
  const std::string fix = ReadFile(w.start / "PCEFix.dat");
  const std::string header = fix.substr(0, fix.find("</header>"));
  EXPECT_NE(header.find("\t\t<name>" + BothNames + " (fixdat)</name>\n"), std::string::npos) << fix;
  EXPECT_EQ(header.find("<description>"), std::string::npos) << fix;
  EXPECT_NE(fix.find("<game name=\"Bomber (Japan) (2)\">"), std::string::npos) << fix;

  // The configuration's DAT= line, paths separated by ";".
  fs::copy_file(w.start / "tg16.dat", w.bin / "tg16.dat");
  fs::copy_file(w.start / "sgx.dat", w.bin / "sgx.dat");
  WriteFile(w.bin / "DorvInfo.cfg", std::string("[PCE-TG16]\nDAT=tg16.dat; sgx.dat\n"));
  r = w.Run({"list"});
  const std::string binPath = w.bin.string() + platform::SeparatorText;
  EXPECT_EQ(r.out.substr(0, r.out.find("\nStats")),
            LoadedTwo(binPath + "tg16.dat", binPath + "sgx.dat", false) + "Found " + BothRecord + ", Ignoring PCEHave\n");
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList(BothNames, 4, had));
}

// With a DAT, a file or an archive entry of a row's size (or that size and
// a copier's header) is read whatever its name, and a renamed image takes
// its row's ROM extension. With the built-in table the names decide, as
// before: the same images stay where they are.
TEST(DatRun, WithADatSizeAndCrcDecideNotTheName) {
  World w;
  // Rows of the built-in table, so that the table would know the images too.
  const Bytes bin = MakeCatalogueImage(20, 16384, 1), rom = MakeCatalogueImage(21, 20480, 2);
  const Bytes bare = MakeCatalogueImage(22, 24576, 3), zipped = MakeCatalogueImage(23, 28672, 4);
  const Bytes packed = MakeCatalogueImage(24, 32768, 5), noted = MakeCatalogueImage(25, 36864, 6);
  const Bytes twice = MakeCatalogueImage(26, 40960, 7);
  auto row = [](const std::string& game, const std::string& romName, const Bytes& image) {
    return DatGame{game, {DatRom{romName, Crc32(image), image.size(), ""}}};
  };
  WriteFile(w.root / "set.dat",
            LogiqxDat("Set", {row("Bin Game", "Bin Game.pce", bin), row("Rom Game", "Rom Game.pce", rom),
                              row("Bare Game", "Bare Game.SGX", bare), row("Zip Game", "Zip Game.pce", zipped),
                              row("Gz Game", "Gz Game.sgx", packed), row("Noted Game", "Noted Game.pce", noted),
                              row("Twice Game", "Twice Game.pce", twice)}));
  const std::string notes(20000, 'n');  // a text of no row's size
  const std::string sameSize(bin.size(), 't');  // a text of a row's size: no image, but a candidate
  const FileMap start = {
      {"game.bin", Str(bin)},
      {"game.rom", std::string(512, '\0') + Str(rom)},  // headered
      {"game", Str(Reversed(bare))},                    // bit-reversed, no extension
      {"bin.zip", Str(ziptest::ZipOf({{"image.bin", zipped}}))},
      {"packed.gz", Gzip(packed)},
      {"noted.zip", Str(ziptest::ZipOf({{"image", noted}, {"notes.txt", Bytes(notes.begin(), notes.end())}}))},
      {"twice.zip", Str(ziptest::ZipOf({{"image.bin", twice}, {"same.txt", Bytes(sameSize.begin(), sameSize.end())}}))},
      {"readme.txt", notes},
  };
  for (const auto& [name, content] : start) WriteFile(w.start / name, content);

  // The built-in table: only the gzip file is read (it is one by its name).
  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(WalkOutput(r.out), "NO NEC PC Engine - TurboGrafx-16 ROMS found in bin.zip\n"
                               "NO NEC PC Engine - TurboGrafx-16 ROMS found in noted.zip\n"
                               "NO NEC PC Engine - TurboGrafx-16 ROMS found in twice.zip\n");
  FileMap expected = start;
  expected.erase("packed.gz");
  expected["PCERen/" + std::string(EntryName(24)) + ".pce.gz"] = Gzip(packed);
  EXPECT_EQ(Collection(w), expected);
  fs::rename(w.start / "PCERen" / (std::string(EntryName(24)) + ".pce.gz"), w.start / "packed.gz");
  fs::remove(w.bin / "DorvPCE.db");

  // The DAT: every image found; the archive with a text of a row's size
  // holds two candidates and is not renamed, as one of two images is not.
  r = w.Run({"rename", "dat", "../set.dat"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(WalkOutput(r.out), "Multiple ROMS found in twice.zip ... skipping\n");
  expected = {{"PCERen/Bin Game.pce", Str(bin)},
              {"PCERen/Rom Game.pce", start.at("game.rom")},
              {"PCERen/Bare Game.sgx", start.at("game")},
              {"PCERen/Zip Game.zip", start.at("bin.zip")},
              {"PCERen/Gz Game.sgx.gz", start.at("packed.gz")},
              {"PCERen/Noted Game.zip", start.at("noted.zip")},
              {"twice.zip", start.at("twice.zip")},
              {"readme.txt", notes}};
  EXPECT_EQ(Collection(w), expected);
  // List runs read every candidate: the image of that archive is found.
  r = w.Run({"list", "dat", "../set.dat"});
  EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find("\nTwice Game\n"), std::string::npos) << r.out;
}
