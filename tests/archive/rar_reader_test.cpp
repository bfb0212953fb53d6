// The RAR reader on sound archives: the block walk and the entry fields,
// names, where entry data starts, the unpack-version rule, stored,
// compressed and solid entries, extraction in archive order through one
// open archive, and an independent reader (unar) on the writer's archives.
#include "archive/rar_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "archive/rar_fixtures.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace rartest;

namespace {

struct Listed {
  std::string name;
  uint32_t packed, unpacked, crc;
  uint8_t method, version, host;
  uint32_t time, attributes;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> List(const char* path, int* count = nullptr) {
  RarEntryInfo* list = nullptr;
  int n = RarListArchive(&list, path);
  if (count) *count = n;
  std::vector<Listed> out;
  for (const RarEntryInfo* e = list; e; e = e->next) {
    EXPECT_EQ(e->nameLength, e->name.size());
    out.push_back({e->name, e->packedSize, e->unpackedSize, e->fileCrc, e->method, e->unpackVersion, e->hostOs,
                   e->fileTime, e->attributes});
  }
  EXPECT_EQ(static_cast<size_t>(n), out.size());
  RarFreeList(list);
  return out;
}

struct Extracted {
  int result = -1;
  bool otherScheme = false;
  Bytes data;  // the produced bytes
  size_t bufferSize = 0;
};

Extracted Extract(const char* path, const char* name) {
  Extracted x;
  std::unique_ptr<unsigned char[]> data;
  uint32_t produced = 7;
  x.result = RarExtractFile(path, name, data, &produced, &x.otherScheme);
  if (x.result == 1) {
    EXPECT_NE(data, nullptr);
    x.data.assign(data.get(), data.get() + produced);
  } else {
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(produced, 0u);
  }
  return x;
}

Listed Of(const RarFile& f) {
  return {f.name, static_cast<uint32_t>(f.packed.size()), f.unpackedSize, f.crc, f.method, f.unpackVersion,
          f.hostOs, f.fileTime, f.attributes};
}

// Comments, sub-blocks with and without data and blocks of other types are
// walked over; the end block ends the walk; the archive header's own size
// places the first block. Both markers read alike.
TEST(RarReader, ListsFileEntriesAcrossOtherBlocksUntilTheEndBlock) {
  ScratchRun run;
  RarFile a = StoredFile("game.pce", MakeImage(20000, 1));
  a.hostOs = HostUnix;
  a.attributes = 0x81A4;
  a.fileTime = 0x12345678;
  RarFile b = StoredFile("dir\\Other.SGX", MakeNonImage(3000, 2));
  RarFile later = LaterGenerationFile("new.pce", Bytes(40, 0x5A), MakeImage(15000, 3));
  RarFile after = StoredFile("after.pce", MakeImage(100, 4));
  RarBlock stream;  // a later-generation sub-block with a data area
  stream.type = 0x7A;
  stream.flags = LongBlock;
  stream.fields = Bytes(25, 0);
  stream.data = Bytes(77, 0xEE);
  for (const std::string& marker : {RarMarker, UniqueMarker}) {
    SCOPED_TRACE(marker);
    RarArchive archive;
    archive.marker = marker;
    archive.archiveExtra = Bytes(9, 0x42);  // as an archive comment inside the header would
    archive.items = {OwnerBlock("user", "users"), a, CommentBlock("made by a test"), SubBlock(0x100, Bytes(50, 7)),
                     DirectoryEntry("dir"), stream, b, later, EndBlock(), after};
    archive.endBlock = false;
    WriteFile(run.start / "x.rar", BuildRar(archive));
    RarFile dir = DirectoryEntry("dir");
    EXPECT_EQ(List("x.rar"), (std::vector<Listed>{Of(a), Of(dir), Of(b), Of(later)}));
    EXPECT_EQ(Extract("x.rar", "game.pce").data, a.packed);
    EXPECT_EQ(Extract("x.rar", "dir\\Other.SGX").data, b.packed);
    EXPECT_EQ(Extract("x.rar", "after.pce").result, 0);
  }
}

TEST(RarReader, NotAnArchiveListsNothing) {
  ScratchRun run;
  Bytes sound = BuildRar(ArchiveOf({StoredFile("a.pce", MakeImage(100, 1))}));
  Bytes otherMarker = sound;
  otherMarker[6] = 0x01;  // "Rar!" 1A 07 01 opens the next generation's format
  Bytes cutHeader(sound.begin(), sound.begin() + 7 + 12);
  RarArchive blocks;
  blocks.items = {CommentBlock("hello"), OwnerBlock("a", "b")};
  Bytes onlyBlocks = BuildRar(blocks);
  struct Case {
    const char* label;
    Bytes file;
  } cases[] = {{"empty", {}},
               {"six bytes of marker", Bytes(sound.begin(), sound.begin() + 6)},
               {"another marker", otherMarker},
               {"archive header cut", cutHeader},
               {"only other blocks", onlyBlocks},
               {"a ZIP file", Bytes{0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(run.start / "x.rar", c.file);
    int count = -1;
    EXPECT_TRUE(List("x.rar", &count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Extract("x.rar", "a.pce").result, 0);
  }
  EXPECT_EQ(Extract("missing.rar", "a.pce").result, 0);
}

TEST(RarReader, NamesCompareWithoutCaseOrSeparators) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"Games\\pce.rom", "games/PCE.ROM", true}, {"GAMES_pce.rom", "Games\\pce.rom", true},
               {"a.pce", "a.pc", false},                  {"", "", true},
               {"\xE4.pce", "\xC4.pce", false},            {"a/b", "a\\b", true},
               {"a-b", "a_b", false}};
  for (const auto& c : cases) EXPECT_EQ(RarNamesEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
  // Only the first 511 characters count.
  std::string longA(600, 'x'), longB(600, 'x');
  longB[550] = 'y';
  EXPECT_TRUE(RarNamesEqual(longA.c_str(), longB.c_str()));
  longB[510] = 'y';
  EXPECT_FALSE(RarNamesEqual(longA.c_str(), longB.c_str()));
  EXPECT_EQ(RarNameKey("Dir\\sub/a.Pce"), "DIR_SUB_A.PCE");

  ScratchRun run;
  Bytes image = MakeImage(500, 5);
  WriteFile(run.start / "x.rar", StoredRar({{"OTHER.PCE", MakeImage(300, 6)}, {"DIR\\NAME.PCE", image}}));
  EXPECT_EQ(Extract("x.rar", "dir/Name.pce").data, image);
  EXPECT_EQ(Extract("x.rar", "dir\\name.pcx").result, 0);
}

// Entry data starts at the block's offset plus its header size, whatever
// the header holds after the part that is read: a name longer than the
// part kept, fields after the name, 64-bit sizes before it.
TEST(RarReader, EntryDataStartsWhereTheHeaderEnds) {
  ScratchRun run;
  Bytes image = MakeImage(30000, 7), text = MakeNonImage(1000, 8);
  const std::string longName = std::string(290, 'n') + ".pce";
  RarFile longNamed = StoredFile(longName, image);
  RarFile withTimes = LaterGenerationFile("times.pce", image, image, MethodStored);
  withTimes.unpackVersion = 20;
  withTimes.afterName = Bytes{0x00, 0xF0, 1, 2, 3, 4, 5, 6, 7};  // a salt-like tail
  RarFile wide = StoredFile("wide.pce", image);
  wide.flags |= HighSizeFlag;
  RarFile huge = StoredFile("huge.pce", text);
  huge.flags |= HighSizeFlag;
  huge.highUnpackedSize = 1;  // 4 GiB + 1000 bytes
  RarFile next = StoredFile("next.txt", text);
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({longNamed, withTimes, wide, huge, next})));

  std::vector<Listed> listed = List("x.rar");
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].name, longName.substr(0, 259));
  EXPECT_EQ(listed[2].name, "wide.pce");
  EXPECT_EQ(listed[2].unpacked, image.size());
  EXPECT_EQ(listed[3].name, "huge.pce");
  EXPECT_EQ(listed[3].unpacked, 0xFFFFFFFFu);  // no image has that size
  EXPECT_EQ(listed[3].packed, text.size());
  EXPECT_EQ(listed[4].name, "next.txt");

  EXPECT_EQ(Extract("x.rar", longName.substr(0, 259).c_str()).data, image);
  EXPECT_EQ(Extract("x.rar", longName.c_str()).result, 0);  // the header keeps 259 bytes of it
  EXPECT_EQ(Extract("x.rar", "times.pce").data, image);
  EXPECT_EQ(Extract("x.rar", "wide.pce").data, image);
  EXPECT_EQ(Extract("x.rar", "huge.pce").result, 0);  // no buffer of 4 GiB
  EXPECT_EQ(Extract("x.rar", "next.txt").data, text);
}

// Versions 13-20 are stored or 2.0-compressed data; compressed data of
// versions below 20 is an older scheme, above 20 a later one.
TEST(RarReader, UnpackVersionDecidesWhatIsExtracted) {
  ScratchRun run;
  Bytes image = MakeImage(20000, 9);
  std::vector<RarFile> packed = CompressedFiles({{"c.pce", image}}, false);
  struct Case {
    uint8_t method, version;
    bool extracted;
  } cases[] = {{MethodStored, 13, true},  {MethodStored, 20, true},  {MethodStored, 12, false},
               {MethodStored, 21, false}, {MethodStored, 29, false}, {MethodNormal, 20, true},
               {MethodNormal, 15, false}, {MethodNormal, 13, false}, {MethodNormal, 26, false},
               {MethodNormal, 29, false}, {0x35, 20, true},          {0x31, 36, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " v" + std::to_string(c.version));
    RarFile f = c.method == MethodStored ? StoredFile("x.pce", image) : packed[0];
    f.name = "x.pce";
    f.method = c.method;
    f.unpackVersion = c.version;
    WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({f})));
    EXPECT_EQ(List("x.rar").size(), 1u);  // listed as found
    Extracted x = Extract("x.rar", "x.pce");
    EXPECT_EQ(x.result, c.extracted ? 1 : 0);
    EXPECT_EQ(x.otherScheme, !c.extracted);
    if (c.extracted) { EXPECT_EQ(x.data, image); }
  }
}

// No password is used: an encrypted stored entry gives its bytes as they
// are, the smaller of its two sizes.
TEST(RarReader, StoredEntriesGiveTheSmallerOfTheirSizes) {
  ScratchRun run;
  Bytes cipher = MakeNonImage(5000, 10);
  RarFile locked = StoredFile("locked.pce", cipher);
  locked.flags |= EncryptedFlag;
  RarFile shortData = StoredFile("short.pce", cipher);
  shortData.unpackedSize = 6000;  // more than the data area holds
  RarFile longData = StoredFile("long.pce", cipher);
  longData.unpackedSize = 4000;
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({locked, shortData, longData})));
  EXPECT_EQ(Extract("x.rar", "locked.pce").data, cipher);
  EXPECT_EQ(Extract("x.rar", "short.pce").data, cipher);
  EXPECT_EQ(Extract("x.rar", "long.pce").data, Bytes(cipher.begin(), cipher.begin() + 4000));
}

// What an entry claims never decides what is allocated: an earlier entry of
// the wanted name that claims 4 GiB is refused, not given a buffer; the
// largest image size is still extracted.
TEST(RarReader, NoEntryIsGivenMoreRoomThanTheLargestImage) {
  ScratchRun run;
  Bytes data = MakeImage(3000, 18);
  RarFile huge = StoredFile("a.pce", data);
  huge.unpackedSize = 0xFFFFFFECu;
  RarFile later = StoredFile("a.pce", data);
  RarFile largest = StoredFile("largest.pce", data);
  largest.unpackedSize = 3146752;
  RarFile above = StoredFile("above.pce", data);
  above.unpackedSize = 3146753;
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({huge, later, largest, above})));
  EXPECT_EQ(Extract("x.rar", "a.pce").result, 0);
  EXPECT_EQ(Extract("x.rar", "above.pce").result, 0);
  Extracted x = Extract("x.rar", "largest.pce");
  EXPECT_EQ(x.result, 1);
  EXPECT_EQ(x.data, data);
}

// Compressed entries, alone and in solid streams whose later entries refer
// back into earlier ones. Stored entries, directories and entries without
// packed data inside a solid stream do not disturb it.
TEST(RarReader, ExtractsCompressedAndSolidEntries) {
  ScratchRun run;
  Bytes a = MakeImage(70000, 11), b = MakeImage(50000, 12), c = MakeImage(40000, 13);
  b.insert(b.end(), a.begin() + 1000, a.begin() + 30000);  // matches into the entry before
  c.insert(c.end(), b.begin(), b.begin() + 20000);
  const Named files = {{"a.pce", a}, {"b.pce", b}, {"c.pce", c}};

  WriteFile(run.start / "plain.rar", CompressedRar(files, false));
  std::vector<RarFile> solid = CompressedFiles(files, true);
  RarArchive mixed = ArchiveOf(solid, true);
  RarFile stored = StoredFile("readme.txt", MakeNonImage(700, 14));
  RarFile dir = DirectoryEntry("folder");
  dir.method = MethodNormal;  // a compressed-looking directory
  RarFile empty = CompressedFile("empty.pce", {}, {});
  empty.flags |= SolidFlag;
  mixed.items.insert(mixed.items.begin() + 1, stored);
  mixed.items.insert(mixed.items.begin() + 2, dir);
  mixed.items.insert(mixed.items.begin() + 3, empty);
  mixed.items.insert(mixed.items.begin() + 4, SubBlock(0x100, Bytes(30, 1)));
  WriteFile(run.start / "solid.rar", BuildRar(mixed));

  for (const char* path : {"plain.rar", "solid.rar"}) {
    SCOPED_TRACE(path);
    for (const auto& [name, data] : files) {
      Extracted x = Extract(path, name.c_str());
      EXPECT_EQ(x.result, 1) << name;
      EXPECT_TRUE(x.data == data) << name;
    }
  }
  EXPECT_EQ(Extract("solid.rar", "readme.txt").data, stored.packed);
  EXPECT_EQ(Extract("solid.rar", "folder").result, 1);
  EXPECT_EQ(Extract("solid.rar", "folder").data, Bytes{});
  EXPECT_EQ(Extract("solid.rar", "empty.pce").data, Bytes{});

  // The same entries taken in archive order through one open archive.
  RarExtraction x;
  ASSERT_TRUE(RarOpenExtraction(x, "solid.rar"));
  for (const char* name : {"a.pce", "readme.txt", "b.pce", "c.pce"}) {
    ASSERT_EQ(RarSeekEntry(x, name), RarSeek::Found) << name;
    Bytes out(x.entry.unpackedSize);
    uint32_t produced = 0;
    RarReadEntry(x, out.data(), &produced);
    EXPECT_EQ(produced, out.size()) << name;
    EXPECT_TRUE(out == (std::string(name) == "readme.txt" ? stored.packed : files[name[0] - 'a'].second)) << name;
  }
  EXPECT_EQ(RarSeekEntry(x, "a.pce"), RarSeek::Ended);  // passed: the walk goes only forward
  RarCloseExtraction(x);
  EXPECT_EQ(RarSeekEntry(x, "a.pce"), RarSeek::Ended);
}

// An entry skipped in a solid archive is still decoded on the way, and one
// found but never read is decoded when the walk goes on.
TEST(RarReader, OneOpenArchiveGivesWhatSeparateExtractionsGive) {
  ScratchRun run;
  Bytes a = MakeImage(30000, 15), b = MakeImage(30000, 16), c = MakeImage(30000, 17);
  b.insert(b.end(), a.begin(), a.end());
  c.insert(c.end(), b.begin(), b.end());
  WriteFile(run.start / "s.rar", CompressedRar({{"a.pce", a}, {"b.pce", b}, {"c.pce", c}}, true));
  RarExtraction x;
  ASSERT_TRUE(RarOpenExtraction(x, "s.rar"));
  ASSERT_EQ(RarSeekEntry(x, "b.pce"), RarSeek::Found);  // found, not read
  ASSERT_EQ(RarSeekEntry(x, "c.pce"), RarSeek::Found);
  Bytes out(c.size());
  uint32_t produced = 0;
  RarReadEntry(x, out.data(), &produced);
  EXPECT_EQ(produced, c.size());
  EXPECT_TRUE(out == c);
  RarCloseExtraction(x);
}

// unar, an independent reader, extracts every archive the writer makes to
// exactly the bytes it was given.
TEST(RarReader, UnarExtractsTheWritersArchives) {
  if (!HaveUnar()) GTEST_SKIP() << "unar/lsar are not installed (Debian package unar); .ci/run installs them";
  ScratchRun run;
  Bytes a = MakeImage(60000, 21), b = MakeImage(40000, 22), text = MakeNonImage(3000, 23);
  b.insert(b.end(), a.begin(), a.begin() + 25000);
  Bytes audio(30000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(128 + 60 * ((i / 40) % 2 ? 1 : -1) + i % 7);
  RarEncoder encoder;  // audio in two channels, then LZ with a table replaced mid-entry
  RarTableOptions audioTables;
  audioTables.audio = true;
  audioTables.channels = 2;
  encoder.BeginEntry(false);
  encoder.Tables(audioTables);
  encoder.Audio(audio);
  encoder.EndEntry();
  encoder.BeginEntry(false);
  RarLzOptions lz;
  lz.tablesEvery = 15000;
  lz.tables.keepPrevious = true;
  encoder.Tables();
  encoder.Compress(a, lz);
  encoder.EndEntry();
  std::vector<Bytes> streams = encoder.Finish();
  ASSERT_EQ(encoder.error, "");

  struct Case {
    const char* label;
    RarArchive archive;
    Named expected;
    std::string laterGeneration = "";  // unar reads it; we refuse it by its version
  };
  RarArchive blocks = ArchiveOf({StoredFile("a.pce", a), DirectoryEntry("docs"), StoredFile("docs\\t.txt", text)});
  blocks.items.insert(blocks.items.begin(), CommentBlock("comment"));
  blocks.items.insert(blocks.items.begin() + 2, OwnerBlock("user", "group"));
  blocks.items.insert(blocks.items.begin() + 3, SubBlock(0x100, Bytes(20, 3)));
  RarArchive bigHeader = ArchiveOf({StoredFile("a.pce", a)});
  bigHeader.items.push_back(LaterGenerationFile("later.txt", text, text, MethodStored));
  Case cases[] = {
      {"stored, with other blocks between files", blocks, {{"a.pce", a}, {"docs/t.txt", text}}},
      {"later-generation header after a stored file", bigHeader, {{"a.pce", a}, {"later.txt", text}}, "later.txt"},
      {"compressed", ArchiveOf(CompressedFiles({{"a.pce", a}, {"t.txt", text}}, false)), {{"a.pce", a}, {"t.txt", text}}},
      {"solid", ArchiveOf(CompressedFiles({{"a.pce", a}, {"b.pce", b}, {"t.txt", text}}, true), true),
       {{"a.pce", a}, {"b.pce", b}, {"t.txt", text}}},
      {"audio and replaced tables",
       ArchiveOf({CompressedFile("audio.wav", streams[0], audio), CompressedFile("a.pce", streams[1], a)}),
       {{"audio.wav", audio}, {"a.pce", a}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(run.start / "out");
    WriteFile(run.start / "x.rar", BuildRar(c.archive));
    ASSERT_EQ(std::system("lsar -t x.rar >lsar.txt 2>&1"), 0) << ReadFile(run.start / "lsar.txt");
    ASSERT_EQ(std::system("unar -q -f -D -o out x.rar >unar.txt 2>&1"), 0) << ReadFile(run.start / "unar.txt");
    for (const auto& [name, data] : c.expected)
      EXPECT_TRUE(ReadFile(run.start / "out" / name) == Str(data)) << name;
    // And our reader agrees.
    for (const auto& [name, data] : c.expected) {
      Extracted x = Extract("x.rar", name.c_str());
      EXPECT_EQ(x.result, name == c.laterGeneration ? 0 : 1) << name;
      if (x.result == 1) { EXPECT_TRUE(x.data == data) << name; }
    }
  }
}

}  // namespace
