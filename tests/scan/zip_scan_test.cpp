// The container rules: which ZIP entries count, what the rename modes skip
// and read, what list and scan runs identify, how ImageBuffer is used, and
// the gzip magic and trailer rules.
#include "scan/zip_scan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/zip_messages.h"
#include "archive/zip_writer.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "sorting/sorting_config.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace ziptest;

namespace {

// An image entry whose data fails to inflate: reading it shows on the console.
ZipFile Unreadable(const std::string& name) {
  ZipFile f(name, MakeImage(20000, 9));
  f.payload = BrokenStream();
  return f;
}
ZipFile Plain(const std::string& name) { return ZipFile(name, Text("some text " + name)); }
ZipFile Empty(const std::string& name) { return ZipFile(name, {}, 0); }  // CRC-32 0

const std::string ReadFailure = Report("x.zip", CorruptVerdict) + "Error reading x.zip ... skipping\n";
const std::string NoRoms = "NO NEC PC Engine - TurboGrafx-16 ROMS found in x.zip\n";
const std::string Distro = "Please don't rename emulator distros ... skipping x.zip\n";
const std::string Multiple = "Multiple ROMS found in x.zip ... skipping\n";

// In the rename modes an archive is read only when it holds exactly one
// image and no program; an unreadable image shows which entry was read.
TEST(ZipScan, RenameModesReadOnlyAnArchiveWithOneImageAndNoProgram) {
  struct Case {
    const char* label;
    std::vector<ZipFile> files;
    std::string console;
    const char* extensions = DefaultExtensionList;
  } cases[] = {
      {"one image and a text file", {Unreadable("game.pce"), Plain("readme.txt")}, ReadFailure},
      {"one image, upper case", {Unreadable("GAME.PCE")}, ReadFailure},
      {"two images", {Unreadable("a.pce"), Unreadable("b.pce")}, Multiple},
      {"an image and a program", {Unreadable("game.pce"), Plain("emu.exe")}, Distro},
      {"two images and a program", {Unreadable("a.pce"), Plain("EMU.EXE"), Unreadable("b.sgx")}, Distro + Multiple},
      {"only a program", {Plain("emu.exe")}, ""},
      {"only text", {Plain("readme.txt")}, NoRoms},
      {"empty entries neither count nor make a program",
       {Empty("folder/"), Empty("empty.pce"), Empty("empty.exe"), Unreadable("game.pce")}, ReadFailure},
      {"with a lone \".\", unnamed and empty entries still do not count",
       {Empty("folder/"), ZipFile("", Text("no name")), Unreadable("game.pce")}, ReadFailure, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchRun run;
    RunOptions.renameMode = 1;
    ExtensionList = c.extensions;
    ZipPlan plan;
    plan.files = c.files;
    WriteFile(run.start / "x.zip", BuildZip(plan));
    auto before = Snapshot(run.start);
    EXPECT_EQ(Console([] { ScanZipFile("x.zip"); }), c.console);
    run.ClearZipLog();
    EXPECT_EQ(Snapshot(run.start), before);
    EXPECT_STREQ(ImageExtension, ".zip");
  }
}

// List and scan runs identify every image under the archive's name, with no
// skip message, and go on after an entry that cannot be read.
TEST(ZipScan, ListAndScanRunsIdentifyEveryImage) {
  Bytes a = MakeImage(20000, 1), b = MakeImage(30000, 2), c = MakeImage(25000, 3);
  ZipPlan plan;
  plan.files = {ZipFile("a.pce", a), ZipFile("emu.exe", Text("MZ")), ZipFile("b.sgx", b, 0), Unreadable("bad.pce"),
                ZipFile("c.PCE", c)};
  for (bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "list");
    ScratchRun run;
    ScratchRun::ListingMode(scan);
    WriteFile(run.start / "x.zip", BuildZip(plan));
    auto before = Snapshot(run.start);
    EXPECT_EQ(Console([] { ScanZipFile("x.zip"); }), ReadFailure);
    EXPECT_EQ(run.Listing(), scan ? ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(c, "x") : "");
    fs::remove(run.start / "PCEScan.txt");
    run.ClearZipLog();
    EXPECT_EQ(Snapshot(run.start), before);
  }
}

// Entries inflate straight into ImageBuffer, which is replaced only for an
// entry at least as large as its capacity.
TEST(ZipScan, ImageBufferIsReplacedOnlyForALargerEntry) {
  ScratchRun run;
  RunOptions.scanMode = 1;
  ASSERT_TRUE(GrowImageBuffer(100000));
  const unsigned char* buffer = ImageBuffer.data.get();
  Bytes small = MakeImage(20000, 4), large = MakeImage(150000, 5);
  WriteFile(run.start / "small.zip", ZipOf({{"a.pce", small}, {"b.pce", MakeImage(99999, 6)}}));
  WriteFile(run.start / "large.zip", DeflatedZip("a.pce", large));
  ScanZipFile("small.zip");
  EXPECT_EQ(ImageBuffer.data.get(), buffer);
  EXPECT_EQ(ImageBuffer.capacity, 100000u);
  ScanZipFile("large.zip");
  EXPECT_EQ(ImageBuffer.capacity, 150000u);
  EXPECT_EQ(run.Listing(), ListingLine(small, "small") + ListingLine(MakeImage(99999, 6), "small") +
                               ListingLine(large, "large"));
}

// Central entries that name one local entry (a known bomb shape) are given
// the one read of that entry: its image, or its failure with the reader's
// report, each in directory order as if each were read; entries of their
// own in between read as usual.
TEST(ZipScan, CentralEntriesThatNameOneLocalEntryShareItsRead) {
  const Bytes a = MakeImage(30000, 21), b = MakeImage(20000, 22);
  auto naming = [&](const std::string& name, const ZipFile& local, uint32_t offset) {
    ZipFile f(name, local.data);
    f.payload = Bytes{};  // no data of its own: it points at the local entry's
    f.compressedSize = static_cast<uint32_t>(Deflate(local.data).size());
    f.localOffset = offset;
    return f;
  };
  ZipFile first("a.pce", a);
  ZipPlan plan({first, naming("again.pce", first, 0), ZipFile("b.pce", b), naming("c.pce", first, 0)});
  for (int i = 0; i < 2; ++i) {
    ZipFile bad = naming(i ? "bad2.pce" : "bad.pce", first, 0);
    bad.uncompressedSize = static_cast<uint32_t>(a.size() - 1);  // the stream holds one byte more
    plan.files.push_back(bad);
  }
  for (int i = 0; i < 3; ++i) plan.files.push_back(naming("more" + std::to_string(i) + ".pce", first, 0));
  plan.files.push_back(ZipFile("b2.pce", b));
  plan.files.push_back(naming("last.pce", first, 0));
  plan.totalEntries = plan.entriesOnDisk = 3;  // the count is not what the directory holds

  ScratchRun run;
  RunOptions.scanMode = 1;
  WriteFile(run.start / "x.zip", BuildZip(plan));
  const std::string failed = Report("x.zip", CorruptVerdict) + "Error reading x.zip ... skipping\n";
  EXPECT_EQ(Console([] { ScanZipFile("x.zip"); }), failed + failed);
  std::string listing = ListingLine(a, "x") + ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(a, "x");
  for (int i = 0; i < 3; ++i) listing += ListingLine(a, "x");
  listing += ListingLine(b, "x") + ListingLine(a, "x");
  EXPECT_EQ(run.Listing(), listing);
  EXPECT_EQ(ReadFile(run.start / "Dorv_ZIP.txt"),
            LogLine("x.zip", "Inflating compressed data") + LogLine("x.zip", "Inflating compressed data"));
}

// Entries whose data overlaps data that another entry's read has taken (the
// "overlapping files" bomb: local headers inside one shared stream, so that
// each entry inflates nearly the whole archive) are damaged entries: the
// first entry read in directory order is identified, each later one that
// overlaps it is reported as an entry that cannot be read, at the step
// where its data would be read. An entry of its own after them is read.
TEST(ZipScan, EntriesWhoseDataAnotherEntryTookAreDamaged) {
  const Bytes kernel = MakeImage(20000, 31), own = MakeImage(15000, 32);
  const std::vector<std::string> names = {"a.pce", "b.pce", "c.pce", "d.pce"};
  const std::string inflating = LogLine("x.zip", "Inflating compressed data");
  struct Case {
    const char* label;
    uint16_t method;
    bool skipped;
    std::vector<size_t> order;  // of the directory; 4 is the own entry
    size_t read;                // the bomb entry identified
    std::string step;
  } cases[] = {
      {"quoted local headers in one deflate stream", 8, false, {}, 0, inflating},
      {"the same, the directory from the innermost entry out", 8, false, {3, 2, 1, 0, 4}, 3, inflating},
      {"local extra fields that skip the later headers", 8, true, {1, 0, 2, 3, 4}, 1, inflating},
      {"stored entries that quote the next entry", 0, false, {2, 0, 4, 1, 3}, 2,
       LogLine("x.zip", "Reading compressed data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OverlapShape shape;
    shape.kernel = kernel;
    shape.names = names;
    shape.method = c.method;
    shape.skipped = c.skipped;
    shape.own = {ZipFile("own.pce", own)};
    shape.order = c.order;
    std::vector<Bytes> images;
    ScratchRun run;
    RunOptions.scanMode = 1;
    WriteFile(run.start / "x.zip", BuildOverlapBomb(shape, &images));
    std::vector<size_t> order = c.order.empty() ? std::vector<size_t>{0, 1, 2, 3, 4} : c.order;
    std::string console, listing, log;
    for (size_t i : order) {
      if (i == c.read || i == 4) {
        listing += ListingLine(images[i], "x");
      } else {
        console += ReadFailure;
        log += c.step;
      }
    }
    EXPECT_EQ(Console([] { ScanZipFile("x.zip"); }), console);
    EXPECT_EQ(run.Listing(), listing);
    EXPECT_EQ(ReadFile(run.start / "Dorv_ZIP.txt"), log);
  }
}

Bytes WithTrailer(Bytes gz, uint32_t length) {
  Put32(gz, gz.size() - 4, length);
  return gz;
}
Bytes WithCrc(Bytes gz, uint32_t crc) {
  Put32(gz, gz.size() - 8, crc);
  return gz;
}
Bytes Concat(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

TEST(ZipScan, GzipMagicAndTrailerRules) {
  const Bytes image = MakeImage(20000, 7);
  const Bytes largest = MakeImage(MaxGzLength, 8);
  const Bytes tooLarge = MakeImage(MaxGzLength + 1, 8);
  Bytes broken = Gzip(image);
  broken[10] = 0x07;  // the first deflate block has the invalid type 3
  // Cut short: what now ends the file reads as a length of 45 MB.
  Bytes cut = Gzip(image);
  cut.resize(cut.size() / 2);
  cut = WithTrailer(cut, 45000000);
  // Four bytes of padding after the stream read as a length of 30,000.
  Bytes padded = Gzip(image);
  Append(padded, Bytes{0x30, 0x75, 0x00, 0x00});

  struct Case {
    const char* label;
    Bytes file;
    std::string console;
    std::string listing;
    bool grows;  // ImageBuffer is allocated for it
  } cases[] = {
      {"sound gzip file", Gzip(image), "", ListingLine(image, "x"), true},
      {"magic 1F 00", Bytes{0x1F, 0x00, 1, 2, 3, 4, 5, 6}, "x.gz is not a GZ file\n", "", false},
      {"magic 00 8B", Bytes{0x00, 0x8B, 1, 2, 3, 4, 5, 6}, "x.gz is not a GZ file\n", "", false},
      {"one byte", Bytes{0x1F}, "x.gz is not a GZ file\n", "", false},
      {"empty file", Bytes{}, "x.gz is not a GZ file\n", "", false},
      {"magic only, no trailer", Bytes{0x1F, 0x8B}, "Unrecognized image size in x.gz\n", "", false},
      {"damaged stream", broken, "Error reading x.gz ... skipping\n", "", true},
      {"trailer 0", Gzip({}), "Unrecognized image size in x.gz\n", "", false},
      {"trailer below the window", Gzip(Bytes(image.begin(), image.begin() + MinImageSize - 1)),
       "Unrecognized image size in x.gz\n", "", false},
      {"trailer 3,145,728", Gzip(largest), "", ListingLine(largest, "x"), true},
      // Refused by the trailer's size, unread (a file cut short ends in such a "size" too).
      {"trailer 3,145,729", Gzip(tooLarge), "Unrecognized image size in x.gz\n", "", false},
      {"trailer 0xFFFFFFFF", WithTrailer(Gzip(image), 0xFFFFFFFF), "Unrecognized image size in x.gz\n", "", false},
      {"cut short, 45 MB in its last bytes", cut, "Unrecognized image size in x.gz\n", "", false},
      {"trailer length differs from the stream's", WithTrailer(Gzip(image), 30000),
       "Error reading x.gz ... skipping\n", "", true},
      // An image is taken only where the stream ends as its trailer says.
      {"stream shorter than the last four bytes claim", padded, "Error reading x.gz ... skipping\n", "", true},
      {"trailer shorter than the stream", WithTrailer(Gzip(image), 15000), "Error reading x.gz ... skipping\n", "",
       true},
      {"the image and more after it, trailer of the image",
       WithTrailer(Gzip(Concat(image, Bytes(600000, 0x5A))), 20000), "Error reading x.gz ... skipping\n", "", true},
      {"CRC-32 of the trailer wrong", WithCrc(Gzip(image), 0x12345678), "Error reading x.gz ... skipping\n", "", true},
      {"second member after the image", Concat(Gzip(image), Gzip(image)), "Error reading x.gz ... skipping\n", "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchRun run;
    RunOptions.scanMode = 1;
    WriteFile(run.start / "x.gz", c.file);
    if (c.grows) {
      // Bytes left from an earlier image must not show through a short stream.
      ASSERT_TRUE(GrowImageBuffer(MaxGzLength + 1));
      std::memset(ImageBuffer.data.get(), 0xEE, MaxGzLength + 1);
    }
    EXPECT_EQ(Console([] { ScanGzFile("x.gz"); }), c.console);
    EXPECT_EQ(run.Listing(), c.listing);
    if (!c.grows) { EXPECT_EQ(ImageBuffer.capacity, 0u) << "a buffer was allocated"; }
    EXPECT_STREQ(ImageExtension, ".gz");
    EXPECT_EQ(imageFromArchive, 0);
    EXPECT_TRUE(Exists(run.start / "x.gz"));
  }
}

}  // namespace
