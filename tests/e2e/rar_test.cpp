// RAR archives as a user sees them: the one-image rule of the rename modes,
// archives moved whole under ".rar", later-generation and damaged archives,
// the RAR error log, and list and scan runs that identify every image in
// stored, compressed and solid archives.
#include <gtest/gtest.h>

#include "archive/rar_fixtures.h"
#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace rartest;

namespace {

using FileMap = std::map<std::string, std::string>;

std::string N(int entry) { return EntryName(entry); }
Bytes Img(int entry, uint32_t seed = 7) { return MakeCatalogueImage(entry, 16384 + seed, seed); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

FileMap CollectionWithoutRarLog(const World& w) {
  FileMap files = Collection(w);
  files.erase("Dorv_RAR.txt");
  return files;
}

TEST(RarRun, RenameMovesArchivesWithExactlyOneImage) {
  World w;
  std::vector<RarFile> cut = CompressedFiles({{"game.pce", Img(23)}}, false);
  cut[0].packed.resize(cut[0].packed.size() / 2);  // the stream ends halfway
  // Of the later generation, with a stream that no decoder can read.
  RarFile later = LaterGenerationFile("game.pce", MakeNonImage(600, 3), Img(26));
  const FileMap archives = {
      {"a1.rar", Str(StoredRar({{"game.pce", Img(20)}, {"readme.txt", Text("read me")}}))},
      {"b2.rar", Str(StoredRar({{"a.pce", Img(21)}, {"b.pce", Img(22)}}))},
      {"bad.rar", Str(BuildRar(ArchiveOf(cut)))},
      {"c3.rar", Str(StoredRar({{"game.pce", Img(24)}, {"emu.exe", Text("MZ emulator")}}))},
      {"e5.rar", Str(StoredRar({{"readme.txt", Text("read me")}}))},
      {"GAME.RAR", Str(CompressedRar({{"readme.txt", Text("read me")}, {"Game.PCE", Img(20, 8)}}, true))},
      {"r3.rar", Str(BuildRar(ArchiveOf({later})))},
      {"s7.Rar", Str(CompressedRar({{"docs\\a.txt", Text("notes")}, {"roms\\x.pce", Img(25)}}, true))},
  };
  for (const auto& [name, bytes] : archives) WriteFile(w.start / name, bytes);

  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WalkOutput(r.out), "Multiple ROMS found in b2.rar ... skipping\n"
                               "unrar: error unpacking bad.rar\n"
                               "Please don't rename emulator distros ... skipping c3.rar\n"
                               "NO NEC PC Engine - TurboGrafx-16 ROMS found in e5.rar\n" +
                               Native("File PCERen/") + N(20) + ".rar already exists (Original: GAME.RAR)\n"
                               "Error reading r3.rar ... skipping\n"
                               "Cannot process RAR3 format for game.pce\n");
  FileMap expected = archives;
  for (const char* moved : {"a1.rar", "GAME.RAR", "s7.Rar"}) expected.erase(moved);
  expected["PCERen/" + N(20) + ".rar"] = archives.at("a1.rar");
  expected["PCERen/" + N(25) + ".rar"] = archives.at("s7.Rar");
  expected["PCEDupes/" + N(20) + ".RAR"] = archives.at("GAME.RAR");
  EXPECT_EQ(CollectionWithoutRarLog(w), expected);
  EXPECT_EQ(ReadFile(w.start / "Dorv_RAR.txt"), "unrar: error unpacking bad.rar\n");
}

// With no image counted, the RAR rules (RAR 2.0 and RAR 5 alike) still
// take the first entry with an image extension, whatever its size, and a
// missing one is not even logged in quiet runs; the ZIP rules stop at the
// count and report it. (Run with threads, the listing is what the walk
// applies the rule to.)
TEST(RarRun, WithNoImageCountedTheRarRulesStillLookForAnImageName) {
  SKIP_WITHOUT_LIBARCHIVE();
  World w;
  const FileMap archives = {
      {"e5.rar", Str(StoredRar({{"readme.txt", Text("read me")}}))},
      {"empty.rar", Str(StoredRar({{"game.pce", {}}, {"readme.txt", Text("read me")}}))},
      {"first.rar", Str(StoredRar({{"a.pce", {}}, {"b.pce", Img(20)}}))},
      {"r5.rar", Str(sevenziptest::BuildRar5({{"docs/a.txt", Text("notes")}}))},
      {"r5e.rar", Str(sevenziptest::BuildRar5({{"game.pce", {}}}))},
      {"z.zip", Str(ziptest::ZipOf({{"readme.txt", Text("read me")}}))},
  };
  for (const auto& [name, bytes] : archives) WriteFile(w.start / name, bytes);
  const std::string noRoms = "NO NEC PC Engine - TurboGrafx-16 ROMS found in ";

  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WalkOutput(r.out), noRoms + "e5.rar\n"
                               "Unrecognized image size in empty.rar\n"
                               "Unrecognized image size in first.rar\n" +
                               noRoms + "r5.rar\n"
                               "Unrecognized image size in r5e.rar\n" +
                               noRoms + "z.zip\n");
  EXPECT_EQ(Collection(w), archives);  // nothing renamed

  RunResult quiet = w.Run({"rename", "quiet", "logmsgs"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(WalkOutput(ReadFile(w.start / "PCEMsgs.txt")), "Unrecognized image size in empty.rar\n"
                                                           "Unrecognized image size in first.rar\n"
                                                           "Unrecognized image size in r5e.rar\n" +
                                                           noRoms + "z.zip\n");
}

TEST(RarRun, ScanAndListRunsIdentifyEveryImage) {
  const Bytes a = Img(30), b = Img(31), c = Img(32), d = Img(33);
  std::vector<RarFile> solid = CompressedFiles({{"a.pce", a}, {"b.sgx", b}, {"emu.exe", Text("MZ")}, {"c.pce", c}}, true);
  RarArchive archive = ArchiveOf(solid, true);
  archive.items.insert(archive.items.begin() + 1, StoredFile("readme.txt", Text("read me")));
  for (const char* mode : {"scan", "list"}) {
    SCOPED_TRACE(mode);
    World w;
    WriteFile(w.start / "multi.rar", BuildRar(archive));
    WriteFile(w.start / "one.rar", StoredRar({{"d.pce", d}}));
    const FileMap before = Collection(w);
    RunResult r = w.Run({mode});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WalkOutput(r.out), "");
    EXPECT_EQ(Collection(w), before);
    if (std::string(mode) == "scan") {
      EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"),
                ListingLine(a, "multi") + ListingLine(b, "multi") + ListingLine(c, "multi") + ListingLine(d, "one"));
    } else {
      EXPECT_NE(r.out.find("You have 4 of 430 known"), std::string::npos) << r.out;
      std::string have = ReadFile(w.start / "PCEHave.txt");
      for (int e : {30, 31, 32, 33}) EXPECT_NE(have.find(N(e) + "\n"), std::string::npos) << N(e);
    }
  }
}

}  // namespace
