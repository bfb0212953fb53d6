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

}  // namespace
