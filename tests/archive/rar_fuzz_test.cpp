// The RAR reader and container over thousands of randomly damaged copies of
// compressed, audio and solid archives: every call ends with a clean result
// or a reported error, never produces more than the listed size, never
// holds a buffer larger than the identification window, and extraction in
// archive order through one open archive gives exactly what separate
// extractions give, and both what the extraction rule, stated again in the
// test from the header walk and the decoder, gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "archive/rar_fixtures.h"
#include "archive/rar_reader.h"
#include "archive/rar_unpack.h"
#include "platform/platform.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/rar_scan.h"
#include "scan/walk.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace rartest;

namespace {

constexpr int CopiesPerArchive = 1500;

Bytes Audio(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  int v = 128;
  for (auto& x : b) {
    v = std::clamp(v + static_cast<int>(rng() % 9) - 4, 0, 255);
    x = static_cast<uint8_t>(v);
  }
  return b;
}

// Entries with audio blocks of one to four channels, a table replaced
// mid-entry and plain LZ data; solid or not.
RarArchive Sample(bool solid) {
  Bytes a = MakeImage(13000, 1), b = Audio(14000, 2), c = MakeImage(12500, 3);
  c.insert(c.end(), a.begin(), a.begin() + 3000);
  RarEncoder encoder;
  RarTableOptions lzTables;
  lzTables.allSymbols = true;
  RarLzOptions lz;
  lz.tablesEvery = 5000;
  lz.tables.keepPrevious = true;
  lz.tables.allSymbols = true;
  std::vector<Bytes> data = {a, b, c, Audio(12000, 4)};
  for (size_t i = 0; i < data.size(); ++i) {
    encoder.BeginEntry(solid && i > 0);
    if (i == 1 || i == 3) {
      RarTableOptions audio;
      audio.audio = true;
      audio.channels = i == 1 ? 4 : 1;
      encoder.Tables(audio);
      encoder.Audio(data[i]);
    } else {
      encoder.Tables(lzTables);
      encoder.Compress(data[i], lz);
    }
    encoder.EndEntry();
  }
  std::vector<Bytes> packed = encoder.Finish();
  EXPECT_EQ(encoder.error, "");
  const char* names[] = {"a.pce", "b.pce", "c.pce", "d.pce"};
  std::vector<RarFile> files;
  for (size_t i = 0; i < data.size(); ++i) files.push_back(CompressedFile(names[i], packed[i], data[i]));
  RarArchive archive = ArchiveOf(files, solid);
  archive.items.insert(archive.items.begin() + 1, StoredFile("readme.txt", MakeNonImage(600, 5)));
  archive.items.insert(archive.items.begin() + 2, SubBlock(0x100, Bytes(40, 6)));
  return archive;
}

// Offsets of every header field.
std::vector<size_t> FieldOffsets(const RarLayout& l) {
  std::vector<size_t> at = {l.archiveHeader + 3, l.archiveHeader + 5};
  for (size_t block : l.block)
    for (size_t k = 3; k < 32; k += 2) at.push_back(block + k);
  for (size_t data : l.data) at.push_back(data);  // the start of a stream: its tables
  return at;
}

Bytes Damage(const Bytes& good, const std::vector<size_t>& fields, std::mt19937& rng) {
  static const std::vector<uint32_t> extremes = {0, 1, 6, 7, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  return DamagedCopy(good, fields, extremes, rng);
}

struct Outcome {
  int result;
  uint32_t produced;
  bool versionError;
  Bytes data;
  bool operator==(const Outcome&) const = default;
};

Outcome Alone(const std::string& name, uint32_t size) {
  std::unique_ptr<unsigned char[]> data;
  uint32_t produced = 0;
  bool otherScheme = false;
  int result = RarExtractFile("fuzz.rar", name.c_str(), data, &produced, &otherScheme);
  EXPECT_LE(produced, size) << "more than the listed size";
  Outcome o{result, produced, otherScheme, {}};
  if (result == 1) o.data.assign(data.get(), data.get() + produced);
  return o;
}

// The extraction rule stated once more, from the header walk and the
// decoder alone: walk the file headers from the first block to the first
// entry of the name. In a solid archive every entry on the way must be of
// the 2.0 scheme (the version error otherwise) and each the decoder takes
// (compressed, not a folder, with packed data) is decoded, its output
// discarded; outside one only the wanted entry is looked at, and a
// continuing entry finds a fresh decoder. The wanted entry, of that
// scheme, gives the smaller of its sizes from its data area when stored,
// or what the decoder makes of its data; one larger than an image gives
// nothing.
Outcome Stated(const std::string& name) {
  Outcome o{0, 0, false, {}};
  FileHandle file(std::fopen("fuzz.rar", "rb"));
  RarArchiveHeader archive;
  uint64_t at = 0;
  if (!file || !RarCheckMarker(file.get(), archive, at)) return o;
  bool solid = (archive.flags & 0x0008) != 0;
  RarUnpackStatePtr state(RarUnpackCreate());
  bool used = false;
  auto scheme = [](const RarFileHeader& h) {
    return h.unpackVersion >= 13 && h.unpackVersion <= 20 && (h.method == 0x30 || h.unpackVersion == 20);
  };
  auto decoded = [](const RarFileHeader& h) {
    return h.method != 0x30 && (h.flags & 0x00E0) != 0x00E0 && h.packedSize != 0;
  };
  auto clamp = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); };
  RarFileHeader h;
  for (;;) {
    if (!RarFindFileHeader(file.get(), at, h)) return o;
    at = h.next;
    bool wanted = RarNamesEqual(name.c_str(), h.name.c_str());
    if (!wanted && !solid) continue;
    if (!scheme(h)) {
      o.versionError = true;
      return o;
    }
    if (wanted) break;
    if (decoded(h) && platform::SeekFile(file.get(), static_cast<int64_t>(h.data), SEEK_SET)) {
      RarUnpack(*state, file.get(), clamp(h.packedSize), clamp(h.unpackedSize), (h.flags & 0x0010) != 0, nullptr,
                nullptr);
      used = true;
    }
  }
  if (h.unpackedSize > MaxImageSize) return o;
  Bytes out(static_cast<size_t>(h.unpackedSize));
  o.result = 1;
  if (h.method == 0x30) {
    uint64_t n = std::min(h.unpackedSize, h.packedSize);
    if (n != 0 && platform::SeekFile(file.get(), static_cast<int64_t>(h.data), SEEK_SET))
      o.produced = static_cast<uint32_t>(std::fread(out.data(), 1, static_cast<size_t>(n), file.get()));
  } else if (decoded(h) && platform::SeekFile(file.get(), static_cast<int64_t>(h.data), SEEK_SET)) {
    bool continues = (h.flags & 0x0010) != 0;
    if (!solid && continues && used) state.reset(RarUnpackCreate());
    RarUnpack(*state, file.get(), clamp(h.packedSize), clamp(h.unpackedSize), continues, out.data(), &o.produced);
  }
  o.data.assign(out.begin(), out.begin() + o.produced);
  return o;
}

// Every listed entry alone, then the same entries in archive order through
// one open archive, skipping repeated names as the container does; both
// agree with the rule stated on its own.
void ReadEverything() {
  RarEntryInfo* list = nullptr;
  int count = RarListArchive(&list, "fuzz.rar");
  std::vector<std::pair<std::string, uint32_t>> entries;
  for (const RarEntryInfo* e = list; e; e = e->next) entries.emplace_back(e->name, e->unpackedSize);
  RarFreeList(list);
  ASSERT_EQ(static_cast<size_t>(count), entries.size());

  RarExtraction x;
  bool open = RarOpenExtraction(x, "fuzz.rar");
  if (count > 0) { EXPECT_TRUE(open); }
  std::set<std::string> seen;
  for (const auto& [name, size] : entries) {
    // A repeated name extracts the first entry of that name, listed before.
    if (!seen.insert(RarNameKey(name.c_str())).second || size > MaxImageSize) continue;
    Outcome alone = Alone(name, size);
    Outcome stated = Stated(name);
    EXPECT_TRUE(alone == stated) << name << ": alone " << alone.result << "/" << alone.produced << ", stated "
                                 << stated.result << "/" << stated.produced;
    Outcome kept{0, 0, false, {}};
    RarSeek seek = RarSeekEntry(x, name.c_str());
    if (seek == RarSeek::Found) {
      ASSERT_EQ(x.entry.unpackedSize, size);
      Bytes out(size);
      RarReadEntry(x, out.data(), &kept.produced);
      kept.result = 1;
      kept.data.assign(out.begin(), out.begin() + kept.produced);
    }
    kept.versionError = seek == RarSeek::OtherScheme;
    EXPECT_TRUE(kept == alone) << name << ": alone " << alone.result << "/" << alone.produced << ", kept "
                               << kept.result << "/" << kept.produced;
  }
}

TEST(RarFuzz, DamagedArchivesEndCleanlyAndOneOpenArchiveAgreesWithSeparateExtractions) {
  ScratchRun run;
  RunOptions.quiet = 1;
  std::mt19937 rng(20261222);
  for (bool solid : {false, true}) {
    RarLayout layout;
    Bytes good = BuildRar(Sample(solid), &layout);
    std::vector<size_t> fields = FieldOffsets(layout);
    for (int copy = 0; copy < CopiesPerArchive; ++copy) {
      SCOPED_TRACE(std::string(solid ? "solid" : "plain") + " copy " + std::to_string(copy));
      WriteFile(run.start / "fuzz.rar", Damage(good, fields, rng));
      ReadEverything();
      if (HasFatalFailure()) return;
      for (int mode = 0; mode < 2; ++mode) {
        RunOptions.scanMode = mode == 0;
        RunOptions.renameMode = mode == 1;
        ScanRarFile("fuzz.rar");
        EXPECT_LE(ImageBuffer.capacity, MaxImageSize);
        EXPECT_EQ(imageFromArchive, 0);
        ASSERT_TRUE(Exists(run.start / "fuzz.rar"));
      }
    }
  }
}

}  // namespace
