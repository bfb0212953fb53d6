// Runs killed at random moments over a collection of a few hundred files,
// and killed while they write the lists: after every kill each file's bytes
// are whole under its old name, its new name, a "{Dorv}" parking name or in
// the duplicates folder, and the found-set file and the Have and Miss lists
// are as they were or complete. A last run finishes the job and leaves no
// temporary file.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <cstdio>
#include <random>
#include <set>

#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using FileMap = std::map<std::string, std::string>;

struct Original {
  std::string name;
  int entry = -1;  // -1: not an image
  std::string content;
};

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string N(int entry) { return EntryName(entry); }

// Plain names, pairs of files holding each other's names, files already
// named right, pairs of copies of one image, and files that are no image.
std::vector<Original> MakeCollection() {
  std::vector<Original> files;
  uint32_t seed = 1;
  auto image = [&](int entry) {
    ++seed;
    return Text(MakeCatalogueImage(entry, 12000 + seed % 500, seed));
  };
  char name[32];
  for (int i = 0; i < 200; ++i) {
    snprintf(name, sizeof name, "g%03d.pce", i);
    files.push_back({name, 100 + i, image(100 + i)});
  }
  for (int j = 0; j < 20; ++j) {
    int a = 400 + 2 * j, b = a + 1;
    files.push_back({N(b) + ".pce", a, image(a)});
    files.push_back({N(a) + ".pce", b, image(b)});
  }
  for (int j = 0; j < 20; ++j) files.push_back({N(500 + j) + ".pce", 500 + j, image(500 + j)});
  for (int j = 0; j < 20; ++j) {
    for (const char* copy : {"a", "b"}) {
      snprintf(name, sizeof name, "c%02d%s.pce", j, copy);
      files.push_back({name, 600 + j, image(600 + j)});
    }
  }
  for (int j = 0; j < 10; ++j) {
    snprintf(name, sizeof name, "z%02d.pce", j);
    files.push_back({name, -1, Text(MakeNonImage(12000, seed++))});
  }
  return files;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The places where a file may be while the job is under way.
bool AllowedPlace(const Original& o, const std::string& path, bool inPlace) {
  if (path == o.name) return true;
  if (o.entry < 0) return false;
  const std::string target = N(o.entry) + ".pce";
  if (StartsWith(path, "PCEDupes/" + N(o.entry) + ".p")) return true;
  if (inPlace) return path == target || path == "{Dorv}" + target;
  return path == "PCERen/" + target;
}

// A list is written whole beside itself first, under a name of the run's
// own ("PCEHave.txt.<token>.tmp"): a killed run may leave that temporary
// file, which a later run removes.
bool TemporaryOf(const std::string& path, const std::string& name) {
  return StartsWith(path, name + ".") && path.size() > name.size() + 5 && path.compare(path.size() - 4, 4, ".tmp") == 0;
}
bool ListTemporary(const std::string& path) {
  return TemporaryOf(path, "PCEHave.txt") || TemporaryOf(path, "PCEMiss.txt") || TemporaryOf(path, "PCEDupesG.txt");
}

// Whether a temporary file of one of the lists or of the found-set file is there.
bool AnyTemporary(const World& w) {
  for (const fs::path& folder : {w.start, w.bin}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      if (ListTemporary(name) || TemporaryOf(name, "DorvPCE.db")) return true;
    }
  }
  return false;
}

// Every file in the tree is one of the originals, whole, and every original
// is in one of its places.
void ExpectEveryFileWhole(const World& w, const std::vector<Original>& originals, bool inPlace) {
  std::map<std::string, const Original*> byContent;
  for (const auto& o : originals) byContent[o.content] = &o;
  std::map<const Original*, int> seen;
  for (const auto& [path, content] : Collection(w)) {
    if (ListTemporary(path)) continue;
    auto it = byContent.find(content);
    if (it == byContent.end()) {
      ADD_FAILURE() << "unexpected or damaged file " << path << " (" << content.size() << " bytes)";
      continue;
    }
    EXPECT_TRUE(AllowedPlace(*it->second, path, inPlace)) << it->second->name << " found as " << path;
    ++seen[it->second];
  }
  for (const auto& o : originals) EXPECT_GE(seen[&o], 1) << o.name << " is gone";
}

// The found-set file is the one from before the run, or a complete file of
// the newer kind: header, whole records of catalogue CRCs, every earlier
// record kept.
void ExpectFoundSetWhole(const std::string& before, const std::string& now) {
  if (now == before) return;
  ASSERT_GE(now.size(), 8u);
  EXPECT_EQ(now.substr(0, 8), std::string("DORV\0\0\0\6", 8));
  ASSERT_EQ((now.size() - 8) % 4, 0u) << now.size();
  std::set<uint32_t> known, records;
  for (int i = 0; i < CatalogueSize; ++i) known.insert(EntryCrc(i));
  auto read = [](const std::string& s, size_t at) {
    return uint32_t{static_cast<uint8_t>(s[at])} << 24 | uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(s[at + 3])};
  };
  for (size_t at = 8; at < now.size(); at += 4) {
    EXPECT_TRUE(known.count(read(now, at))) << "record at " << at;
    records.insert(read(now, at));
  }
  for (size_t at = 8; at + 4 <= before.size(); at += 4) EXPECT_TRUE(records.count(read(before, at))) << at;
}

// A Have or Miss list is absent, or whole: its header's count is the number
// of names that follow it.
void ExpectListWhole(const World& w, const std::string& file, const std::string& headerStart) {
  if (!Exists(w.start / file)) return;
  std::string text = ReadFile(w.start / file);
  ASSERT_EQ(text.compare(0, headerStart.size(), headerStart), 0) << file << ": " << text.substr(0, 80);
  int count = std::atoi(text.c_str() + headerStart.size());
  size_t body = text.find("\n\n");
  ASSERT_NE(body, std::string::npos) << file;
  std::string names = text.substr(body + 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), count) << file;
  EXPECT_TRUE(names.empty() || names.back() == '\n') << file;
}

void ExpectListsWhole(const World& w) {
  ExpectListWhole(w, "PCEHave.txt", " You have ");
  ExpectListWhole(w, "PCEMiss.txt", " You are missing ");
}

// No temporary file, journal or lock is left once a run has finished.
void ExpectNoLeftovers(const World& w) {
  for (const fs::path& folder : {w.start, w.bin}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      for (const char* kind : {".tmp", ".jnl", ".lock"}) EXPECT_NE(entry.path().extension(), kind) << entry.path();
    }
  }
}

// The finished job: each image at its name (or the duplicates folder for a
// second copy), files that are no image where they were.
void ExpectDone(const World& w, const std::vector<Original>& originals, bool inPlace) {
  FileMap files = Collection(w);
  std::map<int, int> copies;
  for (const auto& o : originals) {
    if (o.entry < 0) {
      EXPECT_EQ(files[o.name], o.content) << o.name;
      continue;
    }
    const std::string target = (inPlace ? "" : "PCERen/") + N(o.entry) + ".pce";
    const std::string dupe = "PCEDupes/" + N(o.entry) + ".pce";
    bool atTarget = files.count(target) && files[target] == o.content;
    bool atDupe = files.count(dupe) && files[dupe] == o.content;
    EXPECT_TRUE(atTarget || atDupe) << o.name;
    ++copies[o.entry];
  }
  size_t expectedFiles = 0;
  for (const auto& [entry, n] : copies) expectedFiles += n;
  for (const auto& o : originals) expectedFiles += o.entry < 0;
  EXPECT_EQ(files.size(), expectedFiles);
  for (const auto& [path, content] : files) EXPECT_EQ(path.find("{Dorv}"), std::string::npos) << path;
  ExpectNoLeftovers(w);
}

// Kills the run a random few microseconds after it began writing one of the
// lists or the found-set file.
std::function<bool()> KillInsideListWriting(const World& w, std::mt19937& rng) {
  const long spinUs = std::uniform_int_distribution<long>(0, 3000)(rng);
  auto seenAt = std::make_shared<std::chrono::steady_clock::time_point>();
  auto seen = std::make_shared<bool>(false);
  return [=, &w] {
    if (!*seen) {
      *seen = AnyTemporary(w);
      if (!*seen) return false;
      *seenAt = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - *seenAt >= std::chrono::microseconds(spinUs);
  };
}

void KillRepeatedlyThenFinish(const std::vector<std::string>& args, bool inPlace) {
  const std::vector<Original> originals = MakeCollection();
  auto fill = [&](const World& w) {
    for (const auto& o : originals) WriteFile(w.start / o.name, o.content);
  };

  // How long an uninterrupted run takes here sets the range of the kills.
  long fullMs;
  {
    World w;
    fill(w);
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = w.Run(args);
    fullMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.status, 0);
    ExpectDone(w, originals, inPlace);
  }

  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", uninterrupted run " + std::to_string(fullMs) + " ms");
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, std::max(1L, fullMs));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    World w;
    fill(w);
    // An earlier find in the found-set file, so that "as it was" means something.
    WriteFile(w.bin / "DorvPCE.db", std::string("DORV\0\0\0\6", 8) + std::string("\x6f\x26\xa9\x41", 4));
    for (int kill = 0; kill < 5; ++kill) {
      SCOPED_TRACE("kill " + std::to_string(kill));
      std::string dbBefore = ReadFile(w.bin / "DorvPCE.db");
      RunSettings settings;
      if (kill % 2 == 0) {
        settings.killAfterMs = static_cast<int>(delay(rng));
      } else {
        settings.killWhen = KillInsideListWriting(w, rng);
      }
      w.Run(args, settings);
      ExpectEveryFileWhole(w, originals, inPlace);
      ExpectFoundSetWhole(dbBefore, ReadFile(w.bin / "DorvPCE.db"));
      ExpectListsWhole(w);
      if (::testing::Test::HasFailure()) return;
    }
    std::string dbBefore = ReadFile(w.bin / "DorvPCE.db");
    RunResult r = w.Run(args);
    EXPECT_EQ(r.status, 0);
    ExpectDone(w, originals, inPlace);
    ExpectFoundSetWhole(dbBefore, ReadFile(w.bin / "DorvPCE.db"));
    ExpectListsWhole(w);
  }
}

TEST(InterruptedRun, RenameKilledAnywhereLosesNothing) { KillRepeatedlyThenFinish({"rename"}, false); }

TEST(InterruptedRun, InPlaceKilledAnywhereLosesNothing) { KillRepeatedlyThenFinish({"inplace"}, true); }

// The tool under strace, killed (or given an error) as the injections say.
std::vector<std::string> Strace(const std::vector<std::string>& injections) {
  std::vector<std::string> cmd = {"strace", "-f", "-qq", "-o", "/dev/null"};
  for (const std::string& i : injections) cmd.push_back("-einject=" + i);
  return cmd;
}

bool StraceAvailable() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The system calls that write or put files in place, each killed at every
// call in turn (the n-th call of that one system call).
const char* const WritingCalls[] = {"openat", "write", "fsync", "ftruncate", "fchmod", "rename",
                                    "renameat2", "unlink", "flock", "link", "linkat"};

// A list run killed at each system call in turn that writes the lists, the
// found-set file, its journal or its lock (strace's fault injection stops
// the tool right there): after every kill the lists are as they were or
// whole, the record of finds has lost nothing, and the next run cleans up
// what the killed one left.
TEST(InterruptedRun, ListRunKilledAtEveryStepOfWritingTheListsKeepsTheRecord) {
  if (!StraceAvailable()) GTEST_SKIP() << "no strace on this machine";
  World w;
  for (int e : {10, 11, 12}) WriteFile(w.start / ("g" + std::to_string(e) + ".pce"), MakeCatalogueImage(e, 12000));
  ASSERT_EQ(w.Run({"list"}).status, 0);
  WriteFile(w.start / "g13.pce", MakeCatalogueImage(13, 12000));  // each run now has news to write

  for (const char* call : WritingCalls) {
    bool finished = false;
    for (int step = 1; step < 500 && !finished; ++step) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(step));
      std::string dbBefore = ReadFile(w.bin / "DorvPCE.db");
      RunSettings settings;
      settings.wrapper = Strace({std::string(call) + ":signal=KILL:when=" + std::to_string(step)});
      RunResult r = w.Run({"list"}, settings);
      // Not killed: every step was done. (The status itself may tell of a
      // leak checker that cannot work under strace.)
      finished = r.status != 128 + SIGKILL;
      ExpectListsWhole(w);
      ExpectFoundSetWhole(dbBefore, ReadFile(w.bin / "DorvPCE.db"));
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    ASSERT_TRUE(finished) << call;
  }
  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"),
            " You have 4 of 430 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n" + N(10) + "\n" + N(11) +
                "\n" + N(12) + "\n" + N(13) + "\n");
  ExpectNoLeftovers(w);
}

// A rename run killed at each move or write in turn has journalled every
// image it moved into PCERen/ (which the next run does not walk): the next
// run's Have list holds every image, wherever it is now.
TEST(InterruptedRun, FindsOfARenameRunKilledAtAnyMoveOrWriteAreKept) {
  if (!StraceAvailable()) GTEST_SKIP() << "no strace on this machine";
  const std::vector<int> entries = {10, 11, 12, 13};
  std::string expected = " You have 4 of 430 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
  for (int e : entries) expected += N(e) + "\n";
  for (const char* call : {"renameat2", "write"}) {
    bool finished = false;
    for (int step = 1; step < 100 && !finished; ++step) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(step));
      World w;
      for (int e : entries) WriteFile(w.start / ("g" + std::to_string(e) + ".pce"), MakeCatalogueImage(e, 12000));
      RunSettings settings;
      settings.wrapper = Strace({std::string(call) + ":signal=KILL:when=" + std::to_string(step)});
      finished = w.Run({"rename"}, settings).status != 128 + SIGKILL;
      ASSERT_EQ(w.Run({"list"}).status, 0);
      EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), expected);
      ExpectNoLeftovers(w);
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    EXPECT_TRUE(finished) << call;
  }
}

// Where neither the no-replace rename nor hard links work (strace makes them
// fail as such a file system does), a run killed between reserving the
// target and renaming onto it leaves its reservation at the catalogue name:
// the marker and the killed run's process number. The next run, in either
// way of moving, takes it for the stale reservation it is: the image gets
// its name, nothing goes to PCEDupes/.
const std::vector<std::string> NoFastWays = {"renameat2:error=EINVAL", "link:error=EPERM", "linkat:error=EPERM"};

TEST(InterruptedRun, AReservationLeftByAKilledRunIsTakenNotADuplicate) {
  if (!StraceAvailable()) GTEST_SKIP() << "no strace on this machine";
  for (bool fallbackNextTime : {false, true}) {
    SCOPED_TRACE(fallbackNextTime ? "next run by reservation too" : "next run by the no-replace rename");
    World w;
    const Bytes image = MakeCatalogueImage(10, 12000);
    WriteFile(w.start / "g.pce", image);
    RunSettings killed;
    killed.wrapper = Strace(NoFastWays);
    killed.wrapper.push_back("-einject=rename:signal=KILL:when=1");
    ASSERT_EQ(w.Run({"rename"}, killed).status, 128 + SIGKILL);
    const std::string target = "PCERen/" + N(10) + ".pce";
    FileMap left = Collection(w);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left["g.pce"], Text(image));
    EXPECT_TRUE(StartsWith(left[target], "{Dorv} reserved by process ")) << left[target];
    EXPECT_EQ(left[target].back(), '\n');

    RunSettings next;
    if (fallbackNextTime) next.wrapper = Strace(NoFastWays);
    RunResult r = w.Run({"rename"}, next);
    EXPECT_EQ(WalkOutput(r.out), "");
    EXPECT_EQ(Collection(w), (FileMap{{target, Text(image)}}));
  }
}

// A user's empty file at a target is a taken name, in every way of moving
// and in the fixed folder too: nothing replaces it, and the image goes to
// the duplicates folder (or the next name) instead. A file that another
// program has made and will write into stays its file.
TEST(InterruptedRun, AUsersEmptyFileAtATargetIsATakenName) {
  if (!StraceAvailable()) GTEST_SKIP() << "no strace on this machine";
  const std::string target = "PCERen/" + N(10) + ".pce";
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "by reservation" : "by the no-replace rename");
    World w;
    const Bytes image = MakeCatalogueImage(10, 12000);
    WriteFile(w.start / "g.pce", image);
    fs::create_directory(w.start / "PCERen");
    WriteFile(w.start / target, std::string());
    RunSettings settings;
    if (fallback) settings.wrapper = Strace(NoFastWays);
    RunResult r = w.Run({"rename"}, settings);
    // (Under strace the status may tell of a leak checker that cannot work there.)
    if (!fallback) {
      EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(WalkOutput(r.out), "File " + target + " already exists (Original: g.pce)\n");
    EXPECT_EQ(Collection(w), (FileMap{{target, ""}, {"PCEDupes/" + N(10) + ".pce", Text(image)}}));
  }
  {
    // In place beside an empty file of the image's name, with one thread
    // and with four alike (Threads4): it is no image, and no reservation.
    World w;
    const Bytes image = MakeCatalogueImage(10, 12000);
    WriteFile(w.start / "0.pce", image);
    WriteFile(w.start / (N(10) + ".pce"), std::string());
    RunResult r = w.Run({"inplace"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(WalkOutput(r.out), "Unrecognized image size in " + N(10) + ".pce\nFile ./" + N(10) +
                                     ".pce already exists (Original: {Dorv}" + N(10) + ".pce)\n");
    EXPECT_EQ(Collection(w), (FileMap{{N(10) + ".pce", ""}, {"PCEDupes/" + N(10) + ".pce", Text(image)}}));
  }
  if (World::FakeHomeAvailable()) {
    World w;
    const Bytes image = MakeCatalogueImage(10, 12000);
    WriteFile(w.start / "k.pce", image);
    fs::create_directory(w.home / "temp");
    WriteFile(w.home / "temp" / "k.pce", std::string());
    RunResult r = w.Run({"movein"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Snapshot(w.home / "temp"), (FileMap{{"k.pce", ""}, {"_k.pce", Text(image)}}));
  }
}

// The fixed folder on a file system of its own (a tmpfs in each run's
// private namespace, its content kept from one run to the next), so that
// every file is copied, checked, put in place and then removed. A run
// killed at each of those steps in turn loses nothing, and the next run
// ends the job: each file once in the folder under its name (a whole copy
// already there only needs the original to go), nothing left in the start
// folder and no temporary copy.
TEST(InterruptedRun, AFixedFolderMoveKilledAtAnyStepAcrossFileSystemsLeavesEachFileOnce) {
  if (!StraceAvailable()) GTEST_SKIP() << "no strace on this machine";
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  const std::string k = Text(MakeCatalogueImage(10, 12000, 1)), s = Text(MakeImage(12000, 2));
  const std::string zip = Text(ziptest::ZipOf({{"a.pce", MakeCatalogueImage(12, 12000, 3)},
                                               {"b.pce", MakeCatalogueImage(13, 12000, 4)}}));
  const FileMap originals = {{"k.pce", k}, {"sub/s.pce", s}, {"two.zip", zip}};
  const FileMap done = {{"temp/k.pce", k}, {"temp/s.pce", s}, {"temp/two.zip", zip}};
  for (const char* call : {"write", "fsync", "utimensat", "renameat2", "unlink"}) {
    bool finished = false;
    for (int step = 1; step < 40 && !finished; ++step) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(step));
      World w;
      for (const auto& [name, content] : originals) {
        fs::create_directories((w.start / name).parent_path());
        WriteFile(w.start / name, content);
      }
      const fs::path kept = w.root / "kept";
      fs::create_directory(kept);
      RunSettings own;
      own.before = "mount -t tmpfs tmpfs '" + w.home.string() + "' && cp -a '" + kept.string() + "/.' '" +
                   w.home.string() + "/'";
      own.after = "rm -rf '" + kept.string() + "' && mkdir '" + kept.string() + "' && cp -a '" + w.home.string() +
                  "/.' '" + kept.string() + "/'";
      RunSettings killed = own;
      killed.wrapper = Strace({std::string(call) + ":signal=KILL:when=" + std::to_string(step)});
      finished = w.Run({"movein"}, killed).status != 128 + SIGKILL;
      // Nothing lost: each file whole under its name, in the start folder
      // or in the fixed folder.
      FileMap start = Collection(w), home = Snapshot(kept);
      for (const auto& [name, content] : originals) {
        std::string bare = fs::path(name).filename().string();
        EXPECT_TRUE(start[name] == content || home["temp/" + bare] == content) << name;
      }
      RunResult r = w.Run({"movein"}, own);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(Collection(w), FileMap{});
      EXPECT_EQ(Snapshot(kept), done);
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    EXPECT_TRUE(finished) << call;
  }
}

// ---- fix: repaired images and their originals

// A dump to repair: its row's bytes, and the file that holds it otherwise.
struct ToRepair {
  std::string name;
  int entry = -1;
  std::string rowBytes, content;
};

std::string HeaderedText(const std::string& image) { return std::string(512, '\xff') + image; }
std::string ReversedText(std::string image) {
  for (char& c : image) c = static_cast<char>(ReverseBits(static_cast<uint8_t>(c)));
  return image;
}

// A copier's header, each byte's bits reversed, an archive around a plain
// image, and a gzip file around a headered one, `each` of every kind.
std::vector<ToRepair> RepairCollection(int each) {
  std::vector<ToRepair> files;
  char name[32];
  int entry = 100;
  for (int i = 0; i < each; ++i) {
    auto add = [&](const char* form, const std::string& ext) {
      ToRepair f;
      snprintf(name, sizeof name, "%s%02d%s", form, i, ext.c_str());
      f.name = name;
      f.entry = entry;
      f.rowBytes = Text(MakeCatalogueImage(entry, 12000 + entry % 300, static_cast<uint32_t>(entry)));
      ++entry;
      return f;
    };
    ToRepair h = add("h", ".pce");
    h.content = HeaderedText(h.rowBytes);
    ToRepair r = add("r", ".pce");
    r.content = ReversedText(r.rowBytes);
    ToRepair z = add("z", ".zip");
    z.content = Text(ziptest::ZipOf({{"z.pce", Bytes(z.rowBytes.begin(), z.rowBytes.end())}}));
    ToRepair g = add("g", ".pce.gz");
    std::string headered = HeaderedText(g.rowBytes);
    g.content = Text(ziptest::Gzip(Bytes(headered.begin(), headered.end())));
    for (ToRepair* f : {&h, &r, &z, &g}) files.push_back(*f);
  }
  return files;
}

bool RunCopyName(const std::string& path) {
  std::string bare = fs::path(path).filename().string();
  return StartsWith(bare, "{Dorv}copy.") && bare.size() > 15 && bare.compare(bare.size() - 4, 4, ".tmp") == 0;
}

// After any kill: nothing under a row's name in PCERen/ but the row's
// whole bytes (a file being written has a temporary name of the run's
// own), and every original whole, where it was, in PCEOrig/ or (when a
// killed run had put its repaired image in place already) in PCEDupes/.
void ExpectNothingLostNorHalfWritten(const World& w, const std::vector<ToRepair>& files) {
  std::map<std::string, const ToRepair*> byOriginal;
  for (const ToRepair& f : files) byOriginal[f.content] = &f;
  std::set<const ToRepair*> kept;
  for (const auto& [path, content] : Collection(w)) {
    if (ListTemporary(path) || (StartsWith(path, "PCERen/") && RunCopyName(path))) continue;
    if (StartsWith(path, "PCERen/")) {
      bool row = false;
      for (const ToRepair& f : files) row = row || (path == "PCERen/" + N(f.entry) + ".pce" && content == f.rowBytes);
      EXPECT_TRUE(row) << path << " (" << content.size() << " bytes) is not a row's bytes under its name";
      continue;
    }
    auto it = byOriginal.find(content);
    if (it == byOriginal.end()) {
      ADD_FAILURE() << "unexpected or damaged file " << path;
      continue;
    }
    const ToRepair& f = *it->second;
    EXPECT_TRUE(path == f.name || path == "PCEOrig/" + f.name || StartsWith(path, "PCEDupes/" + N(f.entry) + "."))
        << f.name << " found as " << path;
    kept.insert(&f);
  }
  for (const ToRepair& f : files) EXPECT_TRUE(kept.count(&f)) << f.name << " is gone";
}

// The job done: each row's bytes under its name, each original kept, no
// temporary copy anywhere, and every find in the Have list.
void ExpectRepairsDone(const World& w, const std::vector<ToRepair>& files) {
  ExpectNothingLostNorHalfWritten(w, files);
  FileMap tree = Collection(w);
  std::string have = " You have " + std::to_string(files.size()) + " of " +
                     std::to_string(KnownCount({})) + " known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
  std::vector<std::string> names;
  for (const ToRepair& f : files) {
    EXPECT_EQ(tree["PCERen/" + N(f.entry) + ".pce"], f.rowBytes) << f.name;
    EXPECT_EQ(tree.count(f.name), 0u) << f.name;
    names.push_back(N(f.entry));
  }
  for (const auto& [path, content] : tree) EXPECT_FALSE(RunCopyName(path)) << path;
  ExpectNoLeftovers(w);
  ASSERT_EQ(w.Run({"list", "NODB"}).status, 0);
  std::string listed = ReadFile(w.start / "PCEHave.txt");
  for (const std::string& n : names) EXPECT_NE(listed.find("\n" + n + "\n"), std::string::npos) << n;
}

// rename fix killed at each step in turn that writes or moves a file (the
// repaired image, its check, its rename into place, the original's move,
// the journal, the lists): nothing is lost, nothing half-written bears a
// row's name, and the next run finishes the job with every find.
TEST(InterruptedRun, ARenameFixKilledAtAnyStepLosesNothingAndLeavesNoHalfImage) {
  if (!StraceAvailable()) GTEST_SKIP() << "no strace on this machine";
  const std::vector<ToRepair> files = RepairCollection(1);
  for (const char* call : {"write", "fsync", "renameat2", "unlink"}) {
    bool finished = false;
    for (int step = 1; step < 60 && !finished; ++step) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(step));
      World w;
      for (const ToRepair& f : files) WriteFile(w.start / f.name, f.content);
      RunSettings settings;
      settings.wrapper = Strace({std::string(call) + ":signal=KILL:when=" + std::to_string(step)});
      finished = w.Run({"rename", "fix"}, settings).status != 128 + SIGKILL;
      ExpectNothingLostNorHalfWritten(w, files);
      EXPECT_EQ(w.Run({"rename", "fix"}).status, 0);
      ExpectRepairsDone(w, files);
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    EXPECT_TRUE(finished) << call;
  }
}

// The same killed at random moments, several times over one collection.
TEST(InterruptedRun, ARenameFixKilledAtRandomLosesNothing) {
  const std::vector<ToRepair> files = RepairCollection(15);
  long fullMs;
  {
    World w;
    for (const ToRepair& f : files) WriteFile(w.start / f.name, f.content);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(w.Run({"rename", "fix"}).status, 0);
    fullMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ExpectRepairsDone(w, files);
  }
  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", uninterrupted run " + std::to_string(fullMs) + " ms");
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, std::max(1L, fullMs));
  World w;
  for (const ToRepair& f : files) WriteFile(w.start / f.name, f.content);
  for (int kill = 0; kill < 6; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    RunSettings settings;
    settings.killAfterMs = static_cast<int>(delay(rng));
    w.Run({"rename", "fix"}, settings);
    ExpectNothingLostNorHalfWritten(w, files);
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  EXPECT_EQ(w.Run({"rename", "fix"}).status, 0);
  ExpectRepairsDone(w, files);
}

}  // namespace

#else

TEST(InterruptedRun, OnlyOnPosix) {
  GTEST_SKIP() << "kills the tool at chosen moments with SIGKILL and strace, which Windows lacks";
}

#endif
