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
  static const std::vector<uint32_t> extremes = {0, 1, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE};
  return DamagedCopy(good, fields, extremes, rng);
}

// Every reader call on one damaged copy: the reader itself says nothing,
// and each failure it gives is said in exactly one log line.
void ReadEverything(ScratchRun& run) {
  run.ClearZipLog();
  size_t lines = 0;
  auto newLines = [&] {
    size_t now = LineCount(run.ZipLog());
    size_t added = now - lines;
    lines = now;
    return added;
  };
  // Said as the scan says it: one line for a failure, none for success.
  auto said = [&](ZipFault fault) {
    EXPECT_EQ(newLines(), 0u) << "the reader said something itself";
    ReportZipFault("fuzz.zip", fault);
    return newLines();
  };
  ZipFault fault;
  ZipArchive* archive = ZipOpen("fuzz.zip", fault);
  if (!archive) {
    EXPECT_EQ(said(fault), 1u);
    return;
  }
  EXPECT_EQ(said(fault), 0u);
  int entries = 0;
  while (const ZipEntry* entry = ZipNextEntry(archive, fault)) {
    ASSERT_LT(++entries, 1 << 16) << "the directory walk does not end";
    EXPECT_EQ(said(fault), 0u);
    EXPECT_EQ(entry->name.size(), entry->nameLength);
    if (entry->uncompressedSize > ReadLimit) continue;
    Bytes buffer(entry->uncompressedSize + Guard, GuardByte);
    ZipFault read = ZipReadEntry(entry, archive, buffer.data());
    EXPECT_EQ(said(read), read == ZipFault::None ? 0u : 1u) << static_cast<int>(read);
    EXPECT_TRUE(std::all_of(buffer.end() - Guard, buffer.end(), [](uint8_t b) { return b == GuardByte; }))
        << "wrote past the entry's size";
  }
  EXPECT_LE(said(fault), 1u);  // the end of the directory, or one error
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
