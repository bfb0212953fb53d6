// The fixdat: the rows a run finds missing, as a Logiqx DAT that the
// tool's own DAT reader loads again.
#include <gtest/gtest.h>

#include <set>

#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "support/dat_writer.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using Pairs = std::set<std::pair<uint32_t, uint64_t>>;

// What the project's reader makes of a DAT: its name and its rows' CRCs and sizes.
Pairs ReadBack(const std::string& text, std::string& name) {
  std::string data = text;
  DatContents contents;
  DatError error;
  EXPECT_TRUE(ParseDat(data, contents, error)) << error.line << ": " << error.what;
  name = contents.name;
  Pairs pairs;
  for (const CatalogueRow& row : contents.rows) pairs.insert({row.crc, row.imageSize});
  return pairs;
}

TEST(FixDat, WithoutADatTheMeasuredRowsYouLack) {
  World w;
  const int a = BuiltInMeasuredRows[0], b = BuiltInMeasuredRows[1];
  WriteFile(w.start / "a.pce", MakeCatalogueImage(a, 12288, 1));
  WriteFile(w.start / "b.pce", MakeCatalogueImage(b, 12288, 2));
  RunResult r = w.Run({"list", "fixdat"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string fixdat = ReadFile(w.start / "PCEFix.dat");
  Pairs expected;
  for (int i = 0; i < BuiltInMeasuredCount; ++i) {
    int row = BuiltInMeasuredRows[i];
    if (row != a && row != b) expected.insert({EntryCrc(row), 0});
  }
  std::string name;
  EXPECT_EQ(ReadBack(fixdat, name), expected);
  EXPECT_EQ(name, "NEC PC Engine - TurboGrafx-16 (fixdat)");
  // The tool loads it as any DAT, and finds what is missing in it.
  WriteFile(w.start / "c.pce", MakeCatalogueImage(BuiltInMeasuredRows[2], 12288, 3));
  r = w.Run({"list", "dat", "PCEFix.dat"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Loaded DAT file PCEFix.dat: " + std::to_string(BuiltInMeasuredCount - 2) +
                       " entries of NEC PC Engine - TurboGrafx-16 (fixdat)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("You have 1 of " + std::to_string(BuiltInMeasuredCount - 2) + " known"), std::string::npos) << r.out;
}

// With a DAT of each form: its header with the name marked, one game per
// missing row with the DAT's own ROM name, escaped as XML needs it.
TEST(FixDat, TheLoadedDatsHeaderAndTheRomsItLacks) {
  const Bytes found = MakeImage(12288, 1), gone = MakeImage(12288, 2);
  const std::vector<DatGame> games = {
      OneRomGame("Found Game (USA)", Crc32(found), found.size()),
      DatGame{"Alpha & Omega (USA)",
              {DatRom{"alpha <1> & more.pce", 0xdeadbeefu, 131072, ""}, DatRom{"alpha 2.pce", 0x00c0ffeeu, 0, ""}}},
      DatGame{"Gone (Japan)", {DatRom{"Gone (Japan) (Unl).pce", Crc32(gone), gone.size(), ""}}},
  };
  const std::string version = "<version>20260101</version>";
  const struct {
    const char* form;
    std::string dat;
    std::string fields;  // of the header, kept
  } forms[] = {
      {"logiqx", LogiqxDat("Test Set", games), "<description>Test Set (20260101)</description>\n\t\t" + version},
      {"clrmamepro", ClrMameProDat("Test Set", games), "<description>Test Set (20260101)</description>\n\t\t" + version},
      {"software list", SoftwareListDat("Test Set", games), "<description>Test Set</description>"},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    World w;
    WriteFile(w.start / "set.dat", f.dat);
    WriteFile(w.start / "found.pce", found);
    RunResult r = w.Run({"list", "dat", "set.dat", "fixdat"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string fixdat = ReadFile(w.start / "PCEFix.dat");
    for (const std::string& part :
         std::vector<std::string>{"<header>\n\t\t<name>Test Set (fixdat)</name>\n\t\t" + f.fields + "\n\t</header>",
                                  "<rom name=\"alpha &lt;1&gt; &amp; more.pce\" size=\"131072\" crc=\"deadbeef\"/>",
                                  "<rom name=\"Gone (Japan) (Unl).pce\" size=\"12288\" crc=\"" + Hex(Crc32(gone)) + "\"/>"})
      EXPECT_NE(fixdat.find(part), std::string::npos) << part << "\n" << fixdat;
    std::string name;
    EXPECT_EQ(ReadBack(fixdat, name), (Pairs{{0xdeadbeefu, 131072}, {0x00c0ffeeu, 0}, {Crc32(gone), gone.size()}}));
    EXPECT_EQ(name, "Test Set (fixdat)");

    WriteFile(w.start / "gone.pce", gone);
    r = w.Run({"list", "dat", "PCEFix.dat"});
    EXPECT_NE(r.out.find("Loaded DAT file PCEFix.dat: 3 entries of Test Set (fixdat)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("You have 1 of 3 known Test Set (fixdat)"), std::string::npos) << r.out;
  }
}

}  // namespace
