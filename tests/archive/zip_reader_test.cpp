// The ZIP reader on sound archives, our own and a real archiver's: entry
// fields, stored and deflated data, the end-record search, the directory
// walk, the inflate chunk rules and the faults it gives.
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/zip_messages.h"
#include "archive/zip_writer.h"
#include "run/messages.h"
#include "run/options.h"
#include "scan/zip_scan.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace ziptest;

namespace {

// The fault of the last open or directory step.
ZipFault LastFault = ZipFault::None;

Bytes ReadEntry(const ZipEntry* entry, ZipArchive* archive, ZipFault& result) {
  Bytes buffer(entry->uncompressedSize);
  result = ZipReadEntry(entry, archive, buffer.data());
  return buffer;
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesWithTheirFields) {
  ScratchRun run;
  ZipPlan plan;
  plan.files = {ZipFile{"game.pce", MakeImage(50000, 1)},
                ZipFile{"folder/", {}, 0},
                ZipFile{"notes.txt", Text("stored text\n"), 0},
                ZipFile{"big.pce", MakeImage(200000, 2)}};  // several 32 KiB chunks
  plan.files[0].extra = Bytes(9, 0x55);
  plan.files[0].comment = Text("a comment");
  plan.files[2].versionNeeded = 10;
  ZipLayout layout;
  WriteFile(run.start / "good.zip", BuildZip(plan, &layout));

  ZipArchive* archive = ZipOpen("good.zip", LastFault);
  ASSERT_NE(archive, nullptr);
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const ZipFile& f = plan.files[i];
    const ZipEntry* entry = ZipNextEntry(archive, LastFault);
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(entry->signature, 0x02014B50u);
    EXPECT_EQ(entry->name, f.name);
    EXPECT_EQ(entry->nameLength, f.name.size());
    EXPECT_EQ(entry->extraLength, f.extra.size());
    EXPECT_EQ(entry->commentLength, f.comment.size());
    EXPECT_EQ(entry->method, f.method);
    EXPECT_EQ(entry->versionNeeded, f.versionNeeded);
    EXPECT_EQ(entry->hostSystem, 3);
    EXPECT_EQ(entry->crc32, Crc32(f.data));
    EXPECT_EQ(entry->uncompressedSize, f.data.size());
    EXPECT_EQ(entry->compressedSize, PayloadOf(f).size());
    EXPECT_EQ(entry->localHeaderOffset, layout.local[i]);
    if (f.data.empty()) continue;  // a folder: a stored entry of size 0 does not read
    for (int again = 0; again < 2; ++again) {  // an entry may be read more than once
      ZipFault result = ZipFault::Shortage;
      EXPECT_EQ(ReadEntry(entry, archive, result), f.data) << f.name;
      EXPECT_EQ(result, ZipFault::None) << f.name;
    }
  }
  EXPECT_EQ(ZipNextEntry(archive, LastFault), nullptr);
  EXPECT_EQ(ZipNextEntry(archive, LastFault), nullptr);
  ZipClose(archive);
  EXPECT_FALSE(Exists(run.start / "Dorv_ZIP.txt"));
}

// A real archiver's output: extra fields that differ between the local
// header and the directory, data descriptors, folders, and encryption.
TEST(ZipReader, ReadsWhatTheZipArchiverWrites) {
  if (!HaveZipTool()) GTEST_SKIP() << "no zip archiver on this machine";
  ScratchRun run;
  Bytes image = MakeImage(90000, 4);
  Bytes text = MakeNonImage(5000, 5);
  fs::create_directories(run.start / "src" / "sub");
  WriteFile(run.start / "src" / "game.pce", image);
  WriteFile(run.start / "src" / "sub" / "notes.txt", text);
  ASSERT_EQ(std::system("cd src && zip -q -r ../deflated.zip game.pce sub && zip -q -0 -r ../stored.zip game.pce sub"
                        " && zip -q - game.pce | cat > ../streamed.zip"
                        " && zip -q -P secret ../locked.zip game.pce && zip -q -0 -P secret ../locked0.zip game.pce"),
            0);

  for (const char* name : {"deflated.zip", "stored.zip", "streamed.zip"}) {
    SCOPED_TRACE(name);
    ZipArchive* archive = ZipOpen(name, LastFault);
    ASSERT_NE(archive, nullptr);
    int files = 0;
    while (const ZipEntry* entry = ZipNextEntry(archive, LastFault)) {
      if (entry->name.back() == '/') continue;
      const Bytes& expected = entry->name == "sub/notes.txt" ? text : image;
      EXPECT_TRUE(entry->name == "sub/notes.txt" || entry->name == "game.pce") << entry->name;
      EXPECT_EQ(entry->crc32, Crc32(expected));
      ZipFault result = ZipFault::Shortage;
      EXPECT_EQ(ReadEntry(entry, archive, result), expected) << entry->name;
      EXPECT_EQ(result, ZipFault::None);
      ++files;
    }
    EXPECT_EQ(files, std::string(name) == "streamed.zip" ? 1 : 2);
    ZipClose(archive);
  }
  EXPECT_EQ(run.ZipLog(), "");

  // Encrypted data is not understood: it fails as corrupt, never reads.
  struct Locked {
    const char* name;
    ZipFault result;
  } locked[] = {{"locked.zip", ZipFault::Inflating}, {"locked0.zip", ZipFault::StoredSize}};
  for (const auto& c : locked) {
    ZipArchive* archive = ZipOpen(c.name, LastFault);
    ASSERT_NE(archive, nullptr) << c.name;
    const ZipEntry* entry = ZipNextEntry(archive, LastFault);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->flags & 1, 1);
    ZipFault result = ZipFault::None;
    ReadEntry(entry, archive, result);
    EXPECT_EQ(result, c.result) << c.name;
    ZipClose(archive);
  }
  EXPECT_EQ(run.ZipLog(), "");
}

// The search must give the signature nearest the end that leaves room for
// the fixed record, wherever the chunk borders fall.
TEST(ZipReader, EndRecordSearchFindsTheLastSignatureWithRoomForTheRecord) {
  ScratchRun run;
  std::mt19937 rng(11);
  const Bytes signature = {0x50, 0x4B, 0x05, 0x06};
  auto naive = [&](const Bytes& b) -> int64_t {
    for (int64_t i = static_cast<int64_t>(b.size()) - 22; i >= 0; --i)
      if (std::equal(signature.begin(), signature.end(), b.begin() + i)) return i;
    return -1;
  };
  std::vector<Bytes> files;
  // Borders of the backward chunks for a 10,000-byte file lie at
  // 10000 - 22 - 2048 k; signatures on both sides of them.
  for (int64_t at : {0, 1, 7929, 7930, 7931, 5882, 5883, 9978, 9979, 9996}) {
    Bytes b(10000, 0);
    std::copy(signature.begin(), signature.end(), b.begin() + at);
    files.push_back(b);
  }
  files.push_back(Bytes(21, 0));
  files.push_back(Bytes{0x50, 0x4B, 0x05, 0x06});
  for (int n = 0; n < 300; ++n) {  // random files with a few signatures each
    Bytes b(rng() % 12000);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    for (int k = rng() % 4; k > 0 && b.size() >= 4; --k) {
      size_t at = rng() % (b.size() - 3);
      std::copy(signature.begin(), signature.end(), b.begin() + static_cast<long>(at));
    }
    files.push_back(b);
  }
  for (const Bytes& b : files) {
    WriteFile(run.start / "tail.bin", b);
    platform::InputFile file;
    ASSERT_TRUE(file.Open("tail.bin"));
    int64_t expected = naive(b);
    // From the file in chunks, and over the file held whole.
    for (bool held : {false, true}) {
      unsigned char record[ZipEndRecordSize] = {};
      int64_t length = static_cast<int64_t>(b.size());
      int64_t found = held ? ZipFindEndRecordInMemory(b.data(), length, record) : ZipFindEndRecord(file, length, record);
      ASSERT_EQ(found, expected) << "length " << b.size() << (held ? " held" : "");
      if (found >= 0) { EXPECT_TRUE(std::equal(record, record + ZipEndRecordSize, b.begin() + found)); }
    }
  }
}

TEST(ZipReader, DirectoryWalkStopsAtTheEntryWhoseNameRunsPastTheDirectory) {
  ScratchRun run;
  ZipLayout layout;
  Bytes zip = BuildZip(ZipPlan{{ZipFile{"a.pce", MakeImage(100, 1)}, ZipFile{"b.pce", MakeImage(100, 2)},
                                ZipFile{"c.pce", MakeImage(100, 3)}}},
                       &layout);
  // The last name is one byte longer than what is left of the directory.
  Put16(zip, layout.directoryEntry[2] + 28, 6);
  WriteFile(run.start / "walk.zip", zip);
  ZipArchive* archive = ZipOpen("walk.zip", LastFault);
  ASSERT_NE(archive, nullptr);
  const ZipEntry* first = ZipNextEntry(archive, LastFault);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "a.pce");
  const ZipEntry* second = ZipNextEntry(archive, LastFault);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->name, "b.pce");
  std::string console = Console([&] { EXPECT_EQ(ZipNextEntry(archive, LastFault), nullptr); });
  EXPECT_EQ(LastFault, ZipFault::NameLength);
  EXPECT_EQ(console, "");  // said by the caller
  EXPECT_EQ(run.ZipLog(), "");
  // The archive stays usable after the failure.
  ZipFault result = ZipFault::Shortage;
  EXPECT_EQ(ReadEntry(second, archive, result), MakeImage(100, 2));
  EXPECT_EQ(result, ZipFault::None);
  ZipClose(archive);
}

// An archive behind 2.5 GiB of other data (as in a self-extracting file):
// offsets past the signed 32-bit range still seek and read.
TEST(ZipReader, OffsetsPastTwoGigabytesWork) {
  ScratchRun run;
  constexpr uint32_t base = 0xA0000000u;
  Bytes image = MakeImage(30000, 8);
  ZipLayout layout;
  Bytes zip = BuildZip(ZipPlan({ZipFile("game.pce", image), ZipFile("b.txt", Text("stored"), 0)}), &layout);
  for (size_t i = 0; i < layout.directoryEntry.size(); ++i)
    Put32(zip, layout.directoryEntry[i] + 42, base + static_cast<uint32_t>(layout.local[i]));
  Put32(zip, layout.end + 16, base + static_cast<uint32_t>(layout.directory));
  {
    std::error_code error;
    WriteFile(run.start / "sfx.zip", Bytes{});
    fs::resize_file(run.start / "sfx.zip", base, error);  // sparse where the file system allows
    if (error) GTEST_SKIP() << "cannot make a large sparse file here";
    FILE* f = fopen("sfx.zip", "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(zip.data(), 1, zip.size(), f), zip.size());
    fclose(f);
  }
  ZipArchive* archive = ZipOpen("sfx.zip", LastFault);
  ASSERT_NE(archive, nullptr) << run.ZipLog();
  const ZipEntry* entry = ZipNextEntry(archive, LastFault);
  ASSERT_NE(entry, nullptr);
  ZipFault result = ZipFault::Shortage;
  EXPECT_EQ(ReadEntry(entry, archive, result), image);
  EXPECT_EQ(result, ZipFault::None);
  entry = ZipNextEntry(archive, LastFault);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(ReadEntry(entry, archive, result), Text("stored"));
  EXPECT_EQ(result, ZipFault::None);
  ZipClose(archive);
  EXPECT_EQ(run.ZipLog(), "");
}

// Where the deflate stream ends, counted in 32 KiB chunks of the declared
// compressed size: it must end in the inflate call after the last chunk.
TEST(ZipReader, DeflateStreamMustEndInTheLastChunk) {
  ScratchRun run;
  Bytes image = MakeImage(20000, 6);
  Bytes stream = Deflate(image);
  ASSERT_LT(stream.size(), 32768u);
  struct Case {
    size_t padTo;  // compressed size, surplus bytes after the stream
    ZipFault result;
  } cases[] = {{stream.size(), ZipFault::None},
               {stream.size() + 1, ZipFault::None},
               {32768, ZipFault::None},
               {32769, ZipFault::Inflating},
               {70000, ZipFault::Inflating}};
  for (const auto& c : cases) {
    Bytes payload = stream;
    payload.resize(c.padTo, 0x5A);
    ZipFile f{"game.pce", image};
    f.payload = payload;
    WriteFile(run.start / "chunks.zip", BuildZip(ZipPlan{{f}}));
    RunOptions.quiet = 1;
    ZipArchive* archive = ZipOpen("chunks.zip", LastFault);
    ASSERT_NE(archive, nullptr);
    const ZipEntry* entry = ZipNextEntry(archive, LastFault);
    ASSERT_NE(entry, nullptr);
    ZipFault result = ZipFault::Shortage;
    Bytes out = ReadEntry(entry, archive, result);
    EXPECT_EQ(result, c.result) << c.padTo;
    if (c.result == ZipFault::None) { EXPECT_EQ(out, image); }
    ZipClose(archive);
  }
}

// A read takes the entry's bytes, from its local header to the end of its
// data, for the archive while it is open: the same entry (listed twice
// here) reads again, an entry whose data overlaps them is damaged, and a
// fresh open of the archive starts with nothing taken.
TEST(ZipReader, AnEntryReadsAgainButDataAnotherEntryTookIsDamaged) {
  ScratchRun run;
  OverlapShape shape;
  shape.kernel = MakeImage(20000, 41);
  shape.names = {"a.pce", "b.pce", "c.pce"};
  shape.order = {1, 1, 0, 1, 2};
  std::vector<Bytes> images;
  WriteFile(run.start / "x.zip", BuildOverlapBomb(shape, &images));
  RunOptions.quiet = 1;
  ZipArchive* archive = ZipOpen("x.zip", LastFault);
  ASSERT_NE(archive, nullptr);
  const ZipFault results[] = {ZipFault::None, ZipFault::None, ZipFault::Inflating, ZipFault::None,
                              ZipFault::Inflating};
  for (size_t k = 0; k < shape.order.size(); ++k) {
    SCOPED_TRACE(k);
    const ZipEntry* entry = ZipNextEntry(archive, LastFault);
    ASSERT_NE(entry, nullptr);
    for (int again = 0; again < 2; ++again) {
      ZipFault result = ZipFault::Shortage;
      Bytes out = ReadEntry(entry, archive, result);
      EXPECT_EQ(result, results[k]);
      if (result == ZipFault::None) { EXPECT_EQ(out, images[shape.order[k]]); }
    }
  }
  ZipClose(archive);

  archive = ZipOpen("x.zip", LastFault);
  ASSERT_NE(archive, nullptr);
  const ZipEntry* outer = ZipNextEntry(archive, LastFault);
  while (outer && outer->name != "a.pce") outer = ZipNextEntry(archive, LastFault);  // its data holds the others'
  ASSERT_NE(outer, nullptr);
  ZipFault result = ZipFault::Shortage;
  EXPECT_EQ(ReadEntry(outer, archive, result), images[0]);
  EXPECT_EQ(result, ZipFault::None);
  ZipClose(archive);
}

// The reader's faults as the scan says them: never taking a name as a
// format; quiet keeps the console and the message log silent but still
// writes the ZIP error log.
TEST(ZipReader, FaultsAreSaidOnTheConsoleUnlessQuietAndAlwaysInTheLog) {
  ScratchRun run;
  auto said = [](const char* name) {
    return Console([&] {
      EXPECT_EQ(ZipOpen(name, LastFault), nullptr);
      ReportZipFault(name, LastFault);
    });
  };
  const std::string name = "50%s%d.zip";
  WriteFile(run.start / name, Bytes{});
  EXPECT_EQ(said(name.c_str()), Report(name, CorruptVerdict));
  EXPECT_EQ(LastFault, ZipFault::EmptyFile);
  EXPECT_EQ(run.ZipLog(), LogLine(name, "Empty file"));

  RunOptions.quiet = 1;
  RunOptions.logMessages = 1;
  EXPECT_EQ(said("missing.zip"), "");
  EXPECT_EQ(run.ZipLog(), LogLine(name, "Empty file") + LogLine("missing.zip", "Opening for reading"));
  CloseCachedOutputFiles();
  EXPECT_EQ(ReadFile(run.start / "PCEMsgs.txt"), "");

  RunOptions.quiet = 0;
  EXPECT_EQ(said("missing.zip"), Report("missing.zip", "Your filesystem seems to be corrupt, please check it"));

  // Nothing for none, nor for a shortage of memory, which the run says.
  for (ZipFault unsaid : {ZipFault::None, ZipFault::Shortage})
    EXPECT_EQ(Console([&] { ReportZipFault("x.zip", unsaid); }), "");
  EXPECT_EQ(run.ZipLog(), LogLine(name, "Empty file") + LogLine("missing.zip", "Opening for reading") +
                              LogLine("missing.zip", "Opening for reading"));
}

}  // namespace
