// The order of a run as a user sees it: which stream gets what, the message
// log, the fallback folder for output files, and which runs write the lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

using namespace dorvtest;

namespace {

// The text with "\n" line ends made "\r\n", as the C library's text mode
// writes it on Windows.
[[maybe_unused]] std::string WindowsLines(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string Prologue(const World& w) {
  return "Cannot open " + w.bin.string() + platform::SeparatorText + "DorvInfo.cfg, Using Default Settings\n"
         "Unable to open DorvPCE.db\n"
         "\nStats: 1565 entries, 7 redumps, 144 hacks/trainers, 527 bad/overdumps\n";
}

TEST(RunDriver, WorkingRunPrintsBannerAndBoxOnStandardError) {
  World w;
  RunSettings doubleClicked;
  doubleClicked.ownConsole = true;
  RunResult r = w.Run({"scan"}, doubleClicked);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Prologue(w) + Native("Scanning ./*.pce.sgx.tgx.csc\n"));
#ifdef _WIN32
  // Windows: the box is a window, which the run waits for.
  EXPECT_EQ(r.box.rfind("DorvSuite Info\nDorvPCE (V1.09a)\n", 0), 0u) << r.box;
  EXPECT_EQ(r.err.find("DorvSuite Info"), std::string::npos) << r.err;
#else
  EXPECT_NE(r.err.find("DorvSuite Info\nDorvPCE (V1.09a)\n"), std::string::npos) << r.err;
#endif
  size_t banner = r.err.find("DorvPCE: ");
  ASSERT_NE(banner, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" V 1.09a\n", banner), std::string::npos);
}

#ifdef _WIN32
// Nobody closes the box: the run has done its work and still waits.
TEST(RunDriver, TheRunWaitsUntilTheBoxIsClosed) {
  World w;
  Bytes image = MakeImage(12000, 1);
  WriteFile(w.start / "a.pce", image);
  RunSettings nobody;
  nobody.ownConsole = true;  // double-clicked
  nobody.leaveInfoBoxOpen = true;
  nobody.killAfterMs = 3000;
  RunResult r = w.Run({"scan"}, nobody);
  EXPECT_EQ(r.status, 128 + 9);  // ended by the test
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(image, "a"));  // closed before the wait
}

// Started from cmd or a batch file, the tool shares the caller's console:
// no box, and the run ends when its work is done. (A box would be seen and
// pressed by the test support, and so show in `box`.)
TEST(RunDriver, NoBoxWhenTheConsoleIsShared) {
  World w;
  Bytes image = MakeImage(12000, 1);
  WriteFile(w.start / "a.pce", image);
  WriteFile(w.root / "run.bat", "@%*\r\n");
  const std::vector<std::string> callers[] = {{"cmd", "/c"}, {"cmd", "/c", (w.root / "run.bat").string()}};
  for (const auto& caller : callers) {
    fs::remove(w.start / "PCEScan.txt");
    RunSettings fromAConsole;
    fromAConsole.ownConsole = true;  // the caller's, shared with the tool
    fromAConsole.wrapper = caller;
    fromAConsole.killAfterMs = 20000;
    RunResult r = w.Run({"scan"}, fromAConsole);
    EXPECT_EQ(r.status, 0) << caller.back();
    EXPECT_EQ(r.box, "") << caller.back();
    EXPECT_EQ(r.out, Prologue(w) + Native("Scanning ./*.pce.sgx.tgx.csc\n")) << caller.back();
    EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(image, "a")) << caller.back();
  }
}
#endif

TEST(RunDriver, QuietWithLogmsgsSendsEveryMessageToTheLogOnly) {
  World w;
  WriteFile(w.start / "odd.pce", MakeNonImage(20000));
  RunResult r = w.Run({"scan", "quiet", "logmsgs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(w.start / "PCEMsgs.txt"),
            Prologue(w) + Native("Scanning ./*.pce.sgx.tgx.csc\n") +
                          "NOT in NEC PC Engine - TurboGrafx-16 Format --> odd.pce\n");
#ifdef _WIN32
  // Text files and the console take Windows line ends.
  EXPECT_EQ(ReadBytes(w.start / "PCEMsgs.txt"), WindowsLines(ReadFile(w.start / "PCEMsgs.txt")));
  RunResult shown = w.Run({"scan"});
  EXPECT_EQ(shown.rawOut, WindowsLines(shown.out));
#endif
}

TEST(RunDriver, OutputFilesFallBackToTheHomeFolder) {
  World w;
#ifdef _WIN32
  const fs::path fallback = fs::path(getenv("USERPROFILE")) / "PCEScan.txt";  // Windows: the user's profile folder
  fs::remove(fallback);
#else
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private home folder on this machine";
  const fs::path fallback = w.home / "PCEScan.txt";
#endif
  fs::create_directory(w.start / "PCEScan.txt");  // the listing cannot be created here
  WriteFile(w.start / "a.pce", MakeImage(20000, 1));
  WriteFile(w.start / "b.pce", MakeImage(20000, 2));
  RunResult r = w.Run({"scan"});
  std::string notice = "Using default log: " + fallback.string() + "\n";
  EXPECT_EQ(r.out, Prologue(w) + Native("Scanning ./*.pce.sgx.tgx.csc\n") + notice);
  std::string listing = ReadFile(fallback);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2) << listing;
#ifdef _WIN32
  fs::remove(fallback);
#endif
}

// The home folder is $HOME, which the user sets, before the password
// database, which for a service user often names a folder that is not there;
// a file that neither place takes is named, and the run fails in part.
TEST(RunDriver, TheFallbackFolderIsHomeFirstAndWhatNoPlaceTakesIsNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows fallback is %USERPROFILE%";
#else
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private password database on this machine";
  World w;
  WriteFile(w.root / "passwd", "root:x:0:0:root:/nonexistent:/bin/sh\n");
  fs::create_directory(w.start / "PCEScan.txt");  // the listing cannot be created here
  WriteFile(w.start / "a.pce", MakeImage(20000, 1));
  RunResult r = w.Run({"scan"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WalkOutput(r.out), "Using default log: " + (w.home / "PCEScan.txt").string() + "\n");
  EXPECT_EQ(ReadFile(w.home / "PCEScan.txt"), ListingLine(MakeImage(20000, 1), "a"));

  fs::remove(w.home / "PCEScan.txt");
  fs::create_directory(w.home / "PCEScan.txt");  // nor in the home folder
  WriteFile(w.start / "b.pce", MakeImage(20000, 2));
  r = w.Run({"scan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WalkOutput(r.out), "Cannot write " + (w.start / "PCEScan.txt").string() + ": " + FolderAsFileReason() + "\n");
#endif
}

TEST(RunDriver, OnlyRenameMoveAndListRunsWriteTheLists) {
  struct Case {
    std::vector<std::string> args;
    bool lists;
  } cases[] = {{{"scan"}, false}, {{"scannew"}, false}, {{"list"}, true}, {{"rename"}, true}};
  for (const auto& c : cases) {
    World w;
    WriteFile(w.start / "odd.pce", MakeNonImage(20000));
    w.Run(c.args);
    EXPECT_EQ(Exists(w.start / "PCEMiss.txt"), c.lists) << c.args[0];
    EXPECT_FALSE(Exists(w.start / "PCEHave.txt")) << c.args[0];  // nothing found
    EXPECT_FALSE(Exists(w.bin / "DorvPCE.db")) << c.args[0];
    EXPECT_TRUE(Exists(w.start / "odd.pce")) << c.args[0];
  }
}

TEST(RunDriver, AnExecutableFolderThatCannotBeWrittenLosesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a folder without POSIX write rights and a root without its bypass";
#else
  World w;
  int entry = EntryIndexByName("Zipang (J)");
  ASSERT_GE(entry, 0);
  WriteFile(w.start / "zipang.pce", MakeCatalogueImage(entry));
  WriteFile(w.bin / "DorvPCE.db", std::string("DORV\0\0\0\6", 8));
  fs::permissions(w.bin, fs::perms::owner_read | fs::perms::owner_exec);
  RunSettings noBypass;
  noBypass.withoutRootBypass = true;
  noBypass.singleRun = true;  // the journal named is the run's own, by its process number
  RunResult r = w.Run({"rename"}, noBypass);
  fs::permissions(w.bin, fs::perms::owner_all);
  // The record beside the executable is the one, and neither it nor the
  // journal could be written: the run says so and fails in part. Moved into
  // PCERen/, the image would be known only to the Have list, which the old
  // record outweighs at the next start: it stays where it was.
  EXPECT_EQ(r.status, 1);
  const std::string denied = ": Permission denied\n";
  const std::string journal = "Cannot write " + (w.bin / "DorvPCE.db.").string();
  size_t at = r.out.find(journal);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".jnl" + denied + "zipang.pce left where it is: its find cannot be recorded\n", at),
            r.out.find('\n', at) - 4 - denied.size() + 1)
      << r.out;
  EXPECT_NE(r.out.find("Cannot write " + (w.bin / "DorvPCE.db").string() + denied), std::string::npos) << r.out;
  const Bytes image = MakeCatalogueImage(entry);
  EXPECT_EQ(Collection(w), (std::map<std::string, std::string>{{"zipang.pce", std::string(image.begin(), image.end())}}));
  EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find("Zipang (J)\n"), std::string::npos);
  // The found-set file could not be replaced: it is as it was, and no
  // temporary file is left beside it.
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), std::string("DORV\0\0\0\6", 8));
  EXPECT_EQ(Snapshot(w.bin).size(), 2u);  // DorvPCE and DorvPCE.db

  // Once the folder can be written, the next run finds the image again.
  r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists(w.start / "PCERen" / "Zipang (J).pce"));
  const uint32_t crc = EntryCrc(entry);
  const char record[] = {'D', 'O', 'R', 'V', 0, 0, 0, 6, static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                         static_cast<char>(crc >> 8), static_cast<char>(crc)};
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), std::string(record, sizeof record));
#endif
}

// "DorvPCE rename | head -1": once the reader is gone, writing to the console
// fails, and the run still handles every file and writes its lists.
TEST(RunDriver, AClosedOutputPipeDoesNotEndTheRun) {
  World w;
  // Enough refusals first that the console output passes the stream's
  // buffer long before the images come.
  char name[32];
  for (int i = 0; i < 150; ++i) {
    snprintf(name, sizeof name, "a%03d.pce", i);
    WriteFile(w.start / name, MakeNonImage(12000, static_cast<uint32_t>(i)));
  }
  int entry = EntryIndexByName("Zipang (J)");
  ASSERT_GE(entry, 0);
  WriteFile(w.start / "zipang.pce", MakeCatalogueImage(entry));
  RunSettings closed;
  closed.closedOutput = true;
  RunResult r = w.Run({"rename"}, closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists(w.start / "PCERen" / "Zipang (J).pce"));
  EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find("Zipang (J)\n"), std::string::npos);
  EXPECT_TRUE(Exists(w.start / "PCEMiss.txt"));
  EXPECT_TRUE(Exists(w.bin / "DorvPCE.db"));
}

// Output files never go to the root folder: not when the start folder was
// removed under the shell (they go to the home folder, with the notice), and
// not on the help path, where the start folder is read before anything is
// written.
TEST(RunDriver, OutputFilesNeverGoToTheRootFolder) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private home folder on this machine";
  const fs::path inRoot = "/PCEMsgs.txt";
  ASSERT_FALSE(Exists(inRoot)) << "a file of that name is already there";
  World w;
  fs::create_directory(w.start / "gone");
  RunSettings removed;
  removed.removeFolder = true;
  RunResult r = w.RunIn(w.start / "gone", {"scan", "logmsgs"}, removed);
  bool wroteRoot = Exists(inRoot);
  if (wroteRoot) fs::remove(inRoot);
  EXPECT_FALSE(wroteRoot);
  EXPECT_EQ(r.status, 0);
  const std::string notice = "Using default log: " + (w.home / "PCEMsgs.txt").string() + "\n";
  EXPECT_EQ(r.out.find(notice), 0u) << r.out;
  EXPECT_EQ(ReadFile(w.home / "PCEMsgs.txt"), r.out.substr(notice.size()));

  RunResult help = w.Run({"logmsgs", "bogus"});
  wroteRoot = Exists(inRoot);
  if (wroteRoot) fs::remove(inRoot);
  EXPECT_FALSE(wroteRoot);
  EXPECT_EQ(help.status, 2);
  EXPECT_EQ(ReadFile(w.start / "PCEMsgs.txt").find("\n\nOption 'bogus' is unknown\n\n"), 0u);
}

}  // namespace
