// Files read ahead by worker threads give what a walk with one thread
// gives: over a large mixed collection with random damage, in every mode,
// the console, the exit status and every file, folder and link of the
// world are the same byte for byte with four threads as with one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "archive/rar_fixtures.h"
#include "archive/zip_writer.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace rartest;
using namespace sevenziptest;
using namespace ziptest;

namespace {

#ifndef _WIN32
// (On Windows every run of the tests reads ahead with the default count;
// the same-output check holds its results against the Linux build's.)

// DORV_STRESS_FILES makes the collection smaller where each run is slow
// (the ThreadSanitizer build).
int Files() {
  const char* setting = std::getenv("DORV_STRESS_FILES");
  int n = setting ? std::atoi(setting) : 0;
  return n > 0 ? n : 2000;
}

// Damage of a kind chosen by the generator: a flipped byte, a cut, a run
// of zeros; three files in four stay whole.
Bytes Damaged(Bytes data, std::mt19937& random) {
  if (data.empty() || random() % 4 != 0) return data;
  size_t at = random() % data.size();
  switch (random() % 3) {
    case 0:
      data[at] ^= static_cast<uint8_t>(1 + random() % 255);
      break;
    case 1:
      data.resize(at);
      break;
    default:
      for (size_t i = at; i < data.size() && i < at + 64; ++i) data[i] = 0;
      break;
  }
  return data;
}

// A known image (the catalogue's entries come again and again, so that
// duplicates, numbered names and the first identified of an entry all
// occur), an unknown one, or bytes that are no image.
Bytes SomeImage(std::mt19937& random) {
  size_t size = 12000 + random() % 9000;
  switch (random() % 4) {
    case 0:
    case 1:
      return MakeCatalogueImage(static_cast<int>(random() % 40), size, static_cast<uint32_t>(random() % 3));
    case 2:
      return MakeImage(size, static_cast<uint32_t>(random()));
    default:
      return MakeNonImage(size, static_cast<uint32_t>(random()));
  }
}

// The collection: plain images (some outside the size window), ZIP and
// gzip files, RAR archives (stored, compressed, solid, with a program
// file), RAR 5 and 7z archives, a few in subfolders and a split image, each
// damaged at random.
void MakeCollection(const World& w, uint32_t seed, int files = Files()) {
  std::mt19937 random(seed);
  std::vector<Bytes> sevenZips;
  if (Have7zz()) {
    sevenZips.push_back(Make7z({{"a.pce", SomeImage(random)}}));
    sevenZips.push_back(Make7z({{"a.pce", SomeImage(random)}, {"b.pce", SomeImage(random)}}, {"-ms=on"}));
    sevenZips.push_back(Make7z({{"c.pce", MakeCatalogueImage(3, 16384, 1)}}));
  }
  fs::create_directories(w.start / "sub" / "deeper");
  for (int i = 0; i < files; ++i) {
    std::string stem = "f" + std::to_string(i);
    fs::path folder = i % 10 == 7 ? w.start / "sub" : i % 50 == 9 ? w.start / "sub" / "deeper" : w.start;
    Bytes data;
    std::string name;
    switch (random() % 12) {
      case 0:
      case 1:
      case 2:
        name = stem + ".pce";
        data = SomeImage(random);
        break;
      case 3:
        name = stem + ".sgx";
        data = MakeImage(random() % 2 ? 11999 : 3146753, static_cast<uint32_t>(i));
        break;
      case 4:
        name = stem + ".zip";
        data = ZipOf({{"game.pce", SomeImage(random)}});
        break;
      case 5:
        name = stem + ".zip";
        data = ZipOf({{"a.pce", SomeImage(random)}, {random() % 2 ? "b.pce" : "emu.exe", SomeImage(random)}});
        break;
      case 6:
        name = stem + ".gz";
        data = Gzip(SomeImage(random));
        break;
      case 7:
        name = stem + ".rar";
        data = StoredRar({{"game.pce", SomeImage(random)}});
        break;
      case 8:
        name = stem + ".rar";
        data = CompressedRar({{"a.pce", SomeImage(random)}, {"b.pce", SomeImage(random)}}, random() % 2 == 0);
        break;
      case 9:
        name = stem + ".rar";
        data = BuildRar5({{"game.pce", SomeImage(random)}});
        break;
      case 10:
        if (sevenZips.empty()) continue;
        name = stem + ".7z";
        data = sevenZips[random() % sevenZips.size()];
        break;
      default:
        name = stem + ".txt";
        data = Text("not an image");
        break;
    }
    WriteFile(folder / name, Damaged(data, random));
  }
  // Names a split image's join starts from: not images under the default
  // extensions, so no join is written, but a scan takes them at their turn
  // with nothing in flight.
  Bytes whole = MakeImage(24000, 5);
  WriteFile(w.start / "split.1.078", Bytes(whole.begin(), whole.begin() + 12000));
  WriteFile(w.start / "split.2.078", Bytes(whole.begin() + 12000, whole.end()));
}

TEST(ReadAhead, TwoThousandMixedFilesWithRandomDamageGiveWhatOneThreadGives) {
  struct Mode {
    std::vector<std::string> args;
  };
  const std::vector<Mode> modes = {
      {{"scan"}},    {{"scand", "deep"}}, {{"scannew"}},        {{"listd"}},
      {{"rename"}},  {{"inplace"}},       {{"move", "changes"}}, {{"movein"}},
  };
  for (const Mode& mode : modes) {
    World w;
    MakeCollection(w, 20);
    RunResult r = RunComparingThreads(w, w.start, mode.args, 4);
    EXPECT_NE(r.out.find("Scanning ./*"), std::string::npos) << mode.args[0];
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "mode " << mode.args[0];
      break;
    }
  }
}

// The default thread count (the machine's cores) over archives of every
// kind, each once whole and once damaged, in a scan and a rename.
TEST(ReadAhead, TheDefaultThreadCountGivesWhatOneThreadGives) {
  for (const char* mode : {"scan", "rename"}) {
    World w;
    MakeCollection(w, 7);
    unsigned cores = std::thread::hardware_concurrency();
    RunComparingThreads(w, w.start, {mode}, cores > 1 ? static_cast<int>(cores < 8 ? cores : 8) : 2);
  }
}

// Files queued before a subfolder are read and applied (moved, in movein)
// in their own folder: the walk takes them all before it enters the
// subfolder, whose files come after them.
TEST(ReadAhead, FilesBeforeASubfolderAreDoneInTheirOwnFolder) {
  for (const char* mode : {"scand", "movein"}) {
    SCOPED_TRACE(mode);
    World w;
    for (int i = 0; i < 50; ++i)
      WriteFile(w.start / ("f" + std::to_string(10 + i) + ".pce"), MakeImage(16384, static_cast<uint32_t>(i)));
    fs::create_directories(w.start / "sub");
    WriteFile(w.start / "sub" / "g.pce", MakeImage(16384, 99));
    RunResult r = RunComparingThreads(w, w.start, {mode}, 4);
    EXPECT_EQ(r.out.find("Cannot open f"), std::string::npos) << r.out;
  }
}

// A split image among files read ahead: the walk joins it at its turn, so
// the join's lines, the joined file and the listing are the same as with
// one thread.
TEST(ReadAhead, ASplitImageAmongFilesReadAheadIsJoinedAsWithOneThread) {
  World w;
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.1\n");
  for (int i = 0; i < 40; ++i) {
    WriteFile(w.start / ("a" + std::to_string(i) + ".pce"), MakeImage(12000, static_cast<uint32_t>(i)));
    WriteFile(w.start / ("z" + std::to_string(i) + ".pce"), MakeImage(12000, static_cast<uint32_t>(100 + i)));
  }
  WriteFile(w.start / "game.1", MakeImage(16384, 1));
  WriteFile(w.start / "game.2", MakeNonImage(4096, 2));
  RunResult r = RunComparingThreads(w, w.start, {"scan"}, 4);
  EXPECT_NE(r.out.find("Scanning Multipart file game.2\nlen: 4096\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(w.start / "game.smd"));
}

// Under a limit on memory or on open files, each run as prlimit sets it:
// the threaded run reads with as many workers as the limit leaves room for
// (saying so when that is fewer), hands back what a worker cannot read and
// gives what one thread gives under the same limit. (The sanitizers
// reserve terabytes of address space: no memory limit there.)
TEST(ReadAhead, UnderMemoryAndOpenFileLimitsGivesWhatOneThreadGives) {
  struct Limit {
    std::string option;
    bool fewer;  // fewer threads than asked for
  };
  std::vector<Limit> limits = {{"--nofile=12", true}, {"--nofile=48", true}, {"--nofile=200", false}};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  for (int mib : {100, 160, 300}) limits.push_back({"--as=" + std::to_string(mib << 20), mib < 300});
#endif
  const std::vector<std::string> modes[] = {{"scan"}, {"rename"}};
  for (const Limit& limit : limits) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(limit.option + " " + mode[0]);
      World w;
      MakeCollection(w, 3, 200);
      RunSettings s;
      s.wrapper = {"prlimit", limit.option};
      s.fewerThreadsSaid = true;
      RunResult r = RunComparingThreads(w, w.start, mode, 8, s);
      EXPECT_EQ(r.out.find("Reading with ") != std::string::npos, limit.fewer) << r.out;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A worker whose open of a file fails for want of descriptors (the
// system's error injected at the first open of the file on each thread)
// hands the file back: the walk reads it at its turn, and the run gives
// what one thread gives without the failure. Each kind of file opens
// through another reader.
TEST(ReadAhead, AFileAWorkerCannotOpenForWantOfDescriptorsIsReadAtItsTurn) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace on this machine";
  Bytes image = MakeCatalogueImage(5, 16384, 2);
  std::vector<std::pair<std::string, Bytes>> kinds = {
      {"b.pce", image}, {"b.zip", ZipOf({{"game.pce", image}})}, {"b.gz", Gzip(image)},
      {"b.rar", StoredRar({{"game.pce", image}})}};
  if (Have7zz()) kinds.push_back({"b.7z", Make7z({{"game.pce", image}})});
  for (const auto& [name, data] : kinds) {
    SCOPED_TRACE(name);
    std::string expected;
    for (int threads : {1, 4}) {
      World w;
      // The file comes second: the walk's first open of it is the hint to
      // the system that it will be read soon (which may fail), its read at
      // the turn the second.
      WriteFile(w.start / "a.pce", MakeImage(12000, 9));
      WriteFile(w.start / name, data);
      for (int i = 0; i < 6; ++i) WriteFile(w.start / ("c" + std::to_string(i) + ".pce"), MakeImage(12000, i));
      RunSettings s;
      s.environment = {"DORV_THREADS=" + std::to_string(threads), "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
      // (-P with the name as the tool opens it; strace counts each
      // thread's calls apart.)
      if (threads > 1)
        s.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", name, "-einject=openat:error=EMFILE:when=1"};
      RunResult r = w.Run({"scan"}, s);
      std::string got = WalkOutput(r.out) + ReadFile(w.start / "PCEScan.txt");
      if (threads == 1) {
        expected = got;
        EXPECT_NE(got.find(Hex(EntryCrc(5))), std::string::npos) << got;
      } else {
        EXPECT_EQ(got, expected);
      }
    }
  }
}

#endif

}  // namespace
