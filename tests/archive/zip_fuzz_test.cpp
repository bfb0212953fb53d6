// The ZIP reader and the container scan over thousands of randomly damaged
// copies of one good archive: every call must end cleanly or with exactly
// one reported error, never write past the buffer it was given, and never
// make the scan hold a buffer larger than the identification window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "scan/zip_scan.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace ziptest;

namespace {

constexpr int Copies = 3000;
constexpr uint32_t ReadLimit = 4u << 20;
constexpr size_t Guard = 64;
constexpr uint8_t GuardByte = 0xA5;

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The offsets where damage hurts most: every header field.
std::vector<size_t> FieldOffsets(const ZipLayout& l) {
  std::vector<size_t> at;
  for (size_t local : l.local)
    for (size_t k = 4; k < ZipLocalHeaderSize; k += 2) at.push_back(local + k);
  for (size_t entry : l.directoryEntry)
    for (size_t k = 4; k < ZipDirectoryEntrySize; k += 2) at.push_back(entry + k);
  for (size_t k = 4; k < ZipEndRecordSize; k += 2) at.push_back(l.end + k);
  return at;
}

Bytes Damage(const Bytes& good, const std::vector<size_t>& fields, std::mt19937& rng) {
  Bytes z = good;
  static const uint32_t extremes[] = {0, 1, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE};
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0 && !z.empty(); --n) {
    switch (rng() % 6) {
      case 0:  // one byte anywhere
        z[rng() % z.size()] = static_cast<uint8_t>(rng());
        break;
      case 1:
      case 2: {  // a header field: an extreme, a near miss, or noise
        size_t at = fields[rng() % fields.size()];
        if (at + 4 > z.size()) break;
        uint32_t old = static_cast<uint32_t>(z[at] | z[at + 1] << 8 | z[at + 2] << 16 | static_cast<uint32_t>(z[at + 3]) << 24);
        uint32_t v = rng() % 3 == 0 ? extremes[rng() % std::size(extremes)]
                                     : rng() % 2 ? old + static_cast<uint32_t>(rng() % 5) - 2 : static_cast<uint32_t>(rng());
        if (rng() % 2) {
          Put16(z, at, static_cast<uint16_t>(v));
        } else {
          Put32(z, at, v);
        }
        break;
      }
      case 3:  // cut the file short
        z.resize(rng() % z.size());
        break;
      case 4: {  // drop a run of bytes
        size_t at = rng() % z.size();
        size_t len = std::min<size_t>(1 + rng() % 64, z.size() - at);
        z.erase(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(at + len));
        break;
      }
      case 5: {  // insert noise
        size_t at = rng() % (z.size() + 1);
        Bytes noise(1 + rng() % 64);
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        z.insert(z.begin() + static_cast<long>(at), noise.begin(), noise.end());
        break;
      }
    }
  }
  return z;
}

// Every reader call on one damaged copy, checking that each failure left
// exactly one log line and each success none.
void ReadEverything(ScratchRun& run) {
  run.ClearZipLog();
  size_t lines = 0;
  auto newLines = [&] {
    size_t now = LineCount(run.ZipLog());
    size_t added = now - lines;
    lines = now;
    return added;
  };
  ZipArchive* archive = ZipOpen("fuzz.zip");
  if (!archive) {
    EXPECT_EQ(newLines(), 1u);
    return;
  }
  EXPECT_EQ(newLines(), 0u);
  int entries = 0;
  while (const ZipEntry* entry = ZipNextEntry(archive)) {
    ASSERT_LT(++entries, 1 << 16) << "the directory walk does not end";
    EXPECT_EQ(newLines(), 0u);
    EXPECT_EQ(entry->name.size(), entry->nameLength);
    if (entry->uncompressedSize > ReadLimit) continue;
    Bytes buffer(entry->uncompressedSize + Guard, GuardByte);
    int result = ZipReadEntry(entry, archive, buffer.data());
    EXPECT_TRUE(result == 0 || result == -1 || result == -2 || result == -3) << result;
    EXPECT_EQ(newLines(), result == 0 ? 0u : 1u) << result;
    EXPECT_TRUE(std::all_of(buffer.end() - Guard, buffer.end(), [](uint8_t b) { return b == GuardByte; }))
        << "wrote past the entry's size";
  }
  EXPECT_LE(newLines(), 1u);  // the end of the directory, or one error
  ZipClose(archive);
}

TEST(ZipFuzz, RandomlyDamagedArchivesEndCleanlyOrWithOneReport) {
  ScratchRun run;
  ZipPlan plan;
  plan.files = {ZipFile("game.pce", MakeImage(20000, 1)), ZipFile("notes.txt", Text("plain text notes\n"), 0),
                ZipFile("other.pce", MakeImage(40000, 2)), ZipFile("empty.pce", {}, 0)};
  plan.files[2].data.resize(60000, 0x20);  // partly compressible
  plan.comment = Text("archive comment");
  ZipLayout layout;
  Bytes good = BuildZip(plan, &layout);
  std::vector<size_t> fields = FieldOffsets(layout);

  std::mt19937 rng(20240601);
  RunOptions.quiet = 1;
  for (int copy = 0; copy < Copies; ++copy) {
    Bytes damaged = Damage(good, fields, rng);
    WriteFile(run.start / "fuzz.zip", damaged);
    SCOPED_TRACE("copy " + std::to_string(copy));
    ReadEverything(run);
    if (HasFatalFailure()) return;

    // The scan reads every candidate in scan runs and one in rename runs.
    for (int mode = 0; mode < 2; ++mode) {
      RunOptions.scanMode = mode == 0;
      RunOptions.renameMode = mode == 1;
      ScanZipFile("fuzz.zip");
      EXPECT_LE(ImageBuffer.capacity, MaxImageSize);
      EXPECT_EQ(imageFromArchive, 0);
      ASSERT_TRUE(Exists(run.start / "fuzz.zip"));
    }
  }
}

}  // namespace
