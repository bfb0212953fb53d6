// The progress line of a long scan, seen through a pseudo-terminal on
// standard error: shown once the walk has run for about a second, redrawn
// at most about ten times a second, erased at the end, never in quiet mode
// and never when standard error is not a terminal. strace slows every read
// of the collection down, so that a small collection takes a few seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

#ifndef _WIN32

constexpr int Files = 9;

// strace delaying each open and read of the collection's files by 400 ms.
std::vector<std::string> Slowly(const World& w, const std::vector<std::string>& names) {
  std::vector<std::string> cmd = {"strace", "-f", "-qq", "-o", "/dev/null"};
  for (const std::string& n : names) {
    cmd.push_back("-P");
    cmd.push_back((w.start / n).string());
  }
  cmd.push_back("-einject=openat,read,pread64:delay_exit=400000");
  return cmd;
}

struct Timed {
  RunResult r;
  double seconds = 0;
};

Timed RunTimed(const World& w, const std::vector<std::string>& args, const RunSettings& s) {
  auto start = std::chrono::steady_clock::now();
  Timed t;
  t.r = w.Run(args, s);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t;
}

// The drawn lines: every piece of standard error after a "\r" that holds
// " files", without the spaces that cover a longer line before it.
std::vector<std::string> Draws(const std::string& err) {
  std::vector<std::string> draws;
  size_t at = err.find('\r');
  while (at != std::string::npos) {
    size_t next = err.find('\r', at + 1);
    std::string piece = err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (piece.find(" files") != std::string::npos) {
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      draws.push_back(piece);
    }
    at = next;
  }
  return draws;
}

// The collection and the slowed run of a test.
struct ProgressRunState {
  World w;
  std::vector<std::string> names;
  RunSettings slow;
};

class ProgressRun : public ::testing::Test, public ProgressRunState {
 protected:
  void SetUp() override {
    if (!HaveStrace()) GTEST_SKIP() << "no strace on this machine";
    for (int i = 0; i < Files; ++i) {
      std::string name = "g" + std::to_string(i) + ".pce";
      WriteFile(w.start / name, MakeImage(12000, static_cast<uint32_t>(i)));
      names.push_back(name);
    }
    slow.wrapper = Slowly(w, names);
    // The leak checker of a sanitizer build cannot work under strace. Two
    // workers read ahead: the line still counts files done in walk order,
    // and three rounds of slowed reads keep the run long enough to show it.
    slow.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", "DORV_THREADS=2"};
  }
};

TEST_F(ProgressRun, OnATerminalItIsShownPacedAndErased) {
  slow.stderrTerminal = true;
  Timed t = RunTimed(w, {"scan"}, slow);
  ASSERT_EQ(t.r.status, 0) << t.r.err;
  std::vector<std::string> draws = Draws(t.r.err);
  ASSERT_FALSE(draws.empty()) << t.r.err;
  EXPECT_LE(draws.size(), static_cast<size_t>(t.seconds * 10) + 1) << t.seconds << " s";
  for (const std::string& d : draws) {
    EXPECT_LE(d.size(), 79u) << d;
    EXPECT_EQ(d.find(" of " + std::to_string(Files) + " files: g"), 1u) << d;  // done of total, then the file
    // In walk order: with k files done the current file is the k-th.
    EXPECT_EQ(d.substr(0, 1), d.substr(d.find(": g") + 3, 1)) << d;
  }
  // Erased at the end: the last thing on the terminal is the line blanked.
  size_t last = t.r.err.rfind('\r', t.r.err.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(t.r.err.back(), '\r');
  EXPECT_EQ(t.r.err.find_first_not_of(' ', last + 1), t.r.err.size() - 1) << t.r.err.substr(last);
  // Standard output is the same as without a terminal: the listing is whole.
  EXPECT_EQ(std::count(t.r.out.begin(), t.r.out.end(), '\r'), 0);
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt").size() > 0, true);
}

TEST_F(ProgressRun, NeverInQuietModeNorWhenStandardErrorIsNoTerminal) {
  slow.stderrTerminal = true;
  Timed quiet = RunTimed(w, {"scan", "quiet"}, slow);
  EXPECT_EQ(quiet.r.status, 0);
  EXPECT_GT(quiet.seconds, 1.5);  // long enough to have shown it
  EXPECT_EQ(quiet.r.err.find('\r'), std::string::npos) << quiet.r.err;

  slow.stderrTerminal = false;  // a pipe, as a file or a log would be
  Timed piped = RunTimed(w, {"scan"}, slow);
  EXPECT_EQ(piped.r.status, 0);
  EXPECT_GT(piped.seconds, 1.5);
  EXPECT_EQ(piped.r.err.find('\r'), std::string::npos) << piped.r.err;
  EXPECT_EQ(piped.r.err.find(" files"), std::string::npos) << piped.r.err;
}

// In an archive of many images the line counts the entries read, as they
// are read: by the walk itself, or by a worker reading it ahead while the
// walk waits for it.
void ExpectEntriesShownAsRead(ProgressRunState& p, const char* threads) {
  std::vector<std::pair<std::string, Bytes>> entries;
  // Larger than the work buffer, so that the entries are read one by one
  // (a smaller archive is read whole at once).
  for (int i = 0; i < 6; ++i) entries.push_back({"e" + std::to_string(i) + ".pce", MakeImage(600000, 50u + i)});
  WriteFile(p.w.start / "many.zip", ziptest::ZipOf(entries));
  p.slow.wrapper = Slowly(p.w, {"many.zip"});
  p.slow.stderrTerminal = true;
  p.slow.environment.back() = threads;
  Timed t = RunTimed(p.w, {"scan"}, p.slow);
  ASSERT_EQ(t.r.status, 0);
  std::vector<int> counts;
  for (const std::string& d : Draws(t.r.err)) {
    size_t at = d.find(": many.zip (");
    if (at == std::string::npos) continue;
    EXPECT_NE(d.find(" entries)"), std::string::npos) << d;
    counts.push_back(std::atoi(d.c_str() + at + 12));
  }
  // Drawn again as entries are read, not only once the archive is done.
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << t.r.err;
  EXPECT_GE(std::set<int>(counts.begin(), counts.end()).size(), 3u) << t.r.err;
}

TEST_F(ProgressRun, AnArchiveReadAtItsTurnShowsItsEntriesAsTheyAreRead) {
  ExpectEntriesShownAsRead(*this, "DORV_THREADS=1");
}

TEST_F(ProgressRun, AnArchiveReadAheadShowsItsEntriesAsTheWorkerReadsThem) {
  ExpectEntriesShownAsRead(*this, "DORV_THREADS=2");
}

// A name is shown within the line's 79 terminal columns, a wide character
// taking two, and a control character in it as "?", so that it can neither
// wrap the line nor give the terminal a command.
TEST_F(ProgressRun, NamesKeepWithinTheColumnsAndCarryNoControlCharacters) {
  const std::string katakana = "\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC";  // パワー, two columns each
  std::string wide;
  for (int i = 0; i < 16; ++i) wide += katakana;  // 96 columns
  for (const std::string& name : {wide + ".pce", std::string("h\x1B[2J\x07.pce")}) {
    WriteFile(U8(w.start.string() + "/" + name), MakeImage(12000, 77));
    names.push_back(name);
  }
  slow.wrapper = Slowly(w, names);
  slow.stderrTerminal = true;
  slow.environment.back() = "DORV_THREADS=1";  // every file drawn: each takes longer than a redraw
  Timed t = RunTimed(w, {"scan"}, slow);
  ASSERT_EQ(t.r.status, 0);
  EXPECT_EQ(t.r.err.find_first_of("\x1B\x07"), std::string::npos);
  bool wideShown = false, controlShown = false;
  for (const std::string& d : Draws(t.r.err)) {
    size_t columns = 0;
    for (size_t i = 0; i < d.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(d[i]);
      if (c >= 0xE0) columns += 2;  // (only the katakana are not ASCII)
      if (c < 0x80) ++columns;
    }
    EXPECT_LE(columns, 79u) << d;
    wideShown |= d.find(katakana) != std::string::npos;
    controlShown |= d.find(": h?[2J?.pce") != std::string::npos;
  }
  EXPECT_TRUE(wideShown) << t.r.err;
  EXPECT_TRUE(controlShown) << t.r.err;
}

#endif

}  // namespace
