// ZIP and gzip containers as a user sees them: the one-image rule of the
// rename modes, archives moved whole under their archive extension, the
// ZIP error log, and list and scan runs that identify every image inside.
#include <gtest/gtest.h>

#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace ziptest;

namespace {

using FileMap = std::map<std::string, std::string>;

std::string N(int entry) { return EntryName(entry); }
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
// The seed goes into the length as well as the content, so Img(20) is 16391 bytes and Img(20, 8)
// is 16392: two different files made for the same catalogue entry.
Bytes Img(int entry, uint32_t seed = 7) { return MakeCatalogueImage(entry, 16384 + seed, seed); }

// The collection without the ZIP error log, which these runs write into the
// start folder beside the reports.
FileMap CollectionWithoutZipLog(const World& w) {
  FileMap files = Collection(w);
  // Erasing an absent key does nothing, so this also works on a folder where no run has written
  // the log yet.
  files.erase("Dorv_ZIP.txt");
  return files;
}

TEST(ZipRun, RenameMovesArchivesWithExactlyOneImage) {
  World w;
  ZipFile broken("game.pce", Img(23));
  // Only the stored stream is replaced, so the archive still names a game.pce entry and the
  // failure comes when that entry is inflated.
  broken.payload = BrokenStream();
  ZipPlan brokenPlan;
  brokenPlan.files = {broken};
  // The map sorts by bytes and puts GAME.ZIP first, but the walk ignores letter case and reaches
  // a1.zip before it. That is why a1.zip gets the name of entry 20 and GAME.ZIP becomes the
  // duplicate.
  const FileMap archives = {
      {"a1.zip", Str(ZipOf({{"game.pce", Img(20)}, {"readme.txt", Text("read me")}}))},
      {"b2.zip", Str(ZipOf({{"a.pce", Img(21)}, {"b.pce", Img(22)}}))},
      {"bad.zip", Str(BuildZip(brokenPlan))},
      {"c3.zip", Str(ZipOf({{"game.pce", Img(24)}, {"emu.exe", Text("MZ emulator")}}))},
      {"d4.zip", Str(ZipOf({{"emu.exe", Text("MZ emulator")}}))},
      {"e5.zip", Str(ZipOf({{"readme.txt", Text("read me")}}))},
      {"f6.Gz", Str(Gzip(Img(25)))},
      {"GAME.ZIP", Str(ZipOf({{"Game.PCE", Img(20, 8)}}))},
  };
  for (const auto& [name, bytes] : archives) WriteFile(w.start / name, bytes);

  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  // The messages come in walk order. The moves of a1.zip and f6.Gz print nothing, and neither does
  // d4.zip, which has an emulator but no image; c3.zip is refused although it holds exactly one
  // image.
  EXPECT_EQ(WalkOutput(r.out), "Multiple ROMS found in b2.zip ... skipping\n"
                               "Error in zipfile bad.zip\n"
                               "The zipfile seems to be corrupt, please check it\n"
                               "Error reading bad.zip ... skipping\n"
                               "Please don't rename emulator distros ... skipping c3.zip\n"
                               "NO NEC PC Engine - TurboGrafx-16 ROMS found in e5.zip\n" +
                               Native("File PCERen/") + N(20) + ".zip already exists (Original: GAME.ZIP)\n");
  FileMap expected = archives;
  expected.erase("a1.zip");
  expected.erase("f6.Gz");
  expected.erase("GAME.ZIP");
  expected["PCERen/" + N(20) + ".zip"] = archives.at("a1.zip");
  // The gzip file gets .pce.gz in lower case, while the duplicate below keeps its .ZIP as it was.
  expected["PCERen/" + N(25) + ".pce.gz"] = archives.at("f6.Gz");
  expected["PCEDupes/" + N(20) + ".ZIP"] = archives.at("GAME.ZIP");
  // Comparing whole maps checks contents too, and that every skipped archive is still under its
  // old name.
  EXPECT_EQ(CollectionWithoutZipLog(w), expected);
  EXPECT_EQ(ReadFile(w.start / "Dorv_ZIP.txt"), "Error in zipfile bad.zip: Inflating compressed data\n");
}

TEST(ZipRun, ScanAndListRunsIdentifyEveryImageInAnArchive) {
  const Bytes a = Img(30), b = Img(31), c = Img(32);
  ZipPlan plan;
  plan.files = {ZipFile("a.pce", a), ZipFile("b.sgx", b, 0), ZipFile("emu.exe", Text("MZ")),
                ZipFile("readme.txt", Text("read me"))};
  // Each mode gets its own World, so the reports of one run cannot satisfy the checks of the
  // other.
  for (const char* mode : {"scan", "list"}) {
    SCOPED_TRACE(mode);
    World w;
    WriteFile(w.start / "multi.zip", BuildZip(plan));
    WriteFile(w.start / "one.gz", Gzip(c));
    const FileMap before = CollectionWithoutZipLog(w);
    RunResult r = w.Run({mode});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WalkOutput(r.out), "");
    EXPECT_EQ(CollectionWithoutZipLog(w), before);
    if (std::string(mode) == "scan") {
      // Both images of multi.zip are listed under the archive's name, not their own. Neither the
      // second image nor emu.exe stops a scan, as they would a rename.
      EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"),
                ListingLine(a, "multi") + ListingLine(b, "multi") + ListingLine(c, "one"));
    } else {
      // Two images in multi.zip and one in one.gz make the 3.
      EXPECT_NE(r.out.find("You have 3 of 429 known"), std::string::npos) << r.out;
      std::string have = ReadFile(w.start / "PCEHave.txt");
      for (int e : {30, 31, 32}) EXPECT_NE(have.find(N(e) + "\n"), std::string::npos) << N(e);
    }
  }
}

}  // namespace
