// The MESS CRC file export as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/test_support.h"

using namespace dorvtest;

namespace {

// Runs the tool with its two export words and checks the text that comes out. Each test expects
// the notice about the configuration first, then this header, then the catalogue; the last one
// expects them in the message log and nothing on the console. The header is five lines, the empty
// one included, and the line counts below rely on that.
const char* Header =
    "# This MESS CRC file was generated from Quorrel's Dorv databases (1.09a)\n"
    "# Please keep this notice intact if editing this file\n"
    "# crc= Game Name | Year | Manufacturer | Emulation Status\n"
    "\n"
    "[tg16]\n";

std::string ConfigNotice(const World& w) {
  return "Cannot open " + w.bin.string() + platform::SeparatorText + "DorvInfo.cfg, Using Default Settings\n";
}

// The newline put before the text lets its first line match too, so a match is a whole line ended
// by a newline.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

// Only measured checksums leave the tool: one line per row of the built-in
// table whose crc a public list gives (427), none for a placeholder.
TEST(MessExportRun, WritesTheMeasuredCatalogueAfterTheEarlierMessagesOnly) {
  World w;
  RunResult r = w.Run({"mess_crcs"});
  EXPECT_EQ(r.status, 0);
  const std::string prologue = ConfigNotice(w) + Header;
  ASSERT_EQ(r.out.compare(0, prologue.size(), prologue), 0) << r.out.substr(0, 400);
  // No statistics line and no found-set messages in this mode.
  EXPECT_EQ(r.out.find("Stats:"), std::string::npos);
  EXPECT_EQ(r.out.find("DorvPCE.db"), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 5 + 427);
  EXPECT_TRUE(HasLine(r.out, "8c4588e2= 1941 - Counter Attack (J) (SGX) |  | | "));
  // Placeholders: a variant row, a public-domain row, a bit-reversed column.
  for (const char* crc : {"6f26a941=", "f9cfb685=", "a5677390=", "b1db8b69="})
    EXPECT_EQ(r.out.find(crc), std::string::npos) << crc;
  EXPECT_TRUE(r.out.size() > 30 &&
              r.out.compare(r.out.size() - 30, 30, "\n67aab7a1= Zipang (J) |  | | \n") == 0);
  EXPECT_TRUE(Snapshot(w.start).empty());  // no file of its own
}

TEST(MessExportRun, LongerWordKeepsWholeNames) {
  World w;
  WriteFile(w.start / "x.dat",
            "clrmamepro ( name \"Mine\" )\n"
            "game ( name \"Demo (2000) (PD) [b1]\" rom ( name \"Demo (2000) (PD) [b1].pce\" size 12288 crc 0badf00d ) )\n");
  RunResult r = w.Run({"MessCrcFull", "dat", "x.dat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(HasLine(r.out, "0badf00d= Demo (2000) (PD) [b1] |  | | Known Bad Dump")) << r.out;
  r = w.Run({"mess_crcs", "dat", "x.dat"});
  EXPECT_TRUE(HasLine(r.out, "0badf00d= Demo (PD) | 2000 | | Known Bad Dump")) << r.out;
}

TEST(MessExportRun, QuietWithLogmsgsPutsTheExportInTheMessageLog) {
  World w;
  RunResult r = w.Run({"mess_crcs", "quiet", "logmsgs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  std::string log = ReadFile(w.start / "PCEMsgs.txt");
  EXPECT_EQ(log.compare(0, ConfigNotice(w).size() + strlen(Header), ConfigNotice(w) + Header), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1 + 5 + 427);
}
