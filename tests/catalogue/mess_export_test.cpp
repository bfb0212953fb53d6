// The MESS CRC file: the per-name columns and the whole export.
#include "catalogue/mess_export.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "run/options.h"

namespace {

// The options are global. Resetting them on both sides keeps messKeepNames from a test here out of
// other suites, and theirs out of this one.
class MessExportTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetOptions(); }
  void TearDown() override { ResetOptions(); }

  // Catches what the export prints and splits it at the line ends. The last line end does not
  // produce an extra empty line, so the size of the result is the true line count.
  static std::vector<std::string> ExportLines() {
    testing::internal::CaptureStdout();
    ExportMessCrcFile();
    std::istringstream in(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// One name and the three columns expected from it. With keepNames the year and the bad-dump tag
// stay in the name: the year column is then empty, but the status is still filled in.
struct ColumnsCase {
  const char* name;
  bool keepNames;
  const char* exportedName;
  const char* year;
  const char* status;
};

}  // namespace

TEST_F(MessExportTest, NamesYieldNameYearAndStatus) {
  const char* bad = "Known Bad Dump";
  // A year group or bad-dump tag is removed together with the one character before it: "Game (J)
  // [b1][b2]" loses " [b1]" and becomes "Game (J)[b2]". In "Demo (2001) (1999 Version)" the 19
  // group is tried first and is no plain year, and (2001) is not tried after it. A bad-dump tag
  // decides the status, so text in braces then stays in the name. Without such a tag the braces
  // are cut off with all that follows, even with keepNames.
  const ColumnsCase cases[] = {
      // Rows of the table.
      {"15-in-1 Mega Collection - Backtracking Ten Years (J) [b1]", false,
       "15-in-1 Mega Collection - Backtracking Ten Years (J)", "", bad},
      {"15-in-1 Mega Collection - Backtracking Ten Years (J) [b1]", true,
       "15-in-1 Mega Collection - Backtracking Ten Years (J) [b1]", "", bad},
      {"Blox Graphics Slideshow (2000) (PD)", false, "Blox Graphics Slideshow (PD)", "2000", ""},
      {"Blox Graphics Slideshow (2000) (PD)", true, "Blox Graphics Slideshow (2000) (PD)", "", ""},
      {"1941 - Counter Attack (J) (SGX) [a2][b1]", false, "1941 - Counter Attack (J) (SGX) [a2]", "",
       bad},
      {"Zipang (J)", false, "Zipang (J)", "", ""},
      {"Parallax Scroll Demo (1998-99) (PD)", false, "Parallax Scroll Demo (PD)", "1998-99", ""},
      {"Vector Cube Demo (1999 Version) (PD)", false, "Vector Cube Demo (1999 Version) (PD)", "", ""},
      // Year groups.
      {"Demo (1998) (2001) (PD)", false, "Demo (2001) (PD)", "1998", ""},
      {"Demo (2001) (1999 Version)", false, "Demo (2001) (1999 Version)", "", ""},  // no retry
      {"Demo (2003) (2002)", false, "Demo (2003)", "2002", ""},  // (2002) is looked for first
      {"(1995) Demo", false, " Demo", "1995", ""},                // a group at the start goes alone
      {"Demo-(1995)", false, "Demo", "1995", ""},                 // whatever stands in front
      {"Demo (19", false, "Demo (19", "", ""},                    // cut short: left alone
      {"Demo (1995", false, "Demo (1995", "", ""},
      // Bad-dump tags and emulation status.
      {"Game (J) [h1][b1]", false, "Game (J) [h1]", "", bad},
      {"Game [b1] (J)", false, "Game (J)", "", bad},
      {"[b1] Game", false, " Game", "", bad},
      {"Game (J) [b1][b2]", false, "Game (J)[b2]", "", bad},  // only the first tag
      {"Game (J) [b1] {Imperfect}", false, "Game (J) {Imperfect}", "", bad},
      {"Game (J) {Imperfect Sound}", false, "Game (J) ", "", "Imperfect Sound"},
      {"Game (J) {Imperfect Sound} x", true, "Game (J) ", "", "Imperfect Sound"},
      {"Demo (2000) (PD) [b1] {Slow}", true, "Demo (2000) (PD) [b1] {Slow}", "", bad},
      // Cut at "<", before anything else.
      {"Game <junk> (J) [b1]", false, "Game ", "", ""},
      {"Demo (2000) <x", false, "Demo ", "2000", ""},
      // Unterminated tags: the bad-dump tag stays, the status runs to the end.
      {"Game (J) [b1", false, "Game (J) [b1", "", bad},
      {"Game (J) {Imperfect", false, "Game (J) ", "", "Imperfect"},
      {"Game (J) {", false, "Game (J) ", "", ""},
  };
  for (const auto& c : cases) {
    MessEntryColumns columns = MessColumnsForName(c.name, c.keepNames);
    // Several names appear twice, once with each setting, so the trace gives the setting as well
    // as the name.
    SCOPED_TRACE(std::string(c.name) + (c.keepNames ? " (keep)" : ""));
    EXPECT_EQ(columns.name, c.exportedName);
    EXPECT_EQ(columns.year, c.year);
    EXPECT_EQ(columns.status, c.status);
  }
}

TEST_F(MessExportTest, ExportWritesHeaderAndTwoLinesPerEntry) {
  std::vector<std::string> lines = ExportLines();
  // Five heading lines and two per entry make 5 + 2 * 1565 = 3135. The check must stop the test
  // when it fails, as the lines below are reached by index.
  ASSERT_EQ(lines.size(), 5u + 2 * CatalogueSize);
  EXPECT_EQ(lines[0], "# This MESS CRC file was generated from Quorrel's Dorv databases (1.09a)");
  EXPECT_EQ(lines[1], "# Please keep this notice intact if editing this file");
  EXPECT_EQ(lines[2], "# crc= Game Name | Year | Manufacturer | Emulation Status");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "[tg16]");
  // Table order, plain CRC first, then the bit-reversed one.
  for (int i = 0; i < CatalogueSize; ++i) {
    ASSERT_EQ(lines[5 + 2 * i].substr(0, 10), std::string(Catalogue[i], 8) + "= ") << i;
    ASSERT_EQ(lines[6 + 2 * i].substr(0, 10), std::string(Catalogue[i] + 9, 8) + "= ") << i;
  }
  // An empty year leaves two blanks between its bars, the manufacturer column is a single blank,
  // and an empty status leaves a blank at the end of the line. All of these are part of the
  // expected text.
  EXPECT_EQ(lines[5],
            "6f26a941= 15-in-1 Mega Collection - Backtracking Ten Years (J) |  | | Known Bad Dump");
  EXPECT_EQ(lines[6],
            "a5677390= 15-in-1 Mega Collection - Backtracking Ten Years (J) |  | | Known Bad Dump");
  EXPECT_EQ(lines[5 + 2 * 1564], "67aab7a1= Zipang (J) |  | | ");
  EXPECT_EQ(lines[6 + 2 * 1564], "b1db8b69= Zipang (J) |  | | ");
  // The entry is looked up by name, so the test does not depend on its place in the table. The -1
  // remains if the name is gone, and the check after the loop stops the test before it is used as
  // an index.
  int blox = -1;
  for (int i = 0; i < CatalogueSize; ++i) {
    if (std::string(EntryName(i)) == "Blox Graphics Slideshow (2000) (PD)") blox = i;
  }
  ASSERT_GE(blox, 0);
  EXPECT_EQ(lines[5 + 2 * blox], "f9cfb685= Blox Graphics Slideshow (PD) | 2000 | | ");
  EXPECT_EQ(lines[6 + 2 * blox], "d390200f= Blox Graphics Slideshow (PD) | 2000 | | ");
}

TEST_F(MessExportTest, KeepNamesLeavesYearAndTagInTheName) {
  // The tag now stays in the name and the status column still reports the bad dump. For the dated
  // name, the year column becomes empty because the year was not taken out.
  RunOptions.messKeepNames = 1;
  std::vector<std::string> lines = ExportLines();
  ASSERT_EQ(lines.size(), 5u + 2 * CatalogueSize);
  EXPECT_EQ(lines[5],
            "6f26a941= 15-in-1 Mega Collection - Backtracking Ten Years (J) [b1] |  | | Known Bad Dump");
  bool sawBlox = false;
  for (const std::string& line : lines) {
    if (line == "f9cfb685= Blox Graphics Slideshow (2000) (PD) |  | | ") sawBlox = true;
  }
  EXPECT_TRUE(sawBlox);
}
