// The audit mode as the user sees it, with DorvInfo.cfg beside the executable.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

const std::string Unmatched2 = "Unmatched listings in DorvInfo.cfg\n";
// Audit 5's report starts with this. Tests that run audits 2 and 5 together use it to tell where
// audit 2's list ends.
const std::string Heading5 = "\n Matches  Pattern\n\n";

// The message for a file that is not there, which carries no reason. A file that is there and
// cannot be read gets one in parentheses, as the folder case below expects.
std::string CannotOpen(const World& world) {
  return "Cannot open " + (world.bin / "DorvInfo.cfg").string() + ", Using Default Settings\n";
}

// The size test has to come first: with a tail longer than the text the subtraction would wrap
// around and compare would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Contains(const char* name, const char* part) { return std::strstr(name, part) != nullptr; }

TEST(AuditRun, WithoutAConfigurationFileEveryEntryIsUnmatched) {
  World world;
  RunResult r = world.Run({"audit5", "audit2", "audit1"});
  EXPECT_EQ(r.status, 0);
  // Reported at start-up and again by audit 2.
  EXPECT_EQ(r.out.rfind(CannotOpen(world), 0), 0u) << r.out;
  EXPECT_EQ(Occurrences(r.out, CannotOpen(world)), 2u);
  // The options are given as 5, 2, 1, yet the reports are expected as 1, 2, 5: the command line
  // does not set their order. With no patterns, audit 5 goes from its heading straight to the
  // total, which is the whole table.
  std::string audits = "Joliet CD filename length errors:\nNo errors found\n" + Unmatched2 +
                       CannotOpen(world) +
                       "DorvInfo.cfg not found or no entries for [PCE-TG16]\n" + Heading5 +
                       "\n1565 Unmatched Entries (use audit2 to list)\n";
  EXPECT_TRUE(EndsWith(r.out, audits)) << r.out;
}

TEST(AuditRun, AuditAloneIsTheNameLengthReport) {
  World world;
  RunResult r = world.Run({"audit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(EndsWith(r.out, "Joliet CD filename length errors:\nNo errors found\n")) << r.out;
  // Shows that the bare word does not bring audit 2 along.
  EXPECT_EQ(r.out.find(Unmatched2), std::string::npos);
}

// A file written on Windows: CR LF line ends, backslash folders.
TEST(AuditRun, WindowsConfigurationFileSortsTheCatalogue) {
  World world;
  WriteFile(world.bin / "DorvInfo.cfg",
            "# DorvSuite sorting\r\n"
            "[SNES]\r\n"
            "(E):Europe\\\r\n"
            "[PCE-TG16]\r\n"
            "EXT=.pce\r\n"
            "(U):USA\\\r\n"
            "(J):Games\\Japan;pce;N\r\n");
  RunResult r = world.Run({"audit5", "audit2"});
  EXPECT_EQ(r.status, 0);

  // The expected list and counts are worked out from the catalogue itself. Names matching only the
  // (E) of the [SNES] section have to stay in the rest, since that section is not the one in use.
  int usa = 0, japan = 0;
  std::string rest;
  for (int i = 0; i < CatalogueSize; ++i) {
    const char* name = EntryName(i);
    // (U) is tested first because its pattern stands first in the file. A name holding both tags
    // counts once, for (U), so the two counts and the unmatched rows add up to the table.
    if (Contains(name, "(U)")) {
      ++usa;
    } else if (Contains(name, "(J)")) {
      ++japan;
    } else {
      // A row with a placeholder checksum is marked as one.
      rest += std::string(name) + (EntryIsPlaceholder(i) ? "  (placeholder CRC)" : "") + "\n";
    }
  }
  int unmatched = CatalogueSize - usa - japan;
  // With nothing unmatched audit 2 would print "[None found]" instead of a list, and the text
  // expected below would be wrong.
  ASSERT_GT(unmatched, 0);
  char counts[128];
  snprintf(counts, sizeof counts, "%5d     (U)\n%5d     (J)\n\n%d Unmatched Entries (use audit2 to list)\n",
           usa, japan, unmatched);
  EXPECT_TRUE(EndsWith(r.out, Unmatched2 + rest + "\n" + Heading5 + counts)) << r.out;
  EXPECT_EQ(r.out.find("Cannot"), std::string::npos);
}

// Rows listed by an audit say which checksums are placeholders; measured
// rows stand as they are.
TEST(AuditRun, ListedRowsMarkPlaceholders) {
  World world;
  WriteFile(world.bin / "DorvInfo.cfg", "[PCE-TG16]\n(U):USA\n");
  RunResult r = world.Run({"audit2"});
  EXPECT_EQ(r.status, 0);
  // The line breaks at both ends make these whole, consecutive lines, so a mark on the measured
  // row "Zipang (J)" would fail the test.
  EXPECT_NE(r.out.find("\nZipang (J) [b1]  (placeholder CRC)\nZipang (J) [h1]  (placeholder CRC)\n"
                       "Zipang (J) [T+Eng]  (placeholder CRC)\nZipang (J)\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1941 - Counter Attack (J) (SGX)\n1941 - Counter Attack Sounds  (placeholder CRC)\n"),
            std::string::npos)
      << r.out;
}

TEST(AuditRun, TheSectionOptionChoosesTheSection) {
  World world;
  WriteFile(world.bin / "DorvInfo.cfg", "[PCE-TG16]\n(U):USA\n[Mine]\n*:All\n");
  RunResult r = world.Run({"config", "Mine", "audit2"});
  EXPECT_EQ(r.status, 0);
  // "*" matches every name. Had [PCE-TG16] been used, the names without (U) would be listed here.
  EXPECT_TRUE(EndsWith(r.out, Unmatched2 + "[None found]\n")) << r.out;
  // The section is named after the audit this time and still applies to it.
  r = world.Run({"audit2", "config", "Nope"});
  EXPECT_TRUE(EndsWith(r.out, Unmatched2 + "DorvInfo.cfg not found or no entries for [Nope]\n")) << r.out;
}

TEST(AuditRun, BracketAuditsOfTheCatalogueFindNoUnbalancedName) {
  World world;
  RunResult r = world.Run({"audit4", "audit3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("unmatched"), std::string::npos) << r.out;
  // The echoes prove that both audits ran; without them the missing "unmatched" would prove
  // nothing.
  EXPECT_NE(r.out.find("(J)\n"), std::string::npos);
  EXPECT_NE(r.out.find("[b1]\n"), std::string::npos);
  // Audit 3's echo comes before audit 4's.
  EXPECT_LT(r.out.find("(J)\n"), r.out.find("[b1]\n"));
}

TEST(AuditRun, QuietKeepsTheEchoOutOfTheMessageLog) {
  World world;
  RunResult r = world.Run({"audit3", "audit4", "quiet", "logmsgs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("(J)"), std::string::npos) << r.out;
  std::string log = ReadFile(world.start / "PCEMsgs.txt");
  EXPECT_EQ(log.find("(J)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[b1]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("unmatched"), std::string::npos) << log;
}

TEST(AuditRun, BadConfigurationFilesLeaveTheRunGoingOn) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage += static_cast<char>(rng() % 256);
  const std::string notFound = "DorvInfo.cfg not found or no entries for [PCE-TG16]\n";
  struct Case {
    const char* what;
    std::string text;
    std::string verdict;  // what audit 2 ends with
  } cases[] = {
      {"binary garbage", garbage, notFound},
      {"empty file", "", notFound},
      {"one huge line", "[PCE-TG16]\n" + std::string(1 << 20, 'a'), notFound},
      {"heading without its bracket", "[PCE-TG16\n(J):Japan\n", notFound},
      {"patterns full of stars", "[PCE-TG16]\n****\n***:x\n**:y\n*****:All\n*:All\n", "[None found]\n"},
      {"a folder", "", notFound},
  };
  for (const auto& c : cases) {
    // A new World for each case keeps one case's file out of the next, and leaves the name free
    // for the folder.
    World world;
    if (std::string(c.what) == "a folder") {
      fs::create_directory(world.bin / "DorvInfo.cfg");
    } else {
      WriteFile(world.bin / "DorvInfo.cfg", c.text);
    }
    RunResult r = world.Run({"audit2", "audit5"});
    const bool folder = std::string(c.what) == "a folder";
    EXPECT_EQ(r.status, folder ? 1 : 0) << c.what;  // a file there that cannot be read
    // The last heading is taken, so everything before it is the output up to the end of audit 2.
    size_t audit5 = r.out.rfind(Heading5);
    // This must stop the test: with npos the substr below would return the whole output, and the
    // verdict would be compared with the end of audit 5.
    ASSERT_NE(audit5, std::string::npos) << c.what;
    EXPECT_TRUE(EndsWith(r.out.substr(0, audit5), c.verdict)) << c.what << ": " << r.out;
    if (folder) {
      const std::string why =
          "Cannot open " + (world.bin / "DorvInfo.cfg").string() + " (Is a directory), Using Default Settings\n";
      EXPECT_EQ(Occurrences(r.out, why), 2u) << r.out;
    }
  }
}

}  // namespace
