// Names outside ASCII, as this system's games often have (Japanese,
// accented Latin): found by the walk, read, printed, listed and moved under
// the same bytes on every system. On Windows they are UTF-8 in every call
// (the process code page), as on Linux.
#include <gtest/gtest.h>

#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using FileMap = std::map<std::string, std::string>;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string N(int entry) { return EntryName(entry); }
std::vector<std::string> Names(const FileMap& files) {
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  return names;
}

const std::string Racing = "\xe3\x83\xac\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xb3\xe3\x82\xb0\xe9\xad\x82";  // レーシング魂
const std::string Cafe = "Caf\xc3\xa9 \xc3\x9c";                                                       // Café Ü
const std::string Games = "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";                                      // ゲーム
const std::string Soft = "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88";                                       // ソフト
const std::string Inside = "\xe4\xb8\xad\xe8\xba\xab";                                                 // 中身

TEST(UnicodeNames, ScanRenameAndTheirListsKeepEveryName) {
  World w;
  const Bytes racing = MakeCatalogueImage(50, 12288, 1), unknown = MakeImage(12288, 2),
              deep = MakeCatalogueImage(51, 12300, 3), zipped = MakeCatalogueImage(52, 12288, 4),
              notImage = MakeNonImage(12288, 5);
  fs::create_directories(w.start / U8(Games));
  WriteFile(w.start / U8(Racing + ".pce"), racing);
  WriteFile(w.start / U8(Cafe + ".pce"), unknown);
  WriteFile(w.start / U8(Games + "/" + Cafe + ".sgx"), deep);
  WriteFile(w.start / U8(Games + "/" + Racing + " 2.pce"), notImage);
  WriteFile(w.start / U8(Soft + ".zip"), ziptest::ZipOf({{Inside + ".pce", zipped}}));
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\n*:Japan\\\n");

  RunResult scan = w.Run({"scand"});
  EXPECT_EQ(scan.status, 0);
  // Name order, a folder where its name falls, a file in it named from the
  // start folder; an archive listed by its own name.
  EXPECT_EQ(WalkOutput(scan.out), Native("Scanning ./" + Games + "/*.pce.sgx.tgx.csc\n") +
                                      "NOT in NEC PC Engine - TurboGrafx-16 Format --> " + Native(Games + "/") + Racing +
                                      " 2.pce\n");
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(unknown, Cafe) + ListingLine(deep, Cafe) +
                                                   ListingLine(zipped, Soft) + ListingLine(racing, Racing));

  RunResult rename = w.Run({"rename", "dirs", "changes"});
  EXPECT_EQ(rename.status, 0);
  const std::string log = "New: \"" + NativeInRow("PCERen/Japan/" + N(52)) + ".zip\"  Old: \"" + Soft +
                          ".zip\"\nNew: \"" + NativeInRow("PCERen/Japan/" + N(50)) + ".pce\"  Old: \"" + Racing +
                          ".pce\"\n";
  EXPECT_EQ(WalkOutput(rename.out), Native("Creating Japan/                     \n") + log);
  EXPECT_EQ(ReadFile(w.start / "PCELog.txt"), log);
  EXPECT_NE(ReadFile(w.start / "PCEMiss.txt").find(N(51) + "\n"), std::string::npos);  // the subfolder is not walked
  const std::string folder = "Japan/";
  const FileMap expected = {{Cafe + ".pce", Str(unknown)},
                            {Games + "/" + Cafe + ".sgx", Str(deep)},
                            {Games + "/" + Racing + " 2.pce", Str(notImage)},
                            {"PCERen/" + folder + N(50) + ".pce", Str(racing)},
                            {"PCERen/" + folder + N(52) + ".zip", Str(ziptest::ZipOf({{Inside + ".pce", zipped}}))}};
  const FileMap got = Collection(w);
  EXPECT_EQ(Names(got), Names(expected));
  EXPECT_TRUE(got == expected) << "a file's content changed";
}

}  // namespace
