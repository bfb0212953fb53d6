// The help text, the banner-only option, mode conflicts and unknown options,
// as the user sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace dorvtest;

namespace {

// Runs the built tool end to end and compares its exit status, both output streams and the files
// left in the start folder with fixed text. Each test makes a World, calls Run with a command
// line, strips the two banner lines with TakeBanner and then compares what remains exactly. The
// stream matters as much as the words: the help is expected on standard error except for the
// conventional help words, and the banner changes stream with the case. HelpText and ConflictLines
// are shared by the tests and compared byte for byte, so a change to the tool's wording has to be
// made here too.
const std::string HelpText =
    "Usage: DorvPCE \t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]\n"
    "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]\n"
    "\n"
    "rename     = Rename files\n"
    "move       = Move files\n"
    "scan       = Generate listing of all files [w/dirs]\n"
    "scannew    = Generate listing of unknown files [w/dirs]\n"
    "list       = Lists files you have/need without renaming [w/dirs]\n"
    "audit      = Various reports (audit1 audit2 etc)\n"
    "inplace    = Renames files in same dir, not making 'Ren' dir\n"
    "changes    = Log rename/move operations (- reverses)\n"
    "changesnew = Log rename/move operations that change a filename\n"
    "dirs       = Rename/move to dirs using Dorvinfo.cfg info\n"
    "quiet      = Suppress most non-error messages\n"
    "sepX       = Replaces space in filenames with char X ('nosep' removes spaces)\n"
    "deep       = Adds more detail to SCAN + SCAN known files\n"
    "force63    = Force all filenames into Joliet CD format\n"
    "forcexbox  = Force all filenames into XBOX FATX format\n"
    "logmsgs    = Log all msgs to file\n"
    "oldformat  = Use old file format (Quillshell compatibility)\n"
    "dat FILE   = Identify by the DAT file FILE instead of the built-in table;\n"
    "             give it again for more DATs, or name a folder of DATs\n"
    "fix        = Write headered, bit-reversed or archived images as the row's\n"
    "             bytes; the originals go to PCEOrig\n"
    "trust      = list, scannew: take an archive's own CRCs without decoding\n"
    "report     = Also write PCEReport.csv, a row per file and archive entry\n"
    "fixdat     = Also write the ROMs you are missing as a DAT, PCEFix.dat\n"
    "preview    = Show the moves a rename or move would make; change nothing\n"
    "--help, -h = Print this help without waiting for Enter\n"
    "--version  = Print the version line\n"
    "Hit ENTER to continue \n"
    "Several output files are created (depending on selected options:)\n"
    "\n"
    "DorvPCE.db   = database of scanned ROMs\n"
    "PCEMiss      = ROMs missing (if in rename/move/list mode)\n"
    "PCEHave      = ROMS present (if in rename/move/list mode)\n"
    "PCEScan      = log of 'scan' and 'scannew'\n"
    "PCELog       = log of 'changes' and 'changesnew'\n"
    "PCEMsgs      = log of all program msgs\n"
    "Dorv_ZIP     = log of ZIP errors\n"
    "Dorv_RAR     = log of RAR errors\n"
    "PCEReport    = what happened to each file (with 'report')\n"
    "PCEFix       = the ROMs missing as a DAT (with 'fixdat')\n"
    "PCEOrig      = originals of repaired images (with 'fix')\n"
    "exit status  = 0 done, 1 part of the work failed, 2 command line not understood\n"
    "\n";

// Expected directly after HelpText on the same stream, with no separator, so the blank line that
// ends HelpText is what sets the two apart.
const std::string ConflictLines =
    "Cannot use more than one of 'scan', 'list' or 'rename'\n"
    "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";

// Removes the two banner lines from the front of text and checks their fixed
// parts: "DorvPCE: <credit> V 1.09a" and a notice line.
::testing::AssertionResult TakeBanner(std::string& text) {
  // Both line ends must be present before anything is cut; on failure the text is left as it was,
  // so the message shows the full output.
  size_t first = text.find('\n');
  if (first == std::string::npos) return ::testing::AssertionFailure() << "no banner in: " << text;
  size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return ::testing::AssertionFailure() << "one banner line in: " << text;
  std::string line = text.substr(0, first);
  const std::string tail = " V 1.09a";
  // The size test comes before compare: the prefix has 9 characters and the tail 8, so a line
  // under 17 is refused. Without it, a line shorter than the tail would make the subtraction wrap
  // and compare throw, and prefix and tail could overlap.
  if (line.rfind("DorvPCE: ", 0) != 0 || line.size() < 9 + tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return ::testing::AssertionFailure() << "banner line: " << line;
  // Cuts through the second line end, so the caller's string now starts at whatever followed the
  // banner. The notice line's words are not checked.
  text.erase(0, second + 1);
  return ::testing::AssertionSuccess();
}

TEST(Help, NoArgumentShowsBannerHelpAndWaitsForALine) {
  // The end of input, a closed input and a typed line all end the wait.
  const RunSettings settings[] = {{}, {"\n", false}, {"a long line of input text\n", false}, {"", true}};
  for (const RunSettings& s : settings) {
    World world;
    RunResult r = world.Run({}, s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, HelpText);
    EXPECT_TRUE(TakeBanner(r.out));  // on standard output; the statistics line follows
    EXPECT_TRUE(Snapshot(world.start).empty());
  }
}

// Typed in capitals here and in small letters in the conflict test below: this option is matched
// without regard to case, unlike the words that begin with dashes.
TEST(Help, BannerOnlyOptionPrintsTheBannerAndNothingElse) {
  World world;
  RunResult r = world.Run({"VERSION"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(TakeBanner(r.out));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Snapshot(world.start).empty());
}

TEST(Help, ModeConflictsShowHelpAndTheConflictLines) {
  // Each pair is a conflict by itself. In "sep_" the underscore is the replacement character, the
  // X of sepX in the help.
  const std::vector<std::vector<std::string>> conflicts = {
      {"scan", "list"}, {"move", "scan"}, {"sep_", "nosep"}, {"dirs", "inplace"},
      {"move", "inplace"}, {"movein", "rename"}};
  for (const auto& args : conflicts) {
    World world;
    // Gives a scan or a rename something to act on, so a snapshot of one file shows that the run
    // stopped before doing any work.
    WriteFile(world.start / "game.pce", MakeImage(262144));
    RunResult r = world.Run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    ASSERT_TRUE(TakeBanner(r.err)) << args[0];  // on standard error here
    EXPECT_EQ(r.err, HelpText + ConflictLines) << args[0];
    EXPECT_EQ(Snapshot(world.start).size(), 1u) << args[0];  // nothing scanned or written
  }
}

TEST(Help, BannerOnlyOptionInAConflictMovesTheBannerToStandardOutput) {
  World world;
  RunResult r = world.Run({"version", "scan"});
  // The conflict still decides the exit status; the banner-only option changes only where the
  // banner goes.
  EXPECT_EQ(r.status, 2);
  ASSERT_TRUE(TakeBanner(r.out));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, HelpText + ConflictLines);
}

TEST(Help, UnknownOptionIsReportedThenHelp) {
  // The message is what standard output must hold before the banner. The "%s%s%n" row checks that
  // an option is echoed as typed and not used as a format string, and "config" as the last word,
  // with no section name after it, counts as unknown.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"bogus"}, "\n\nOption 'bogus' is unknown\n\n"},
      {{"rename", "%s%s%n"}, "\n\nOption '%s%s%n' is unknown\n\n"},
      {{"convert"}, "Cannot convert this system to other formats\n\n\nOption 'convert' is unknown\n\n"},
      {{"config"}, "\n\nOption 'config' is unknown\n\n"},
      {{"--HELP"}, "\n\nOption '--HELP' is unknown\n\n"},  // the conventional words are taken as typed
      {{"quiet"}, ""},  // no mode: nothing of what was asked is done
  };
  for (const Case& c : cases) {
    World world;
    RunResult r = world.Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    // Tests for a prefix, which an empty message (the "quiet" row) meets at once. It must be an
    // ASSERT, since substr below throws when the output is shorter than the message.
    ASSERT_EQ(r.out.rfind(c.message, 0), 0u) << r.out;
    std::string rest = r.out.substr(c.message.size());
    EXPECT_TRUE(TakeBanner(rest)) << c.args[0];
    EXPECT_EQ(r.err, HelpText) << c.args[0];
    EXPECT_TRUE(Snapshot(world.start).empty()) << c.args[0];
  }
}

// The words every tool is expected to know: the help on standard output
// without a wait, the version line; both end the run at once, whatever
// else the command line says, and exit 0.
TEST(Help, ConventionalWordsPrintToStandardOutputAndExitZero) {
  // The first item spells out its type because the list's element type is deduced from it; the
  // bare braces after it convert to that type.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"rename", "-h"}, {"config", "x", "--help"}}) {
    World world;
    WriteFile(world.start / "game.pce", MakeImage(262144));
    RunSettings typing;
    typing.input = "not read\n";
    RunResult r = world.Run(args, typing);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    ASSERT_TRUE(TakeBanner(r.out)) << args[0];
    std::string expected = HelpText;
    // Removes the 22 characters of the prompt but not the line end after them, so an empty line is
    // expected in its place.
    expected.replace(expected.find("Hit ENTER to continue "), 22, "");
    EXPECT_EQ(r.out, expected) << args[0];
    EXPECT_EQ(Snapshot(world.start).size(), 1u) << args[0];  // nothing scanned or written
  }
  World world;
  RunResult r = world.Run({"--version"});
  EXPECT_EQ(r.status, 0);
  // One line in a form of its own, not the two-line banner, so it is compared whole without
  // TakeBanner.
  EXPECT_EQ(r.out, "DorvPCE 1.09a\n");
  EXPECT_EQ(r.err, "");
  // As the section name, the word is a name like any other.
  r = world.Run({"config", "--version", "version"});
  // Shows that "config" took "--version" as its section name and that "version" then acted as the
  // banner-only option. Had "--version" been obeyed, the output would be a single line and
  // TakeBanner would fail.
  ASSERT_TRUE(TakeBanner(r.out));
  EXPECT_EQ(r.out, "");
}

}  // namespace
