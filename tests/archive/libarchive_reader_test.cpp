// The libarchive reader: 7z archives made by the real archiver with each
// method that sets of images use, RAR archives of the 2.9 and 5 generations
// made by the real archiver (the samples) and by the RAR 5 writer, damaged
// and truncated archives, and the promises of the interface: archive order,
// the room given, one read per entry, going on past a broken entry.
#include "archive/libarchive_reader.h"

#include <gtest/gtest.h>

#include "archive/rar_reader.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace sevenziptest;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Read {
  std::string name;
  bool regular = false;
  LibarchiveResult result = LibarchiveResult::Damaged;
  Bytes data;
};

// Every entry in archive order, each read with room for its listed size
// (or `room` when that is smaller).
bool ReadAll(const fs::path& path, LibarchiveFormat format, std::vector<Read>& out, uint32_t room = UINT32_MAX) {
  out.clear();
  LibarchiveReading r;
  if (!LibarchiveOpen(r, path.string().c_str(), format)) return false;
  while (LibarchiveNextEntry(r)) {
    EXPECT_EQ(r.index, out.size());
    Read e;
    e.name = r.entry.name;
    e.regular = r.entry.regular;
    if (e.regular) {
      EXPECT_TRUE(r.entry.sizeKnown) << e.name;
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(r.entry.size, room));
      e.data.resize(n);
      uint32_t produced = 0;
      e.result = LibarchiveReadEntry(r, e.data.data(), n, &produced);
      e.data.resize(produced);
    }
    out.push_back(std::move(e));
  }
  LibarchiveClose(r);
  return true;
}

fs::path Put(const TempFolder& folder, const std::string& name, const Bytes& bytes) {
  WriteFile(folder.path() / name, bytes);
  return folder.path() / name;
}

fs::path Sample(const std::string& name) { return fs::path(DORV_SOURCE_DIR) / "tests/data/rar-samples" / name; }

Bytes FileBytes(const fs::path& path) {
  std::string s = ReadBytes(path);
  return Bytes(s.begin(), s.end());
}

TEST(LibarchiveReader, ReadsEveryMethodOfTheRealArchiver) {
  SKIP_WITHOUT_7ZZ();
  const Bytes a = MakeImage(262144, 1), b = MakeImage(131072, 2), c = MakeNonImage(40000, 3);
  Bytes program = MakeNonImage(30000, 4);
  program[0] = 'M';
  program[1] = 'Z';
  struct Case {
    const char* label;
    std::vector<std::string> switches;
  } cases[] = {
      {"stored", {"-mx0"}},
      {"LZMA, one block per file", {"-m0=LZMA", "-ms=off"}},
      {"LZMA2, solid", {"-m0=LZMA2", "-ms=on"}},
      {"BCJ filter before LZMA2", {"-mf=BCJ"}},
      {"BCJ filter before LZMA", {"-m0=BCJ", "-m1=LZMA"}},
      {"PPMd", {"-m0=PPMd"}},
      {"BZip2", {"-m0=BZip2"}},
      {"Deflate", {"-m0=Deflate"}},
  };
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.label);
    TempFolder folder;
    // 7zz puts entries in name order; a folder and an empty file come too.
    fs::path path = Put(folder, "x.7z",
                        Make7z({{"a.pce", a}, {"b.sgx", b}, {"docs/c.txt", c}, {"empty.pce", {}}, {"emu.exe", program}},
                               c0.switches));
    std::vector<Read> got;
    ASSERT_TRUE(ReadAll(path, LibarchiveFormat::SevenZip, got));
    std::map<std::string, Bytes> files;
    for (const Read& e : got) {
      if (!e.regular) continue;
      EXPECT_EQ(e.result, LibarchiveResult::Whole) << e.name;
      files[e.name] = e.data;
    }
    EXPECT_EQ(files, (std::map<std::string, Bytes>{
                         {"a.pce", a}, {"b.sgx", b}, {"docs/c.txt", c}, {"empty.pce", {}}, {"emu.exe", program}}));
    EXPECT_EQ(got.size(), 6u);  // with the folder "docs"
  }
}

// A solid archive read in part, and read through a room smaller than an
// entry: the entries after come out right either way.
TEST(LibarchiveReader, EntriesSkippedOrReadShortLeaveTheRestIntact) {
  SKIP_WITHOUT_7ZZ();
  std::vector<Bytes> images;
  Files files;
  for (int i = 0; i < 6; ++i) {
    images.push_back(MakeImage(50000 + 1000 * i, 20 + i));
    files.push_back({"g" + std::to_string(i) + ".pce", images.back()});
  }
  TempFolder folder;
  fs::path path = Put(folder, "solid.7z", Make7z(files, {"-ms=on"}));
  LibarchiveReading r;
  ASSERT_TRUE(LibarchiveOpen(r, path.string().c_str(), LibarchiveFormat::SevenZip));
  for (size_t i = 0; i < images.size(); ++i) {
    ASSERT_TRUE(LibarchiveNextEntry(r));
    ASSERT_EQ(r.index, i);
    EXPECT_EQ(r.entry.size, images[i].size());
    if (i % 3 == 0) continue;  // not read
    Bytes out(i % 3 == 1 ? 1000 : images[i].size());
    uint32_t produced = 0;
    LibarchiveResult result = LibarchiveReadEntry(r, out.data(), static_cast<uint32_t>(out.size()), &produced);
    EXPECT_EQ(result, i % 3 == 1 ? LibarchiveResult::TooLarge : LibarchiveResult::Whole) << i;
    EXPECT_EQ(produced, out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), images[i].begin())) << i;
    // An entry's data comes once.
    EXPECT_EQ(LibarchiveReadEntry(r, out.data(), 1, &produced), LibarchiveResult::Damaged);
    EXPECT_EQ(produced, 0u);
  }
  EXPECT_FALSE(LibarchiveNextEntry(r));
  LibarchiveClose(r);
  EXPECT_FALSE(LibarchiveNextEntry(r));
}

// Damage in one entry's data is that entry's: a bad CRC, and a stream
// that breaks the decoder, after which the archive is opened again to go
// on. An archive whose header is gone does not open.
TEST(LibarchiveReader, DamagedEntriesAndArchivesThatDoNotOpen) {
  SKIP_WITHOUT_7ZZ();
  const Bytes a = MakeImage(60000, 1), b = MakeImage(60000, 2), c = MakeImage(60000, 3);
  const Files files = {{"a.pce", a}, {"b.pce", b}, {"c.pce", c}};
  TempFolder folder;
  // Stored: the data of b starts right after a's.
  Bytes stored = Make7z(files, {"-mx0"});
  const size_t dataStart = 32;  // after the signature header
  stored[dataStart + a.size() + 100] ^= 0x01;
  // Compressed one block per file: noise over the middle of the packed data
  // breaks the decoder on b (each block is about a third of the data).
  Bytes packed = Make7z(files, {"-m0=LZMA", "-ms=off"});
  Bytes broken = packed;
  std::mt19937 rng(5);
  size_t total = broken.size();
  for (size_t i = total * 45 / 100; i < total * 55 / 100; ++i) broken[i] = static_cast<uint8_t>(rng());

  struct Case {
    const char* label;
    Bytes archive;
    std::vector<LibarchiveResult> results;
  } cases[] = {
      {"a changed byte: that entry's CRC fails", stored,
       {LibarchiveResult::Whole, LibarchiveResult::Damaged, LibarchiveResult::Whole}},
      {"noise in a stream: that entry breaks, the next is read again", broken,
       {LibarchiveResult::Whole, LibarchiveResult::Damaged, LibarchiveResult::Whole}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    std::vector<Read> got;
    ASSERT_TRUE(ReadAll(Put(folder, "x.7z", k.archive), LibarchiveFormat::SevenZip, got));
    ASSERT_EQ(got.size(), k.results.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].result, k.results[i]) << i;
      if (k.results[i] == LibarchiveResult::Whole) {
        EXPECT_EQ(got[i].data, files[i].second) << i;
      }
    }
  }

  Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  Bytes badStart = packed;
  badStart[12] ^= 0xFF;  // the start header's CRC covers the header's place
  for (const auto& [label, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"cut in half", cut}, {"start header damaged", badStart}, {"not an archive", Text("7z? no")}, {"empty", {}}}) {
    SCOPED_TRACE(label);
    LibarchiveReading r;
    EXPECT_FALSE(LibarchiveOpen(r, Put(folder, "y.7z", bytes).string().c_str(), LibarchiveFormat::SevenZip));
    EXPECT_FALSE(LibarchiveNextEntry(r));
  }
  // A RAR file is not a 7z archive, nor the other way round.
  LibarchiveReading r;
  EXPECT_FALSE(LibarchiveOpen(r, Sample("rar5-solid.rar").string().c_str(), LibarchiveFormat::SevenZip));
  EXPECT_FALSE(LibarchiveOpen(r, Put(folder, "z.rar", packed).string().c_str(), LibarchiveFormat::Rar));
  EXPECT_FALSE(LibarchiveOpen(r, (folder.path() / "missing.7z").string().c_str(), LibarchiveFormat::SevenZip));
}

// The samples made by the real RAR archiver: every entry the library reads
// has the CRC-32 its header lists; of a solid 2.9 archive only the first
// entry is read.
TEST(LibarchiveReader, RarSamplesOfTheLaterGenerations) {
  SKIP_WITHOUT_LIBARCHIVE();
  struct Case {
    const char* file;
    size_t read;  // entries read before the walk ends
  } cases[] = {{"rar3-solid.rar", 1}, {"rar3-subdirs.rar", 4}, {"seektest.rar", 2}, {"rar5-solid.rar", 2},
               {"rar5-subdirs.rar", 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    fs::path path = Sample(k.file);
    // The header CRCs: the project's RAR reader lists 2.9 archives, the test
    // writer's reader RAR 5 ones.
    std::vector<std::pair<std::string, uint32_t>> listed;
    RarEntryInfo* list = nullptr;
    if (RarListArchive(&list, path.string().c_str()) > 0) {
      for (RarEntryInfo* e = list; e; e = e->next)
        if (e->unpackedSize) listed.push_back({e->name.c_str(), e->fileCrc});
      RarFreeList(list);
    } else {
      std::vector<Rar5Entry> entries;
      ASSERT_TRUE(ListRar5(FileBytes(path), entries));
      for (const Rar5Entry& e : entries)
        if (!e.directory) listed.push_back({e.name, e.crc});
    }
    std::vector<Read> got;
    ASSERT_TRUE(ReadAll(path, LibarchiveFormat::Rar, got));
    size_t read = 0;
    for (const Read& e : got) {
      if (!e.regular) continue;
      ASSERT_LT(read, listed.size());
      EXPECT_TRUE(RarNamesEqual(listed[read].first.c_str(), e.name.c_str())) << listed[read].first << " " << e.name;
      EXPECT_EQ(e.result, LibarchiveResult::Whole) << e.name;
      EXPECT_EQ(Hex(Crc32(e.data)), Hex(listed[read].second)) << e.name;
      ++read;
    }
    EXPECT_EQ(read, k.read);
  }
}

TEST(LibarchiveReader, StoredRarFiveArchivesOfTheWriter) {
  SKIP_WITHOUT_LIBARCHIVE();
  const Bytes a = MakeImage(20000, 1), b = MakeNonImage(15000, 2);
  TempFolder folder;
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    std::vector<Read> got;
    ASSERT_TRUE(ReadAll(Put(folder, "x.rar", BuildRar5({{"roms/a.pce", a}, {"roms", {}, true}, {"b.txt", b}}, solid)),
                        LibarchiveFormat::Rar, got));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "roms/a.pce");
    EXPECT_EQ(got[0].data, a);
    EXPECT_FALSE(got[1].regular);
    EXPECT_EQ(got[2].data, b);
  }
  // The library takes no entry whose size is left unknown: the walk ends there.
  std::vector<Read> got;
  ASSERT_TRUE(ReadAll(Put(folder, "u.rar", BuildRar5({{"a.pce", a}, {"b.pce", b, false, true}, {"c.pce", a}})),
                      LibarchiveFormat::Rar, got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, a);
}

TEST(LibarchiveReader, NothingOpensWithoutTheLibrary) {
  if (LibarchiveBuiltIn()) GTEST_SKIP() << "built with libarchive";
  LibarchiveReading r;
  EXPECT_FALSE(LibarchiveOpen(r, Sample("rar5-solid.rar").string().c_str(), LibarchiveFormat::Rar));
  EXPECT_FALSE(LibarchiveNextEntry(r));
}

}  // namespace
