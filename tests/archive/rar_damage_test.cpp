// Damaged RAR archives, one row each: what a rename (or scan) run shows for
// the archive on the console and in the RAR error log, with nothing moved
// or written beside it, no descriptor left open and no buffer grown for an
// archive that yields nothing to extract.
#include <gtest/gtest.h>

#include <functional>

#include "archive/rar_fixtures.h"
#include "archive/rar_reader.h"
#include "catalogue/found_set.h"
#include "rename/rename_engine.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/rar_scan.h"
#include "scan/walk.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace rartest;

namespace {

// An image the catalogue knows, so that a rename run that reads it whole
// moves the archive: "left alone" is then a result, not a given.
const Bytes& Image() {
  static const Bytes image = MakeCatalogueImage(3, 20000, 3);
  return image;
}

RarFile Stored() { return StoredFile("game.pce", Image()); }
RarFile Packed() { return CompressedFiles({{"game.pce", Image()}}, false)[0]; }

Bytes One(RarFile f) { return BuildRar(ArchiveOf({f})); }
Bytes Changed(RarFile f, const std::function<void(RarFile&)>& change) {
  change(f);
  return One(f);
}
Bytes Patched(const RarArchive& archive, const std::function<void(Bytes&, const RarLayout&)>& patch) {
  RarLayout layout;
  Bytes rar = BuildRar(archive, &layout);
  patch(rar, layout);
  return rar;
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// Three solid entries; only the first sends tables, so the others depend on it.
std::vector<RarFile> SolidFiles() {
  return CompressedFiles({{"a.pce", MakeCatalogueImage(4, 20000, 4)},
                          {"b.pce", MakeCatalogueImage(5, 20000, 5)},
                          {"c.pce", MakeCatalogueImage(6, 20000, 6)}},
                         true);
}

// A stream whose first table is over-subscribed: every length is 1.
Bytes BadTableStream() {
  RarEncoder encoder;
  RarTableOptions tables;
  tables.lengths.assign(374, 1);
  encoder.BeginEntry(false);
  encoder.Tables(tables);
  encoder.EndEntry();
  Bytes stream = encoder.Finish()[0];
  stream.resize(stream.size() + 200, 0x55);
  return stream;
}

// A stream whose first table set cannot be read: the bit-length code gives
// symbols 0 and 16 one bit each, and the first length sent is a repeat of
// the length before it, of which there is none.
Bytes UnreadableTableStream() {
  std::string bits = "00";                       // LZ mode, fresh lengths
  bits += "0001" + std::string(60, '0') + "0001" + "00000000";  // 19 bit lengths
  bits += "100";                                 // symbol 16 first
  Bytes stream((bits.size() + 7) / 8 + 64, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') stream[i / 8] = static_cast<uint8_t>(stream[i / 8] | 0x80 >> (i % 8));
  return stream;
}

enum class Mode { Rename, Scan };

struct Row {
  const char* label;
  std::function<Bytes()> build;
  std::string console;
  std::string rarLog = "";
  bool grows = true;       // a buffer is allocated for an extraction
  Mode mode = Mode::Rename;
  std::string listing = "";  // scan runs
};

const std::string NotRar = "bad.rar is not a RAR file\n";
const std::string NoRoms = std::string(NoRomsIn) + "bad.rar\n";
const std::string Unrecognized = "Unrecognized image size in bad.rar\n";
const std::string Short = "unrar: error unpacking bad.rar\n";
const std::string NotImage = "NOT in NEC PC Engine - TurboGrafx-16 Format --> bad.rar\n";
const std::string ErrorReading = "Error reading bad.rar ... skipping\n";

std::vector<Row> Rows() {
  const Bytes stored = One(Stored());
  RarLayout layout;
  BuildRar(ArchiveOf({Stored()}), &layout);
  const size_t header = layout.block[0], data = layout.data[0];
  Bytes zeros(Image().size(), 0);
  Bytes half(Image().begin(), Image().begin() + 10000);
  half.resize(Image().size(), 0);
  std::string longName = std::string(255, 'n') + ".pce" + std::string(41, 'x');
  RarArchive commentFirst = ArchiveOf({Stored()});
  commentFirst.items.insert(commentFirst.items.begin(), CommentBlock("a comment"));

  return {
      {"sound stored archive", [=] { return stored; }, ""},
      {"sound compressed archive", [] { return One(Packed()); }, ""},
      // Truncated headers.
      {"empty file", [] { return Bytes{}; }, NotRar, "", false},
      {"marker cut", [=] { return Cut(stored, 6); }, NotRar, "", false},
      {"archive header cut", [=] { return Cut(stored, 7 + 12); }, NotRar, "", false},
      {"file header cut before its name", [=] { return Cut(stored, header + 31); }, NotRar, "", false},
      {"name cut by the end of the file", [=] { return Cut(stored, header + 32 + 3); }, NoRoms, "", false},
      {"data cut by the end of the file", [=] { return Cut(stored, data + 10000); }, Short, Short, true, Mode::Scan,
       ListingLine(half, "bad")},
      {"header size past the end of the file",
       [] { return Changed(Stored(), [](RarFile& f) { f.headerSize = 0xFFFF; }); }, Short + NotImage, Short},
      // Blocks that end the walk.
      {"header size 5", [] { return Changed(Stored(), [](RarFile& f) { f.headerSize = 5; }); }, NotRar, "", false},
      {"header size 0 after a comment",
       [=] { return Patched(commentFirst, [](Bytes& b, const RarLayout& l) { Put16(b, l.block[1] + 5, 0); }); }, NotRar,
       "", false},
      {"a block whose size would wrap back before itself",
       [=] {
         return Patched(commentFirst, [](Bytes& b, const RarLayout& l) {
           Put16(b, l.block[0] + 3, 0x8000);
           Put32(b, l.block[0] + 7, 0xFFFFFFFF);
         });
       },
       NotRar, "", false},
      {"a block pointing past the end",
       [=] {
         return Patched(commentFirst, [](Bytes& b, const RarLayout& l) {
           Put16(b, l.block[0] + 3, 0x8000);
           Put32(b, l.block[0] + 7, 0x10000);
         });
       },
       NotRar, "", false},
      {"end block before the file",
       [] {
         RarArchive a = ArchiveOf({Stored()});
         a.items.insert(a.items.begin(), EndBlock());
         return BuildRar(a);
       },
       NotRar, "", false},
      {"sub-blocks before the file are walked over",
       [] {
         RarArchive a = ArchiveOf({Stored()});
         a.items.insert(a.items.begin(), SubBlock(0x100, Bytes(100, 1)));
         a.items.insert(a.items.begin(), OwnerBlock("me", "us"));
         return BuildRar(a);
       },
       ""},
      // Names.
      {"name of 0 bytes", [] { return Changed(Stored(), [](RarFile& f) { f.name = ""; }); }, NoRoms, "", false},
      {"name of 300 bytes: 259 kept, data after the whole header",
       [=] { return Changed(Stored(), [=](RarFile& f) { f.name = longName; }); }, "", "", true, Mode::Scan,
       ListingLine(Image(), "bad")},
      // Sizes.
      {"unpacked size 0", [] { return Changed(Stored(), [](RarFile& f) { f.unpackedSize = 0; }); }, Unrecognized, "",
       false},
      {"unpacked size 0xFFFFFFFF", [] { return Changed(Stored(), [](RarFile& f) { f.unpackedSize = 0xFFFFFFFF; }); },
       Unrecognized, "", false},
      {"compressed, unpacked size 0xFFFFFFFF",
       [] { return Changed(Packed(), [](RarFile& f) { f.unpackedSize = 0xFFFFFFFF; }); }, Unrecognized, "", false},
      {"packed size 0", [] { return Changed(Stored(), [](RarFile& f) { f.packedSize = 0; }); }, Short + NotImage,
       Short},
      {"compressed, packed size 0", [] { return Changed(Packed(), [](RarFile& f) { f.packedSize = 0; }); },
       Short + NotImage, Short},
      {"packed size 0xFFFFFFFF (stored data all there)",
       [] { return Changed(Stored(), [](RarFile& f) { f.packedSize = 0xFFFFFFFF; }); }, ""},
      {"packed size past the end, data short",
       [] {
         return Changed(Stored(), [](RarFile& f) {
           f.packed.resize(10000);
           f.packedSize = 20000;
         });
       },
       Short, Short, true, Mode::Scan, [] {
         Bytes b(Image().begin(), Image().begin() + 10000);
         Bytes end = BuildRar(RarArchive{});  // the end block is read as data
         b.insert(b.end(), end.end() - 7, end.end());
         b.resize(Image().size(), 0);
         return ListingLine(b, "bad");
       }()},
      {"compressed, packed size past the end", [] { return Changed(Packed(), [](RarFile& f) { f.packedSize = static_cast<uint32_t>(f.packed.size() + 5000); }); },
       ""},
      // Damaged streams.
      {"stream cut", [] { return Changed(Packed(), [](RarFile& f) { f.packed.resize(f.packed.size() / 2); }); }, Short,
       Short},
      {"stream of zeros", [] { return Changed(Packed(), [](RarFile& f) { std::fill(f.packed.begin(), f.packed.end(), 0); }); },
       Short + NotImage, Short},
      {"over-subscribed table", [] { return Changed(Packed(), [](RarFile& f) { f.packed = BadTableStream(); }); },
       Short + NotImage, Short},
      {"table that cannot be read",
       [] { return Changed(Packed(), [](RarFile& f) { f.packed = UnreadableTableStream(); }); }, Short + NotImage, Short},
      // What is never checked.
      {"wrong header CRC", [] { return Changed(Stored(), [](RarFile& f) { f.headerCrc = 0x1234; }); }, ""},
      {"wrong file CRC", [] { return Changed(Stored(), [](RarFile& f) { f.crc ^= 1; }); }, ""},
      {"encrypted stored entry, read as it is",
       [] { return Changed(Stored(), [](RarFile& f) { f.flags |= EncryptedFlag; }); }, ""},
      // Versions.
      {"later generation", [] { return Changed(Packed(), [](RarFile& f) { f.unpackVersion = 29; }); },
       ErrorReading + "Cannot process RAR3 format for game.pce\n"},
      {"1.x compressed data", [] { return Changed(Packed(), [](RarFile& f) { f.unpackVersion = 15; }); },
       ErrorReading + "Cannot process RAR3 format for game.pce\n"},
      // Solid archives.
      {"solid, first entry damaged",
       [] {
         std::vector<RarFile> files = SolidFiles();
         files[0].packed = UnreadableTableStream();
         return BuildRar(ArchiveOf(files, true));
       },
       Short + NotImage + Short + NotImage + Short + NotImage, Short + Short + Short, true, Mode::Scan},
      {"solid, a later-generation entry before the images",
       [] {
         std::vector<RarFile> files = SolidFiles();
         RarFile later = files[0];
         later.name = "readme.txt";
         later.unpackVersion = 29;
         files.insert(files.begin(), later);
         files[1].flags |= SolidFlag;
         return BuildRar(ArchiveOf(files, true));
       },
       ErrorReading + "Cannot process RAR3 format for a.pce\n" + ErrorReading +
           "Cannot process RAR3 format for b.pce\n" + ErrorReading + "Cannot process RAR3 format for c.pce\n",
       "", true, Mode::Scan},
      {"solid, a damaged entry in the middle",
       [] {
         std::vector<RarFile> files = SolidFiles();
         files[1].packed.resize(10);
         return BuildRar(ArchiveOf(files, true));
       },
       Short, Short, true, Mode::Scan},
  };
}

// Windows has no /proc: there the count is not checked (the file handling
// is the same code on both).
size_t OpenDescriptors() {
  size_t n = 0;
#ifndef _WIN32
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
#endif
  return n;
}

// A rename run moves the archive only when it read the image whole: the
// rows that report nothing; every damage leaves the archive alone.
TEST(RarDamage, EachDamageIsReportedAsDesignedAndLeavesTheArchiveAlone) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.label);
    ScratchRun run;
    WriteFile(run.start / "bad.rar", row.build());
    auto before = Snapshot(run.start);
    size_t descriptors = OpenDescriptors();
    ResetOptions();
    RunOptions.renameMode = row.mode == Mode::Rename;
    RunOptions.scanMode = row.mode == Mode::Scan;
    ReleaseImageBuffer();
    platform::IdentifyPath("bad.rar", IdentityOfFileRead);  // as the walk takes it before the read
    EXPECT_EQ(Console([] { ScanRarFile("bad.rar"); }), row.console);
    EXPECT_EQ(ReadFile(run.start / "Dorv_RAR.txt"), row.rarLog);
    std::string listing = run.Listing();  // also closes it
    if (!row.listing.empty()) { EXPECT_EQ(listing, row.listing); }
    fs::remove(run.start / "Dorv_RAR.txt");
    fs::remove(run.start / "PCEScan.txt");
    bool moves = row.mode == Mode::Rename && row.console.empty();
    EXPECT_EQ(!Exists(run.start / "bad.rar"), moves);
    if (moves) {
      ResetFoundCounts();  // closes the run's journal of finds, opened by the move
      EXPECT_EQ(Snapshot(run.start / "PCERen").size(), 1u);
      fs::remove_all(run.start / "PCERen");
      WriteFile(run.start / "bad.rar", row.build());
    }
    EXPECT_EQ(Snapshot(run.start), before);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(imageFromArchive, 0);
    if (!row.grows) { EXPECT_EQ(ImageBuffer.capacity, 0u) << "a buffer was allocated"; }
  }
}

}  // namespace
