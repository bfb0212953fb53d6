// The RAR container rules: which entries count, what the rename modes skip
// and read (the second pass's own rule), what list and scan runs identify,
// extraction in archive order from one open archive, sizes outside the
// window, short entries and the RAR error log.
#include "scan/rar_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/rar_fixtures.h"
#include "catalogue/catalogue.h"
#include "archive/rar_reader.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "sorting/sorting_config.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace rartest;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An image entry of the later generation that no decoder can read (its
// stream is noise): reading it names the entry.
RarFile Later(const std::string& name, uint32_t seed = 9) {
  return LaterGenerationFile(name, MakeNonImage(600, seed), MakeImage(20000, seed));
}
RarFile Plain(const std::string& name) { return StoredFile(name, Text(name)); }
// An image entry the catalogue knows: a rename run that reads it moves the
// archive.
RarFile Known(const std::string& name, int entry) { return StoredFile(name, MakeCatalogueImage(entry, 20000, entry)); }
RarFile NoCrc(RarFile f) {
  f.crc = 0;
  return f;
}

std::string Rar3(const std::string& entry) {
  return "Error reading x.rar ... skipping\nCannot process RAR3 format for " + entry + "\n";
}
const std::string NoRoms = std::string(NoRomsIn) + "x.rar\n";
const std::string Distro = "Please don't rename emulator distros ... skipping x.rar\n";
const std::string Multiple = "Multiple ROMS found in x.rar ... skipping\n";

TEST(RarScan, RenameModesReadOnlyAnArchiveWithOneImageAndNoProgram) {
  RarFile empty = StoredFile("empty.pce", {});
  struct Case {
    const char* label;
    std::vector<RarFile> files;
    std::string console;
    bool moved = false;
  } cases[] = {
      {"one known image and a text file: moved", {Plain("readme.txt"), Known("game.pce", 1)}, "", true},
      {"one image and a text file", {Plain("readme.txt"), Later("game.pce")}, Rar3("game.pce")},
      {"one image, upper case", {Later("GAME.PCE")}, Rar3("GAME.PCE")},
      {"two images", {Known("a.pce", 1), Known("b.sgx", 2)}, Multiple},
      {"an image and a program", {Known("game.pce", 1), Plain("emu.exe")}, Distro},
      {"two images and a program", {Known("a.pce", 1), Plain("EMU.EXE"), Known("b.pce", 2)}, Distro + Multiple},
      {"only a program", {Plain("emu.exe")}, ""},
      {"only text", {Plain("readme.txt")}, NoRoms},
      {"empty or CRC-less entries neither count nor make a program",
       {empty, NoCrc(Plain("emu.exe")), NoCrc(Later("other.pce")), Later("game.pce")}, "Unrecognized image size in x.rar\n"},
      // The second pass takes the first entry with an image extension,
      // counted or not.
      {"the second pass takes a CRC-less image before the counted one", {NoCrc(Later("first.pce")), Later("game.pce")},
       Rar3("first.pce")},
      {"no candidate, but an image name", {NoCrc(Later("only.pce"))}, Rar3("only.pce")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchRun run;
    RunOptions.renameMode = 1;
    WriteFile(run.start / "x.rar", BuildRar(ArchiveOf(c.files)));
    auto before = Snapshot(run.start);
    platform::IdentifyPath("x.rar", IdentityOfFileRead);  // as the walk takes it before the read
    EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), c.console);
    if (c.moved) {
      EXPECT_FALSE(Exists(run.start / "x.rar"));
      EXPECT_TRUE(Exists(run.start / "PCERen" / (std::string(EntryName(1)) + ".rar")));
    } else {
      EXPECT_EQ(Snapshot(run.start), before);
    }
    EXPECT_STREQ(ImageExtension, ".rar");
    EXPECT_EQ(imageFromArchive, 0);
  }
}

TEST(RarScan, NotARarFileAndTheQuietRule) {
  ScratchRun run;
  RunOptions.renameMode = 1;
  RarArchive blocks;
  blocks.items = {CommentBlock("no files here")};
  WriteFile(run.start / "x.rar", BuildRar(blocks));
  WriteFile(run.start / "y.rar", Text("Rar! but not really"));
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "x.rar is not a RAR file\n");
  EXPECT_EQ(Console([] { ScanRarFile("y.rar"); }), "y.rar is not a RAR file\n");
  EXPECT_EQ(Console([] { ScanRarFile("missing.rar"); }), "Cannot open missing.rar: " + MissingFileReason() + "\n");

  // In quiet runs the line of an archive without images is not formed at
  // all, so even the message log does not get it; others still do.
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({Plain("readme.txt")})));
  WriteFile(run.start / "y.rar", BuildRar(ArchiveOf({Later("game.pce")})));
  RunOptions.quiet = 1;
  RunOptions.logMessages = 1;
  EXPECT_EQ(Console([] {
              ScanRarFile("x.rar");
              ScanRarFile("y.rar");
            }),
            "");
  CloseCachedOutputFiles();
  EXPECT_EQ(ReadFile(run.start / "PCEMsgs.txt"),
            "Error reading y.rar ... skipping\nCannot process RAR3 format for game.pce\n");
}

// List and scan runs identify every image under the archive's name, with
// no skip message, and go on after an entry that cannot be read.
TEST(RarScan, ListAndScanRunsIdentifyEveryImage) {
  Bytes a = MakeImage(20000, 1), b = MakeImage(30000, 2), c = MakeImage(25000, 3);
  std::vector<RarFile> packed = CompressedFiles({{"c.PCE", c}}, false);
  std::vector<RarFile> files = {StoredFile("a.pce", a), Plain("emu.exe"), StoredFile("b.sgx", b), Later("bad.pce"),
                                packed[0]};
  for (bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "list");
    ScratchRun run;
    ScratchRun::ListingMode(scan);
    WriteFile(run.start / "x.rar", BuildRar(ArchiveOf(files)));
    auto before = Snapshot(run.start);
    EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), Rar3("bad.pce"));
    EXPECT_EQ(run.Listing(), scan ? ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(c, "x") : "");
    fs::remove(run.start / "PCEScan.txt");
    EXPECT_EQ(Snapshot(run.start), before);
  }
}

// Extraction by name takes the first entry of that name, also when the
// scan has already passed it in the open archive.
TEST(RarScan, RepeatedNamesGiveTheFirstEntryOfThatName) {
  Bytes first = MakeImage(20000, 4), second = MakeImage(20000, 5), third = MakeImage(20000, 6);
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    ScratchRun run;
    RunOptions.scanMode = 1;
    WriteFile(run.start / "x.rar", CompressedRar({{"dir\\GAME.pce", first}, {"b.pce", second}, {"dir/game.PCE", third}}, solid));
    EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "");
    EXPECT_EQ(run.Listing(), ListingLine(first, "x") + ListingLine(second, "x") + ListingLine(first, "x"));
  }
  // The first entry of the name has another size: it is not the one listed.
  ScratchRun run;
  RunOptions.scanMode = 1;
  RarFile uncounted = NoCrc(StoredFile("game.pce", MakeImage(15000, 7)));
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({uncounted, StoredFile("GAME.PCE", third)})));
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "Error reading x.rar ... skipping\n");
  EXPECT_EQ(run.Listing(), "");
}

// Every entry of a repeated name is given what the one read of the first
// entry of that name gave, in archive order and however the names
// interleave: the image, a short read with its log line, a failure, or an
// entry of another size.
TEST(RarScan, RepeatedNamesAreReadOnceAndEachGetsThatRead) {
  Bytes a = MakeImage(20000, 8), b = MakeImage(25000, 9), other = MakeImage(20000, 10);
  RarFile shortA = StoredFile("short.pce", MakeImage(20000, 11));
  shortA.unpackedSize = 24000;  // more than the data area holds
  Bytes shortImage = MakeImage(20000, 11);
  shortImage.resize(24000, 0);
  std::vector<RarFile> files = CompressedFiles({{"a.pce", a}, {"b.pce", b}}, true);
  RarArchive archive = ArchiveOf(files, true);
  auto add = [&](const RarFile& f) { archive.items.push_back(f); };
  add(shortA);
  for (int i = 0; i < 3; ++i) {
    RarFile againA = files[0], againB = files[1];
    againA.name = i % 2 ? "A.PCE" : "a.pce";
    add(againA);
    add(againB);
    add(shortA);
  }
  RarFile sized = StoredFile("b.pce", other);  // the name of b, another size
  add(sized);
  ScratchRun run;
  RunOptions.scanMode = 1;
  WriteFile(run.start / "x.rar", BuildRar(archive));
  const std::string Short = "unrar: error unpacking x.rar\n";
  std::string console = Short, listing = ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(shortImage, "x");
  for (int i = 0; i < 3; ++i) {
    console += Short;
    listing += ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(shortImage, "x");
  }
  console += "Error reading x.rar ... skipping\n";
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), console);
  EXPECT_EQ(run.Listing(), listing);
  std::string log;
  for (int i = 0; i < 4; ++i) log += Short;
  EXPECT_EQ(ReadFile(run.start / "Dorv_RAR.txt"), log);
}

// No entry listed outside the size window is extracted or given a buffer;
// a stream after it in a solid archive still decodes.
TEST(RarScan, SizesOutsideTheWindowAreNeverExtracted) {
  ScratchRun run;
  RunOptions.scanMode = 1;
  Bytes small = MakeImage(MinImageSize - 1, 8), good = MakeImage(MinImageSize, 9);
  RarFile huge = Later("huge.pce");
  huge.unpackedSize = 0xFFFFFFFF;
  RarFile big = Later("big.pce");
  big.unpackedSize = MaxImageSize + 1;
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({huge, big})));
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }),
            "Unrecognized image size in x.rar\nUnrecognized image size in x.rar\n");
  EXPECT_EQ(ImageBuffer.capacity, 0u);

  std::vector<RarFile> solid = CompressedFiles({{"small.pce", small}, {"good.pce", good}}, true);
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf(solid, true)));
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "Unrecognized image size in x.rar\n");
  EXPECT_EQ(run.Listing(), ListingLine(good, "x"));
  EXPECT_EQ(ImageBuffer.capacity, MinImageSize);
}

// Fewer bytes than listed: the RAR error log and the console get one line,
// and the listed size is identified with zeros after the bytes produced.
TEST(RarScan, ShortEntriesAreLoggedAndStillIdentified) {
  ScratchRun run;
  RunOptions.scanMode = 1;
  Bytes image = MakeImage(30000, 10);
  RarFile cut = StoredFile("game.pce", Bytes(image.begin(), image.begin() + 20000));
  cut.unpackedSize = 30000;
  cut.crc = 1;
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({cut})));
  ASSERT_TRUE(GrowImageBuffer(40000));
  std::memset(ImageBuffer.data.get(), 0xEE, 40000);  // an earlier image's bytes
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "unrar: error unpacking x.rar\n");
  Bytes padded(30000, 0);
  std::copy(image.begin(), image.begin() + 20000, padded.begin());
  EXPECT_EQ(run.Listing(), ListingLine(padded, "x"));
  EXPECT_EQ(ReadFile(run.start / "Dorv_RAR.txt"), "unrar: error unpacking x.rar\n");

  // Quiet runs still write the log; the console stays silent.
  RunOptions.quiet = 1;
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "");
  EXPECT_EQ(ReadFile(run.start / "Dorv_RAR.txt"), "unrar: error unpacking x.rar\nunrar: error unpacking x.rar\n");
  RunOptions.quiet = 0;
  fs::remove(run.start / "Dorv_RAR.txt");

  // When the log cannot be opened the line is lost, on the console too;
  // the log is named instead.
  CloseCachedOutputFiles();  // Windows removes no open file
  fs::remove(run.start / "PCEScan.txt");
  StartFolder = (run.root / "gone").string();
  platform::SetHomeFolderForTesting((run.root / "gone too").string());
  RunOptions.scanMode = 0;
  RunOptions.listMode = RunOptions.renameMode = 1;
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }),
            "Cannot write " + (run.root / "gone" / "Dorv_RAR.txt").string() + ": " + MissingFolderReason() + "\n");
  EXPECT_FALSE(Exists(run.start / "Dorv_RAR.txt"));
}

// Entries are extracted straight into ImageBuffer, which is replaced only
// for an entry at least as large as its capacity.
TEST(RarScan, ImageBufferIsReplacedOnlyForALargerEntry) {
  ScratchRun run;
  RunOptions.scanMode = 1;
  ASSERT_TRUE(GrowImageBuffer(100000));
  const unsigned char* buffer = ImageBuffer.data.get();
  Bytes small = MakeImage(20000, 11), near = MakeImage(99999, 12), large = MakeImage(150000, 13);
  WriteFile(run.start / "small.rar", CompressedRar({{"a.pce", small}, {"b.pce", near}}, true));
  WriteFile(run.start / "large.rar", StoredRar({{"a.pce", large}}));
  ScanRarFile("small.rar");
  EXPECT_EQ(ImageBuffer.data.get(), buffer);
  ScanRarFile("large.rar");
  EXPECT_EQ(ImageBuffer.capacity, 150000u);
  EXPECT_EQ(run.Listing(), ListingLine(small, "small") + ListingLine(near, "small") + ListingLine(large, "large"));
}

// The fixed-folder move may move the archive at its first image, so the
// archive is closed before each identification and opened again after.
TEST(RarScan, TheFixedFolderMoveNeverHoldsTheArchiveOpen) {
  ScratchRun run;
  RunOptions.fixedFolderMove = 1;
  RunOptions.scanMode = 1;
  fs::create_directories(run.home / "temp");
  Bytes a = MakeImage(20000, 14), b = MakeImage(20000, 15);
  WriteFile(run.start / "x.rar", CompressedRar({{"a.pce", a}, {"b.pce", b}}, true));
  std::string target = (run.home / "temp" / "x.rar").string();
  platform::IdentifyPath("x.rar", IdentityOfFileRead);
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }),
            "Moving [x.rar] to [" + target + "]\nError reading x.rar ... skipping\n");
  EXPECT_TRUE(Exists(target));
  EXPECT_EQ(run.Listing(), ListingLine(a, "x"));
}

}  // namespace
