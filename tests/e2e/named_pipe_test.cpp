// A named pipe at each name the tool opens: the run never blocks on it, and
// the pipe counts as a file that cannot be opened, with that open's message.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <functional>

#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// ASSERT_EQ returns from this helper alone, so after a failed mkfifo the calling arrange step
// still goes on; the failure is recorded all the same. Mode 0600 lets the owner read and write, so
// permissions are not what stops an open.
void Pipe(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each row of the table stages one pipe, runs the tool and checks what it said and wrote. The
// private home folder is needed because several rows expect a log refused in the start folder to
// turn up there under the same name.
TEST(NamedPipes, APipeAtAnyNameTheToolOpensIsAFileThatCannotBeOpened) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private home folder on this machine";
  const int entry = EntryIndexByName("Zipang (J)");
  ASSERT_GE(entry, 0);
  // The lambdas below capture this image by reference, which holds because the table and the loop
  // end before it does.
  const Bytes image = MakeCatalogueImage(entry, 12288);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const World&)> arrange;
    std::function<void(const World&, const RunResult&)> check;
  } cases[] = {
      {"part of a split image", {"list"},
       [&](const World& w) {
         WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.1\n");
         // The first part is a complete catalogue image by itself, so the Have list can still name
         // it when game.2 is not joined to it.
         WriteFile(w.start / "game.1", image);
         Pipe(w.start / "game.2");
       },
       [&](const World& w, const RunResult& r) {
         EXPECT_FALSE(Has(r.out, "Multipart")) << r.out;
         EXPECT_TRUE(Has(ReadFile(w.start / "PCEHave.txt"), "Zipang (J)\n"));
       }},
      {"noscan marker", {"scand"},
       [&](const World& w) {
         fs::create_directory(w.start / "sub");
         Pipe(w.start / "sub" / "_noscan.Dorv");
         WriteFile(w.start / "sub" / "in.pce", image);
       },
       [&](const World& w, const RunResult& r) {
         EXPECT_FALSE(Has(r.out, "Skipping")) << r.out;
         // The comparison is of the whole listing: the folder was walked despite the marker's
         // name, and in.pce gave its only row.
         EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(image, "in"));
       }},
      {"sorting configuration", {"scan"}, [&](const World& w) { Pipe(w.bin / "DorvInfo.cfg"); },
       [&](const World& w, const RunResult& r) {
         EXPECT_TRUE(Has(r.out, "Cannot open " + (w.bin / "DorvInfo.cfg").string() +
                                    " (not a regular file), Using Default Settings\n"))
             << r.out;
       }},
      {"found-set file", {"list"},
       [&](const World& w) {
         Pipe(w.bin / "DorvPCE.db");
         WriteFile(w.start / "z.pce", image);
       },
       [&](const World& w, const RunResult& r) {
         EXPECT_TRUE(Has(r.out, "Unable to open DorvPCE.db\n")) << r.out;
         // The same pipe is met twice, once when the record is read and once when it is written,
         // and each has its own message.
         EXPECT_TRUE(Has(r.out, "Cannot write " + (w.bin / "DorvPCE.db").string() + ": Not a regular file\n"))
             << r.out;
         EXPECT_EQ(r.status, 1);  // the record could not be written
         EXPECT_TRUE(fs::is_fifo(w.bin / "DorvPCE.db"));  // never replaced
         EXPECT_FALSE(Exists(w.bin / "DorvPCE.db.tmp"));
         EXPECT_TRUE(Has(ReadFile(w.start / "PCEHave.txt"), "Zipang (J)\n"));
       }},
      {"Have list", {"list"},
       [&](const World& w) {
         Pipe(w.start / "PCEHave.txt");
         WriteFile(w.start / "z.pce", image);
       },
       [&](const World& w, const RunResult& r) {
         EXPECT_TRUE(Has(r.out, "Using default log: " + (w.home / "PCEHave.txt").string() + "\n")) << r.out;
         EXPECT_TRUE(Has(ReadFile(w.home / "PCEHave.txt"), "Zipang (J)\n"));
         EXPECT_TRUE(fs::is_fifo(w.start / "PCEHave.txt"));
       }},
      {"Miss list", {"list"}, [&](const World& w) { Pipe(w.start / "PCEMiss.txt"); },
       [&](const World& w, const RunResult& r) {
         EXPECT_TRUE(Has(r.out, "Using default log: " + (w.home / "PCEMiss.txt").string() + "\n")) << r.out;
         // The start folder holds no image in this case, so every one of the 427 entries is
         // missing.
         EXPECT_TRUE(Has(ReadFile(w.home / "PCEMiss.txt"), " You are missing 427 of 427 "));
       }},
      {"scan listing", {"scan"},
       [&](const World& w) {
         Pipe(w.start / "PCEScan.txt");
         WriteFile(w.start / "z.pce", image);
       },
       [&](const World& w, const RunResult& r) {
         EXPECT_TRUE(Has(r.out, "Using default log: " + (w.home / "PCEScan.txt").string() + "\n")) << r.out;
         EXPECT_EQ(ReadFile(w.home / "PCEScan.txt"), ListingLine(image, "z"));
       }},
      {"changes log", {"rename", "changes"},
       [&](const World& w) {
         Pipe(w.start / "PCELog.txt");
         WriteFile(w.start / "z.pce", image);
       },
       [&](const World& w, const RunResult& r) {
         EXPECT_TRUE(Has(r.out, "Using default log: " + (w.home / "PCELog.txt").string() + "\n")) << r.out;
         EXPECT_EQ(ReadFile(w.home / "PCELog.txt"), Native("New: \"PCERen/Zipang (J).pce\"  Old: \"z.pce\"\n"));
         // The rename itself goes ahead; only its log moves to the home folder.
         EXPECT_TRUE(Exists(w.start / "PCERen" / "Zipang (J).pce"));
       }},
      {"message log", {"scan", "logmsgs"}, [&](const World& w) { Pipe(w.start / "PCEMsgs.txt"); },
       [&](const World& w, const RunResult& r) {
         EXPECT_TRUE(Has(r.out, "Using default log: " + (w.home / "PCEMsgs.txt").string() + "\n")) << r.out;
         EXPECT_TRUE(Has(ReadFile(w.home / "PCEMsgs.txt"), "Scanning ./*"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each case keeps one case's pipe, record and logs out of the next.
    World w;
    c.arrange(w);
    RunSettings watchdog;
    // Opening a FIFO in the ordinary blocking way waits for the other end, and no process here
    // ever opens it.
    watchdog.killAfterMs = 60000;  // a run that blocks would never end
    RunResult r = w.Run(c.args, watchdog);
    // Both 0 and 1 pass here, and a failure ends the whole test, leaving the remaining cases
    // unrun.
    ASSERT_LT(r.status, 2) << r.out;  // ended by itself
    // The record could not be written; the configuration could not be used.
    if (std::string(c.name) != "found-set file" && std::string(c.name) != "sorting configuration") {
      // The two exceptions are matched by the case's name, so renaming either in the table means
      // changing the condition too. The found-set case checks for status 1 itself.
      EXPECT_EQ(r.status, 0) << r.out;
    }
    c.check(w, r);
  }
}

}  // namespace

#else

// Keeps the suite present on Windows, reported as skipped with its reason.
TEST(NamedPipes, OnlyOnPosix) { GTEST_SKIP() << "needs FIFOs, which Windows folders do not hold"; }

#endif
