// Makes the seed corpus of every fuzz target from small generated inputs:
//   make_fuzz_seeds OUT   writes OUT/<target>/<seed> for each target.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/rar_fixtures.h"
#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/dat_writer.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace ziptest;

namespace {

// Each seed function below lays out bytes in the input format of one or more fuzz targets and
// passes them to Seed, which writes them under this root. Containers built for the zip, RAR and 7z
// scan targets also go through ReadAheadSeed, so one archive feeds several targets with different
// leading bytes. The leading bytes follow what the targets parse, so a change to a target's input
// layout needs the same change here. Out must be set before the first Seed call, as main does.
fs::path Out;

// The counter is shared by all targets, so numbers within one folder have gaps, and a seed added
// early renames those that follow. Files left in OUT by an earlier, longer run are not removed.
void Seed(const std::string& target, const Bytes& data) {
  fs::path folder = Out / target;
  fs::create_directories(folder);
  static int number = 0;
  char name[32];
  snprintf(name, sizeof name, "seed%04d", ++number);
  WriteFile(folder / name, data);
}

// Copies by length and not up to a NUL, which the option words and the UTF-16 DAT rely on.
void Seed(const std::string& target, const std::string& text) { Seed(target, Bytes(text.begin(), text.end())); }

// Inner braces make byte lists: {0} is one zero byte, while Bytes(512, 0) in parentheses is 512 of
// them.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) Append(out, p);
  return out;
}
// Big-endian, keeping only the low bytes: Be(12000, 3) gives 00 2E E0. Higher bits are dropped
// silently, so 65536 in two bytes becomes 00 00.
Bytes Be(uint32_t value, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}
// Nothing is checked here: from + n must not exceed the size of b.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// A small image the catalogue knows: 512 bytes of code, zeros after, and
// the four bytes at 600 forged to the entry's CRC. Returns the whole image
// and its nonzero patches.
struct SparseImage {
  Bytes image;
  // Offset and bytes of each stretch that is not zero. Laid over zeros of the image's size they
  // give the image again.
  std::vector<std::pair<size_t, Bytes>> patches;
};
// The size must be at least 604 to hold the forged bytes. The CRC covers the zeros too, so the
// patches match the entry only in an image of exactly this size; IdentifySeeds therefore repeats
// 12000 with them.
SparseImage KnownSparseImage(int entry, size_t size) {
  SparseImage s;
  s.image.assign(size, 0);
  Bytes code = MakeImage(512, 3);
  std::copy(code.begin(), code.end(), s.image.begin());
  ForgeCrc(s.image, 600, EntryCrc(entry));
  // Sliced after ForgeCrc, since the four bytes at 600 get their final values there.
  s.patches = {{0, code}, {600, Slice(s.image, 600, 4)}};
  return s;
}

// identify_fuzz: options, name, size, patches.
Bytes IdentifyInput(uint8_t options, uint8_t name, uint32_t size, const std::vector<std::pair<size_t, Bytes>>& patches) {
  // Two option bytes, then the size in three bytes, which limits an image to less than 16 MiB.
  Bytes in{options, name};
  Append(in, Be(size, 3));
  // Each patch is a three-byte offset, a two-byte length and the bytes: "x" at 600 becomes 00 02
  // 58 00 01 78. A patch must stay below 64 KiB. No count is written, so the patches run to the
  // end of the input.
  for (const auto& [offset, bytes] : patches) Append(in, Cat({Be(static_cast<uint32_t>(offset), 3), Be(static_cast<uint32_t>(bytes.size()), 2), bytes}));
  return in;
}

void IdentifySeeds() {
  const int zipang = EntryIndexByName("Zipang (J)");
  SparseImage known = KnownSparseImage(zipang, 12000);
  Bytes code = MakeImage(512, 5);
  const Bytes cd = Text("PC Engine CD-ROM"), tiles = Text("JGGKGKGGGGGGJGJG");
  Seed("identify_fuzz", IdentifyInput(0x01, 0, 20000, {{0, code}}));                 // scan
  Seed("identify_fuzz", IdentifyInput(0x03, 1, 12000, known.patches));               // scannew, known
  Seed("identify_fuzz", IdentifyInput(0x10, 0, 12000, known.patches));               // rename
  Seed("identify_fuzz", IdentifyInput(0x58, 0, 12000, known.patches));               // list in place
  Seed("identify_fuzz", IdentifyInput(0x30, 2, 12000, known.patches));               // rename from archive
  Seed("identify_fuzz", IdentifyInput(0x80, 3, 30000, {{0, code}}));                 // movein
  // The 16 bytes of text start at 262070 and end two bytes before the end of the image.
  Seed("identify_fuzz", IdentifyInput(0x01, 0, 262088, {{600, Text("x")}, {0x3FFB6, cd}}));
  // These 16 bytes end exactly at 0x7800.
  Seed("identify_fuzz", IdentifyInput(0x01, 0, 65001, {{0x77F0, tiles}}));
  // The code starts after 512 zero bytes, where a header would be.
  Seed("identify_fuzz", IdentifyInput(0x01, 0, 263168, {{512, code}}));              // header fallback
  Seed("identify_fuzz", IdentifyInput(0x01, 0, 12000, {{0, {0x1E, 0x2A, 0x95}}}));
  Seed("identify_fuzz", IdentifyInput(0x01, 0, 12000, {{0, Text("!BM FORMAT!")}}));
  // One byte less than the 12000 used above, so the two sizes lie on either side of the lower
  // limit.
  Seed("identify_fuzz", IdentifyInput(0x01, 0, 11999, {{0, code}}));                 // below the window
  // 3 MiB and 1024 bytes. The patch keeps the seed itself tiny.
  Seed("identify_fuzz", IdentifyInput(0x01, 5, 3146752, {{0, code}}));               // top of the window
}

void ZipReaderSeeds() {
  Bytes image = MakeImage(2000, 4);
  Seed("zip_reader_fuzz", DeflatedZip("game.pce", image));
  Seed("zip_reader_fuzz", BuildZip(ZipPlan({ZipFile("a.pce", image, 0), ZipFile("b.txt", Text("hello"))})));
  ZipPlan commented({ZipFile("c.sgx", Bytes(300, 7))});
  // The comment follows the end record of the zip, so that record is no longer the last thing in
  // the file and has to be searched for.
  commented.comment = Text("a comment");
  Seed("zip_reader_fuzz", BuildZip(commented));
  ZipFile extra("d.pce", image);
  // The two extra fields differ in length on purpose: the file's data must be found from the
  // length in the local header, as the other one would be two bytes off.
  extra.extra = Text("xx");
  extra.localExtra = Text("yyyy");
  Seed("zip_reader_fuzz", BuildZip(ZipPlan({extra})));
  Seed("zip_reader_fuzz", BuildZip(ZipPlan({ZipFile("dir/", {}, 0)})));
  // Entries whose data overlaps (the overlapping-files bomb), both shapes.
  for (bool skipped : {false, true}) {
    OverlapShape bomb;
    bomb.kernel = image;
    bomb.names = {"a.pce", "b.pce", "c.pce"};
    bomb.skipped = skipped;
    bomb.order = {1, 0, 2};
    Seed("zip_reader_fuzz", BuildOverlapBomb(bomb));
  }
}

// read_ahead_fuzz: the run byte (0x04: fix), the kind byte naming the file
// (0x80: with trust), the file. It takes the containers' own seeds (each
// once, list runs with trust too, rename runs with fix too) and a few plain
// images.
enum ReadAheadKind : uint8_t { AheadZip, AheadGz, AheadRar, AheadPlain, AheadSevenZip };
void ReadAheadSeed(uint8_t run, ReadAheadKind kind, const Bytes& file) {
  // The 0x04 bit is cleared first because ZipScanSeed passes a run byte in which it means gzip,
  // while here it means fix. The kind goes into the input as its number, so reordering the enum
  // changes what existing seeds mean.
  Seed("read_ahead_fuzz", Cat({{static_cast<uint8_t>(run & ~0x04), kind}, file}));
  // The low two bits choose the run: 0 is a rename, which gets a second seed with fix, and 1 is a
  // list, which gets one with trust. So 0x08 gives 08 and 0C, and 0x02 gives a single seed.
  if ((run & 3) == 0) Seed("read_ahead_fuzz", Cat({{static_cast<uint8_t>(run | 0x04), kind}, file}));
  if ((run & 3) == 1)
    Seed("read_ahead_fuzz", Cat({{static_cast<uint8_t>(run & ~0x04), static_cast<uint8_t>(kind | 0x80)}, file}));
}

// zip_scan_fuzz: the run byte (0x04: gzip), the buffers byte, the file.
void ZipScanSeed(uint8_t run, uint8_t buffers, const Bytes& file) {
  Seed("zip_scan_fuzz", Cat({{run, buffers}, file}));
  // Callers go through both buffers values with the same files; passing on only the first keeps
  // the read-ahead corpus free of doubles. The kind is taken from 0x04 here, before ReadAheadSeed
  // clears that bit.
  if (buffers == 0) ReadAheadSeed(run, run & 0x04 ? AheadGz : AheadZip, file);
}

void ZipScanSeeds() {
  const int zipang = EntryIndexByName("Zipang (J)");
  Bytes known = MakeCatalogueImage(zipang, 12000);
  Bytes other = MakeImage(12000, 6);
  Bytes zipKnown = DeflatedZip("z.pce", known);
  // The run byte, then the buffers byte: both ways of inflating.
  for (uint8_t buffers : {0, 1}) {
    // Over both buffers values these seven runs make 14 zip_scan_fuzz seeds, and 11 for
    // read_ahead_fuzz: two each for 0x00, 0x01, 0x08 and 0x80, one each for the rest.
    for (uint8_t run : {0x00, 0x01, 0x02, 0x03, 0x08, 0x80, 0x22}) ZipScanSeed(run, buffers, zipKnown);
    ZipScanSeed(0x00, buffers, ZipOf({{"a.pce", known}, {"b.pce", other}}));
    ZipScanSeed(0x02, buffers, ZipOf({{"a.pce", known}, {"b.pce", other}}));
    ZipScanSeed(0x00, buffers, ZipOf({{"a.pce", known}, {"emu.exe", Text("MZ")}}));
    ZipScanSeed(0x12, buffers, BuildZip(ZipPlan({ZipFile("x.bin", other, 0)})));
    ZipScanSeed(0x04, buffers, Gzip(known));
    ZipScanSeed(0x06, buffers, Gzip(other));
    ZipScanSeed(0x06, buffers, Gzip(Bytes(100, 1)));
    OverlapShape bomb;
    bomb.kernel = known;
    bomb.names = {"a.pce", "b.pce", "c.pce"};
    bomb.own = {ZipFile("d.pce", other)};
    for (uint8_t run : {0x02, 0x03}) ZipScanSeed(run, buffers, BuildOverlapBomb(bomb));
  }
}

void RarSeeds() {
  using rartest::CompressedRar;
  using rartest::StoredRar;
  const int zipang = EntryIndexByName("Zipang (J)");
  Bytes known = MakeCatalogueImage(zipang, 12000);
  Bytes other = MakeImage(12000, 6);
  Bytes small = MakeImage(3000, 9);
  const std::vector<Bytes> archives = {
      StoredRar({{"z.pce", known}}),
      CompressedRar({{"z.pce", known}}),
      CompressedRar({{"a.pce", known}, {"b.pce", other}}, true),
      CompressedRar({{"a.txt", Text("readme readme readme")}, {"b.pce", small}}),
      StoredRar({{"a.pce", small}, {"emu.exe", Text("MZ")}}),
  };
  for (const Bytes& rar : archives) {
    // The reader takes the bare archive; the scan target wants a run byte in front.
    Seed("rar_reader_fuzz", rar);
    for (uint8_t run : {0x00, 0x01, 0x02, 0x03, 0x08}) {
      Seed("rar_scan_fuzz", Cat({{run}, rar}));
      ReadAheadSeed(run, AheadRar, rar);
    }
  }

  // Bare streams for the decoder: plain, solid, and in the audio mode.
  for (bool audio : {false, true}) {
    rartest::RarEncoder encoder;
    rartest::RarTableOptions tables;
    tables.allSymbols = true;
    tables.audio = audio;
    const std::vector<Bytes> entries = {small, MakeImage(2000, 10)};
    for (size_t i = 0; i < entries.size(); ++i) {
      // The second entry continues the first one's stream and gets no tables of its own, so the
      // entries must be encoded, and later decoded, in this order.
      encoder.BeginEntry(i > 0);
      if (i == 0) encoder.Tables(tables);
      if (audio) {
        encoder.Audio(entries[i]);
      } else {
        encoder.Compress(entries[i]);
      }
      encoder.EndEntry();
    }
    std::vector<Bytes> packed = encoder.Finish();
    // A stream the encoder could not make is left out, and the other mode is still tried.
    if (!encoder.error.empty()) continue;
    // The count is stored less one, so two entries give 1. It must not be zero, which would wrap
    // to 255.
    Bytes in{static_cast<uint8_t>(packed.size() - 1)};
    // Seven bytes an entry: packed size, unpacked size, and 1 if it continues the one before. The
    // second entry's 2000 bytes give 00 07 D0 and 01 after its packed size. All these records come
    // first, then the streams in the same order.
    for (size_t i = 0; i < packed.size(); ++i)
      Append(in, Cat({Be(static_cast<uint32_t>(packed[i].size()), 3), Be(static_cast<uint32_t>(entries[i].size()), 3),
                      {static_cast<uint8_t>(i > 0 ? 1 : 0)}}));
    for (const Bytes& p : packed) Append(in, p);
    Seed("rar_unpack_fuzz", in);
  }
}

// libarchive_reader_fuzz takes the flags byte (bit 0x01 RAR), then the
// archive; seven_zip_scan_fuzz the run byte (bit 0x04 a .rar name).
void LibarchiveSeeds(const Bytes& archive, bool rar) {
  uint8_t format = rar ? 0x01 : 0x00;
  // Listed rooms, each read twice; one less; one more for even places;
  // the 64 KiB room.
  for (uint8_t flags : {0x00, 0x02, 0x10, 0x24, 0xB0}) Seed("libarchive_reader_fuzz", Cat({{static_cast<uint8_t>(flags | format)}, archive}));
  // The RAR mark is a different bit for each target: 0x01 in the reader's flags, 0x04 in the
  // scan's run byte.
  uint8_t name = rar ? 0x04 : 0x00;
  // rename, list, scan, movein, scan in place; list and scan with every
  // entry a candidate.
  for (uint8_t run : {0x00, 0x01, 0x02, 0x03, 0x0A, 0x11, 0x12}) {
    Seed("seven_zip_scan_fuzz", Cat({{static_cast<uint8_t>(run | name)}, archive}));
    // Gets the run without the name bit, since 0x04 would mean fix there; the kind says what the
    // file is.
    ReadAheadSeed(run, rar ? AheadRar : AheadSevenZip, archive);
  }
}

void SevenZipSeeds() {
  using sevenziptest::Rar5File;
  const int zipang = EntryIndexByName("Zipang (J)");
  Bytes known = MakeCatalogueImage(zipang, 12000);
  Bytes other = MakeImage(12000, 6);
  Bytes small = MakeImage(3000, 9);
  Bytes program = Cat({Text("MZ"), MakeImage(2000, 11)});

  // Whether 7zz is installed decides which seeds exist, and so also the numbers of all seeds made
  // after this point.
  if (sevenziptest::Have7zz()) {
    const sevenziptest::Files one = {{"z.pce", known}};
    // The empty d.pce gives the archive an entry without any packed data.
    const sevenziptest::Files several = {{"a.pce", known}, {"b.pce", other}, {"c.txt", Text("readme readme")}, {"d.pce", {}}};
    const sevenziptest::Files withProgram = {{"emu.exe", program}, {"z.pce", known}};
    // BCJ2 splits a program into four streams; the -mb switches bind three of them to the LZMA
    // coders 1 to 3, and the fourth stays as it is.
    const std::vector<std::pair<sevenziptest::Files, std::vector<std::string>>> plans = {
        {one, {"-mx0"}},
        {one, {"-mx0", "-mhc=off"}},  // the headers as they are, for the mutations
        {one, {"-m0=LZMA"}},
        {one, {"-m0=LZMA2"}},
        {one, {"-m0=PPMd:mem=1m:o=6"}},
        {one, {"-m0=BZip2"}},
        {one, {"-m0=Deflate"}},
        {one, {"-m0=Delta:4", "-m1=LZMA"}},
        {one, {"-pSecret"}},  // refused: encrypted
        {{{"dir/z.pce", known}}, {"-m0=LZMA2", "-mhc=off"}},
        {several, {"-m0=LZMA2", "-ms=on"}},
        {several, {"-m0=LZMA", "-ms=off", "-mhc=off"}},
        {withProgram, {"-mf=BCJ"}},
        {withProgram, {"-m0=BCJ", "-m1=LZMA"}},
        {withProgram, {"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"}},
    };
    for (const auto& [files, switches] : plans) {
      Bytes archive = sevenziptest::Make7z(files, switches);
      // A set of switches that yields no archive is skipped, and the rest go on.
      if (archive.empty()) continue;
      LibarchiveSeeds(archive, false);
      // The leading byte picks the reader in listed_files_fuzz by its low bit: 0 for 7z here, 1
      // for RAR 5 below.
      Seed("listed_files_fuzz", Cat({{0}, archive}));
    }
  } else {
    fprintf(stderr, "make_fuzz_seeds: no 7zz here, so no 7z seeds\n");
  }

  // RAR 5: stored entries, solid, a folder, a size not known when written.
  Rar5File unknown{"u.pce", small};
  unknown.unknownSize = true;
  Rar5File folder{"dir", {}};
  folder.directory = true;
  const std::vector<std::pair<std::vector<Rar5File>, bool>> rar5 = {
      {{{"z.pce", known}}, false},
      {{{"a.pce", known}, {"b.pce", other}}, true},
      {{folder, {"dir/z.pce", known}, {"readme.txt", Text("readme")}}, false},
      {{unknown}, false},
      {{{"a.pce", small}, {"emu.exe", program}}, false},
  };
  for (const auto& [files, solid] : rar5) {
    Bytes archive = sevenziptest::BuildRar5(files, solid);
    LibarchiveSeeds(archive, true);
    Seed("listed_files_fuzz", Cat({{1}, archive}));
  }

  // The archiver's own RAR 2.9 and RAR 5 archives.
  for (const char* sample : {"rar3-solid.rar", "rar3-subdirs.rar", "seektest.rar", "rar5-solid.rar", "rar5-subdirs.rar"}) {
    // The samples are read from the source tree whose path was compiled in, so that tree must
    // still be in place when this runs.
    std::string bytes = ReadBytes(fs::path(DORV_SOURCE_DIR) / "tests/data/rar-samples" / sample);
    if (bytes.empty()) {
      fprintf(stderr, "make_fuzz_seeds: %s not found\n", sample);
      continue;
    }
    Bytes archive(bytes.begin(), bytes.end());
    LibarchiveSeeds(archive, true);
    // True only for names that begin with "rar5". The others go to the libarchive targets alone,
    // as the second directory reader is for RAR 5.
    if (std::string(sample).rfind("rar5", 0) == 0) Seed("listed_files_fuzz", Cat({{1}, archive}));
  }
}

void PlainReadAheadSeeds() {
  const int zipang = EntryIndexByName("Zipang (J)");
  // A known image, an unknown one, a small one, and the known one behind 512 zero bytes, which
  // changes the CRC of the whole file.
  const std::vector<Bytes> images = {MakeCatalogueImage(zipang, 12000), MakeImage(12000, 6), MakeImage(3000, 9),
                                     Cat({Bytes(512, 0), MakeCatalogueImage(zipang, 12000)})};
  // rename, list, scan, movein, rename in place, move, scannew.
  for (const Bytes& image : images)
    for (uint8_t run : {0x00, 0x01, 0x02, 0x03, 0x08, 0x80, 0x22}) ReadAheadSeed(run, AheadPlain, image);
}

// join_fuzz: flags, first name, first length, parts.
Bytes JoinInput(uint8_t flags, const std::string& first, uint16_t firstLength,
                const std::vector<std::pair<uint8_t, uint16_t>>& parts, const Bytes& filler) {
  // "game.1" with 12000 and one part of 2048 gives 00, the name, 00, 2E E0, 01, 00 08 00, then the
  // filler. The name ends at its NUL and so may not contain one, and the one-byte count allows at
  // most 255 parts.
  Bytes in{flags};
  Append(in, first);
  in.push_back(0);
  Append(in, Be(firstLength, 2));
  in.push_back(static_cast<uint8_t>(parts.size()));
  for (const auto& [kind, size] : parts) Append(in, Cat({{kind}, Be(size, 2)}));
  Append(in, filler);
  return in;
}

void JoinSeeds() {
  // Only 64 bytes of filler follow, far fewer than the lengths the seeds declare, so the files
  // stay small.
  Bytes code = MakeImage(64, 8);
  Seed("join_fuzz", JoinInput(0, "game.1", 12000, {{0, 2048}}, code));
  // 1500 is the one part size here that is not a multiple of 512.
  Seed("join_fuzz", JoinInput(0, "game.1", 12000, {{0, 1536}, {0, 1500}, {0, 512}, {0, 4096}}, code));
  Seed("join_fuzz", JoinInput(1, "game.1", 4096, {{0, 2048}}, code));
  Seed("join_fuzz", JoinInput(0, "SFGAMEA.078", 8192, {{0, 8192}, {0, 8704}}, code));
  Seed("join_fuzz", JoinInput(0, "sfxa.078", 1024, {{1, 0}, {0, 1024}}, code));
  Seed("join_fuzz", JoinInput(0, "TOOA.078", 1024, {{0, 1024}}, code));
  Seed("join_fuzz", JoinInput(0, "x.1", 512, {{0x0E, 100}}, code));
}

void SortingSeeds() {
  const std::string plain =
      "# DorvInfo.cfg\n[PCE-TG16]\nEXT=.pce.sgx\n(J):Japan\\\n(U):USA/;tg;N\n*ABC:Letters/A-C/\nZipang*(J):Z\\z\\;pce\n"
      "noline\n[OTHER]\nX:Other\\\n";
  Seed("sorting_config_fuzz", Cat({{0x00}, Text(plain)}));
  Seed("sorting_config_fuzz", Cat({{0x0E}, Text(plain)}));
  // With 0x01 set, a tag and a NUL come before the text. The text uses CRLF line ends and opens
  // the same section twice.
  Seed("sorting_config_fuzz", Cat({{0x01}, Text("SGX"), {0}, Text("[SGX]\r\nEXT=sgx\r\n[SGX]\r\n*:All\\;toolong\r\n")}));
  Seed("sorting_config_fuzz", Cat({{0x00}, Text("[PCE-TG16]\n" + std::string(300, 'x') + ":y\n[b]:c\n")}));
}

// The found-set file of these entries.
Bytes FoundSetFile(const std::vector<int>& entries) {
  // Eight bytes of header, then four for each CRC in the order given, with no count: the four
  // entries of db make 24 bytes.
  Bytes out = Text("DORV");
  Append(out, Bytes{0, 0, 0, 6});
  for (int e : entries) Append(out, Be(EntryCrc(e), 4));
  return out;
}

void FoundSetSeeds() {
  Bytes db = FoundSetFile({0, 5, 7, 1564});
  // The number in the heading agrees with the three names appended below it.
  std::string have = " You have 3 of 1565 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
  for (int e : {1, 2, 1500}) have += std::string(EntryName(e)) + "\r\n";
  Seed("found_set_fuzz", Cat({{0x01}, db}));
  Seed("found_set_fuzz", Cat({{0x02}, Text(have)}));
  // Where several files share an input, each but the last has a two-byte length before it; the
  // last runs to the end.
  Seed("found_set_fuzz", Cat({{0x03}, Be(static_cast<uint32_t>(db.size()), 2), db, Text(have)}));
  Seed("found_set_fuzz", Cat({{0x07}, Be(static_cast<uint32_t>(db.size()), 2), db, Text(have)}));
  Seed("found_set_fuzz", Cat({{0x09}, FoundSetFile({3, 2, 1})}));
  // Journals: whole entries (a CRC, its place among rows sharing it, a
  // check), a damaged one, a torn last one.
  auto entry = [](uint32_t crc, uint16_t place) {
    // The check is the complement of both CRC halves and the place, XORed together. CRC 12345678
    // at place 1: 5678 ^ 1234 ^ 0001 is 444D, so the check is BBB2. The complement also makes
    // eight zero bytes an invalid entry, since their check would have to be FFFF.
    return Cat({Be(crc, 4), Be(place, 2), Be(static_cast<uint16_t>(~(crc ^ (crc >> 16) ^ place)), 2)});
  };
  Bytes journal;
  for (int e : {9, 4, 1500}) Append(journal, entry(EntryCrc(e), 0));
  // The CRC of entry 11 written twice stands as the damaged entry. Its upper half is read as the
  // place and cancels out, so the right check would be the complement of the lower half, which can
  // never equal the lower half stored there. The torn entry has five of its eight bytes.
  Append(journal, Cat({entry(EntryCrc(7), 1), Be(EntryCrc(11), 4), Be(EntryCrc(11), 4), Be(EntryCrc(12), 4), Bytes{0xff}}));
  Seed("found_set_fuzz", Cat({{0x10}, journal}));
  Seed("found_set_fuzz", Cat({{0x13}, Be(static_cast<uint32_t>(db.size()), 2), db,
                              Be(static_cast<uint32_t>(have.size()), 2), Text(have), journal}));
}

void OptionsSeeds() {
  const std::vector<std::vector<std::string>> lines = {
      {"rename", "dirs", "changes-"}, {"scannewd", "deep", "quiet"}, {"list", "sep_", "force63"},
      {"listd", "nosep", "forcexbox"}, {"config", "SGX", "rename"},   {"mess_crcs"},
      {"messcrcfull", "oldformat"},   {"movein"},                     {"move", "inplace"},
      {"audit5", "logmsgs"},          {"NODB", "changesnew-", "version"}, {"convert"}};
  for (const auto& args : lines) {
    std::string text;
    // Adds the NUL as a character; a "\0" literal would add nothing. The words become "rename",
    // NUL, "dirs", NUL and so on, with a NUL after the last one too.
    for (const std::string& arg : args) text += arg + '\0';
    Seed("options_fuzz", text);
  }
}

void NameSeeds() {
  for (int e : {0, 100, 777, 1564}) {
    // 0x15 sets the Joliet fit, the separator and the changes log, so the old name after the NUL
    // is used. 0x4A below sets the FATX fit, no separator and all changes, without an old name.
    Seed("name_transforms_fuzz", Cat({{0x15}, Text("_"), Text(EntryName(e)), {0}, Text("old name.pce")}));
    Seed("name_transforms_fuzz", Cat({{0x4A}, Text(" "), Text(EntryName(e))}));
  }
  Seed("name_transforms_fuzz", Cat({{0x01}, Text("-"), Text("A [b][c][d] very long name (J) (Rev 1) [h1][t2][o3] with, odd+chars; = ok")}));
  Seed("name_transforms_fuzz", Cat({{0x30}, Text("."), Text("PCEDupes/Name (J).pce"), {0}, Text("x.pce")}));
}

// name_pipeline_fuzz: options, separator, the DAT's name. The attack's
// names: ones that forcexbox or a separator would make "..", a device name
// or a path of.
void NamePipelineSeeds() {
  const std::vector<std::pair<Bytes, std::string>> seeds = {
      {{0x04, '/'}, "+.+. +.+. escaped"},
      {{0x05, '_'}, "+.+. +.+. escaped"},
      {{0x24, 0}, "+.+.+"},
      {{0x04, 0}, "C+ON"},
      {{0x08, 0}, "N U L"},
      {{0x02, '.'}, std::string(70, 'x')},
      {{0x02, '-'}, std::string(30, 'a') + "\xC3\xA9 " + std::string(40, 'b') + " [a1][h1]"},
      {{0x14, ' '}, "\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC " + std::string(40, 'c')},
      {{0x31, 0}, "../../outside"},
      {{0x00, '\\'}, "Plain Name (Japan)"},
  };
  // The head is the options byte and the separator, and the name needs no end mark as it takes the
  // rest. Heads with '/', '\\' or '.' as separator test the refusal of the command line and go no
  // further than that.
  for (const auto& [head, name] : seeds) Seed("name_pipeline_fuzz", Cat({head, Text(name)}));
}

void DatSeeds() {
  const std::vector<DatGame> games = {
      OneRomGame("Zeta (Japan)", 0x0a1b2c3du, 262144),
      DatGame{"Two Roms & More (USA)", {DatRom{"a.pce", 0xdeadbeefu, 131072, ""}, DatRom{"../b.pce", 0x00c0ffeeu, 0, ""}}},
      DatGame{"Not Dumped", {DatRom{"n.pce", 0x12345678u, 524288, "nodump"}}},
      OneRomGame("CON", 0x0a1b2c3du, 0),
  };
  DatOptions crlf;
  crlf.lineEnd = "\r\n";
  DatOptions machine;
  machine.doctype = false;
  machine.element = "machine";
  // Each writer runs with the defaults, with CRLF line ends, and with "machine" elements without a
  // document type.
  for (const DatOptions& o : {DatOptions{}, crlf, machine}) {
    Seed("dat_xml_fuzz", LogiqxDat("NEC - PC Engine - TurboGrafx-16", games, o));
    Seed("dat_xml_fuzz", SoftwareListDat("NEC PC-Engine cartridges", games, o));
    Seed("dat_clrmamepro_fuzz", ClrMameProDat("NEC - PC Engine - TurboGrafx-16", games, o));
  }
  // A CRC of seven digits instead of eight.
  Seed("dat_clrmamepro_fuzz", std::string("clrmamepro ( name \"x\" )\ngame ( name \"g\" rom ( crc 1234567 ) )\n"));
  // The attack's DATs: on one line, rows that share a CRC (and a name), and
  // names that fold to "..".
  const std::vector<DatGame> hostile = {
      OneRomGame("Alpha", 0x0a1b2c3du, 16384),       OneRomGame("Gamma", 0x0a1b2c3du, 32768),
      OneRomGame("Alpha", 0x0a1b2c3du, 16384),       OneRomGame("+.+. +.+. escaped", 0x11111111u, 0),
      OneRomGame("..", 0x22222222u, 0),              OneRomGame(". .", 0x33333333u, 0),
      OneRomGame("x.db", 0x44444444u, 0),            OneRomGame(std::string(199, 'e') + "\xC3\xA9", 0x55555555u, 0),
  };
  DatOptions oneLine;
  oneLine.lineEnd = " ";
  // The longest hostile name is 199 letters and a two-byte character, so a cut at 200 bytes would
  // split that character.
  for (const DatOptions& o : {DatOptions{}, oneLine}) {
    Seed("dat_xml_fuzz", LogiqxDat("x.db", hostile, o));
    Seed("dat_clrmamepro_fuzz", ClrMameProDat("x.db", hostile, o));
    Seed("dat_load_fuzz", ClrMameProDat("x.db", hostile, o));
    Seed("dat_load_fuzz", LogiqxDat("+.+.", hostile, o));
  }
  // The XML the scanner passes over or decodes: a document type with its
  // own declarations, comments, processing instructions, CDATA,
  // references, and the same DAT in UTF-16.
  const std::string markup =
      "<?xml version=\"1.0\"?><!DOCTYPE datafile [<!ENTITY x \"<game>\"> <!-- ] --> <?pi ]?>"
      "<![IGNORE[ <![ ]]> ]]>]><datafile><!-- <game name=\"no\"> --><?pi x?><header><name><![CDATA[C <&> D]]>"
      "</name></header><game name=\"G&lt;1&gt;&#x41;&#66;&foo;\r\nb\"><rom name=\"r.pce\" crc=\"12345678\"/>"
      "</game></datafile>";
  Seed("dat_xml_fuzz", markup);
  std::string wide = "\xFF\xFE";
  // Low byte first, as the FF FE mark says. Adding a zero byte is enough only while markup stays
  // plain ASCII. The braces matter: in parentheses the same arguments would mean c copies of NUL.
  for (char c : markup) wide += std::string{c, '\0'};
  Seed("dat_xml_fuzz", wide);
  // C9 and E9 are single letters in ISO-8859-1 but do not form valid UTF-8, so the name is right
  // only if the declared encoding is followed.
  Seed("dat_xml_fuzz", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><datafile><game name=\"\xC9t\xE9\">"
                       "<rom name=\"r.pce\" crc=\"12345678\"/></game></datafile>");
  Seed("dat_load_fuzz", LogiqxDat("Logiqx", games));
  Seed("dat_load_fuzz", SoftwareListDat("List", games));
  Seed("dat_load_fuzz", ClrMameProDat("Text", games));
  // The DAT is the second entry, behind a file that is none.
  Seed("dat_load_fuzz", ZipOf({{"readme.txt", Text("hello")}, {"pce.dat", Text(LogiqxDat("Zipped", games))}}));
  Seed("dat_load_fuzz", DeflatedZip("pce.dat", Text(ClrMameProDat("Deflated", games))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  // Set before any seed function runs, as Seed reads it. The functions do not depend on each
  // other, but their order fixes the seed numbers.
  Out = argv[1];
  IdentifySeeds();
  ZipReaderSeeds();
  ZipScanSeeds();
  RarSeeds();
  PlainReadAheadSeeds();
  SevenZipSeeds();
  JoinSeeds();
  SortingSeeds();
  FoundSetSeeds();
  OptionsSeeds();
  NameSeeds();
  NamePipelineSeeds();
  DatSeeds();
  // Also reached when 7zz or a sample was not found: those are only reported on stderr, so success
  // does not mean a full corpus.
  return 0;
}
