// The statistics line and the classification of names behind it.
#include "catalogue/stats.h"

#include <gtest/gtest.h>

#include <string>

#include "run/options.h"

namespace {

// The options are global, and the last test of this suite sets messExport. Left on, it would
// silence the statistics line in tests that run later.
class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetOptions(); }
  void TearDown() override { ResetOptions(); }

  // Takes a plain function without arguments, such as PrintCatalogueStats. Reading the captured
  // text also ends the capture, so each call stands alone.
  static std::string Captured(void (*print)()) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace

TEST_F(StatsTest, BuiltInCatalogueLine) {
  EXPECT_EQ(Captured(PrintCatalogueStats),
            "\nStats: 1565 entries, 7 redumps, 144 hacks/trainers, 527 bad/overdumps\n");
}

TEST_F(StatsTest, NamesAreClassifiedByCaseSensitiveTags) {
  // The four numbers are what a single name adds to each class. Tags are matched by case, which is
  // why [T+Fre] does not count as the trainer tag [t.
  struct Case {
    const char* name;
    int redumps, hacks, bad, unclassed;
  } cases[] = {
      {"Game (J) [h1][b1]", 0, 1, 1, 0},  // one entry may count in two classes
      {"Game (J) [b1][b2]", 0, 0, 1, 0},  // but only once in each
      {"Game (J) [o1]", 0, 0, 1, 0},
      {"Game (J) [t2]", 0, 1, 0, 0},
      {"Demo (PD) (MML Hack)", 0, 1, 0, 0},
      {"Game (J) [!]", 1, 0, 0, 0},
      {"Game (J) [T+Fre]", 0, 0, 0, 0},  // a translation, not a trainer
      {"Game (J) [H1][B1][O1]", 0, 0, 0, 0},
      {"Game (J) (hack)", 0, 0, 0, 0},
      {"Game (J) [a1]", 0, 0, 0, 0},
      {"Odd ZZZ_Game (J)", 0, 0, 0, 1},  // anywhere in the name
      {"zzz_Game (J)", 0, 0, 0, 0},
      {"ZZZ_Game (J) [!][h1][b1]", 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    // CountEntryName adds to the counts it is given, so each case needs its own.
    CatalogueStatsCounts counts;
    CountEntryName(c.name, counts);
    EXPECT_EQ(counts.redumps, c.redumps) << c.name;
    EXPECT_EQ(counts.hacks, c.hacks) << c.name;
    EXPECT_EQ(counts.badDumps, c.bad) << c.name;
    EXPECT_EQ(counts.unclassed, c.unclassed) << c.name;
  }
}

TEST_F(StatsTest, UnclassedEntriesAddASuffix) {
  CatalogueStatsCounts counts = CountCatalogueStats();
  EXPECT_EQ(counts.unclassed, 0);
  // One made-up name is added to the real counts. The suffix appears with 1, while the number of
  // entries stays at 1565.
  CountEntryName("ZZZ_Unknown Demo (PD)", counts);
  testing::internal::CaptureStdout();
  ReportCatalogueStats(counts);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nStats: 1565 entries (1 unclassed), 7 redumps, 144 hacks/trainers, 527 bad/overdumps\n");
}

// The export itself goes to standard output, where a statistics line would land among its rows.
TEST_F(StatsTest, NothingIsPrintedForTheMessExport) {
  RunOptions.messExport = 1;
  EXPECT_EQ(Captured(PrintCatalogueStats), "");
}
