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
void MakeCollection(const World& w, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Bytes> sevenZips;
  if (Have7zz()) {
    sevenZips.push_back(Make7z({{"a.pce", SomeImage(random)}}));
    sevenZips.push_back(Make7z({{"a.pce", SomeImage(random)}, {"b.pce", SomeImage(random)}}, {"-ms=on"}));
    sevenZips.push_back(Make7z({{"c.pce", MakeCatalogueImage(3, 16384, 1)}}));
  }
  fs::create_directories(w.start / "sub" / "deeper");
  for (int i = 0, files = Files(); i < files; ++i) {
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
  // A split image, whose joined file is written beside it during the walk.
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

#endif

}  // namespace
