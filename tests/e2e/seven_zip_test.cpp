// 7z archives, RAR 5 archives and RAR archives of the 2.9 generation as a
// user sees them: identified, listed and renamed like ZIP archives, moved
// whole under their own extension, damaged archives reported and left
// alone; the RAR samples of the real archiver; and, in a build without
// libarchive, the behaviour of the project's own readers.
#include <gtest/gtest.h>

#include "archive/libarchive_reader.h"
#include "archive/rar_fixtures.h"
#include "catalogue/catalogue.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace sevenziptest;

namespace {

using FileMap = std::map<std::string, std::string>;
using rartest::Str;

std::string N(int entry) { return EntryName(entry); }
Bytes Img(int entry, uint32_t seed = 7) { return MakeCatalogueImage(entry, 16384 + seed, seed); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

FileMap WithoutLogs(FileMap files) {
  files.erase("Dorv_7Z.txt");
  files.erase("Dorv_RAR.txt");
  return files;
}

TEST(SevenZipRun, RenameMovesArchivesWithExactlyOneImage) {
  SKIP_WITHOUT_7ZZ();
  World w;
  Bytes bad = Make7z({{"game.pce", Img(23)}}, {"-mx0"});
  bad[32 + 1000] ^= 0x01;  // in the stored data: its CRC fails
  Bytes cut = Make7z({{"game.pce", Img(26)}});
  const size_t cutFrom = cut.size();
  cut.resize(cut.size() / 2);
  rartest::RarFile later = rartest::StoredFile("Game.pce", Img(27));
  later.unpackVersion = 29;  // as RAR 3.x stores a file
  const FileMap archives = {
      {"a1.7z", Str(Make7z({{"game.pce", Img(20)}, {"readme.txt", Text("read me")}}))},
      {"b2.7z", Str(Make7z({{"a.pce", Img(21)}, {"b.pce", Img(22)}}))},
      {"bad.7z", Str(bad)},
      {"c3.7z", Str(Make7z({{"emu.exe", Text("MZ emulator")}, {"game.pce", Img(24)}}, {"-mf=BCJ"}))},
      {"cut.7z", Str(cut)},
      {"GAME.7Z", Str(Make7z({{"roms/Game.PCE", Img(20, 8)}}, {"-m0=LZMA"}))},
      {"later.rar", Str(rartest::BuildRar(rartest::ArchiveOf({later})))},
      {"r5.rar", Str(BuildRar5({{"docs/a.txt", Text("notes")}, {"roms/x.pce", Img(25)}}))},
      {"\xc3\xbc.7z", Str(Make7z({{"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.pce", Img(28)}}, {"-m0=PPMd"}))},
  };
  for (const auto& [name, bytes] : archives) WriteFile(w.start / U8(name), bytes);

  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WalkOutput(r.out), "Multiple ROMS found in b2.7z ... skipping\n"
                               "Error reading bad.7z ... skipping\n"
                               "7z: error unpacking bad.7z\n"
                               "Please don't rename emulator distros ... skipping c3.7z\n"
                               "cut.7z is a 7Z file cut short (" + std::to_string(cut.size()) + " of " +
                               std::to_string(cutFrom) + " bytes)\n" +
                               Native("File PCERen/") + N(20) + ".7z already exists (Original: GAME.7Z)\n");
  FileMap expected = archives;
  for (const char* moved : {"a1.7z", "GAME.7Z", "later.rar", "r5.rar", "\xc3\xbc.7z"}) expected.erase(moved);
  expected["PCERen/" + N(20) + ".7z"] = archives.at("a1.7z");
  expected["PCEDupes/" + N(20) + ".7Z"] = archives.at("GAME.7Z");
  expected["PCERen/" + N(27) + ".rar"] = archives.at("later.rar");
  expected["PCERen/" + N(25) + ".rar"] = archives.at("r5.rar");
  expected["PCERen/" + N(28) + ".7z"] = archives.at("\xc3\xbc.7z");
  EXPECT_EQ(WithoutLogs(Collection(w)), expected);
  EXPECT_EQ(ReadFile(w.start / "Dorv_7Z.txt"), "7z: error unpacking bad.7z\n");
  EXPECT_FALSE(Exists(w.start / "Dorv_RAR.txt"));
}

TEST(SevenZipRun, ScanAndListRunsIdentifyEveryImage) {
  SKIP_WITHOUT_7ZZ();
  const Bytes a = Img(30), b = Img(31), c = Img(32), d = Img(33), e = Img(34);
  const Bytes multi = Make7z({{"a.pce", a}, {"b.sgx", b}, {"c.pce", c}, {"emu.exe", Text("MZ")}}, {"-ms=on"});
  for (const char* mode : {"scan", "list"}) {
    SCOPED_TRACE(mode);
    World w;
    WriteFile(w.start / "multi.7z", multi);
    WriteFile(w.start / "one.rar", BuildRar5({{"d.pce", d}}));
    WriteFile(w.start / "solid.rar", BuildRar5({{"e.pce", e}}, true));
    const FileMap before = Collection(w);
    RunResult r = w.Run({mode});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WalkOutput(r.out), "");
    EXPECT_EQ(Collection(w), before);
    if (std::string(mode) == "scan") {
      EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(a, "multi") + ListingLine(b, "multi") +
                                                       ListingLine(c, "multi") + ListingLine(d, "one") +
                                                       ListingLine(e, "solid"));
    } else {
      EXPECT_NE(r.out.find("You have 5 of 430 known"), std::string::npos) << r.out;
      std::string have = ReadFile(w.start / "PCEHave.txt");
      for (int k : {30, 31, 32, 33, 34}) EXPECT_NE(have.find(N(k) + "\n"), std::string::npos) << N(k);
    }
  }
}

// The samples of the real RAR archiver, every entry a candidate: the RAR 5
// ones are listed now instead of refused. Their entries are text, too
// small for an image, so none is decoded; the reader's own tests decode
// them.
TEST(SevenZipRun, RarSamplesOfTheRealArchiver) {
  World w;
  for (const char* sample : {"rar3-solid.rar", "rar3-subdirs.rar", "rar5-solid.rar", "rar5-subdirs.rar", "seektest.rar"})
    fs::copy_file(fs::path(DORV_SOURCE_DIR) / "tests/data/rar-samples" / sample, w.start / sample);
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.\n");
  RunResult r = w.Run({"scan"});
  EXPECT_EQ(r.status, 0);
  auto times = [](int n, const std::string& line) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
  };
  std::string rar5 = LibarchiveBuiltIn() ? times(2, "Unrecognized image size in rar5-solid.rar\n") +
                                               times(4, "Unrecognized image size in rar5-subdirs.rar\n")
                                         : "rar5-solid.rar is not a RAR file\nrar5-subdirs.rar is not a RAR file\n";
  EXPECT_EQ(WalkOutput(r.out, "."), times(2, "Unrecognized image size in rar3-solid.rar\n") +
                                        times(4, "Unrecognized image size in rar3-subdirs.rar\n") + rar5 +
                                        times(2, "Unrecognized image size in seektest.rar\n"));
}

// Without libarchive the project's own readers are all there is: a .7z
// file is a plain file to the walk, RAR 5 is not a RAR file, and a
// later-generation entry keeps its version error.
TEST(SevenZipRun, WithoutLibarchiveTheOwnReadersDecide) {
  if (LibarchiveBuiltIn()) GTEST_SKIP() << "built with libarchive";
  World w;
  rartest::RarFile later = rartest::StoredFile("game.pce", Img(27));
  later.unpackVersion = 29;
  WriteFile(w.start / "later.rar", rartest::BuildRar(rartest::ArchiveOf({later})));
  WriteFile(w.start / "r5.rar", BuildRar5({{"x.pce", Img(25)}}));
  WriteFile(w.start / "x.7z", Img(20));
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.7z\n");
  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WalkOutput(r.out, ".pce.7z"), "Error reading later.rar ... skipping\n"
                                          "Cannot process RAR3 format for game.pce\n"
                                          "r5.rar is not a RAR file\n");
  // The plain image named .7z is renamed as a plain file is.
  EXPECT_TRUE(Exists(w.start / "PCERen" / (N(20) + ".7z"))) << r.out;
}

}  // namespace
