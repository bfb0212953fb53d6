// The containers read through libarchive. 7z archives keep the ZIP rules:
// which entries count, what the rename modes skip and read, what list and
// scan runs identify, the 7z error log. RAR 5 archives keep the RAR rules,
// and entries of the 2.9 generation are read before the version error is
// reported.
#include "scan/libarchive_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "archive/libarchive_reader.h"
#include "archive/rar_fixtures.h"
#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/rar_scan.h"
#include "scan/walk.h"
#include "sorting/sorting_config.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace sevenziptest;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// An image entry too small for an image: taking it shows which was taken.
Bytes Small(uint32_t seed) { return MakeImage(5000, seed); }

// The data of a stored 7z archive starts after its 32-byte start header;
// a changed byte there fails that entry's CRC check.
Bytes Damaged(Bytes stored, size_t at) {
  stored[32 + at] ^= 0x01;
  return stored;
}

const std::string Unrecognized = "Unrecognized image size in x.7z\n";
const std::string ReadFailure = "Error reading x.7z ... skipping\n7z: error unpacking x.7z\n";
const std::string NoRoms = std::string(rartest::NoRomsIn) + "x.7z\n";
const std::string Distro = "Please don't rename emulator distros ... skipping x.7z\n";
const std::string Multiple = "Multiple ROMS found in x.7z ... skipping\n";

// 7zz puts the entries of each case in name order.
TEST(SevenZipScan, RenameModesReadOnlyAnArchiveWithOneImageAndNoProgram) {
  SKIP_WITHOUT_7ZZ();
  // Images the catalogue knows: a rename run that reads one moves the archive.
  const Bytes known1 = MakeCatalogueImage(1, 20000, 1), known2 = MakeCatalogueImage(2, 20000, 2);
  struct Case {
    const char* label;
    Files files;
    std::string console;
    bool moved = false;
  } cases[] = {
      {"one known image and a text file: moved", {{"game.pce", known1}, {"readme.txt", Text("read me")}}, "", true},
      {"one image and a text file", {{"game.pce", Small(1)}, {"readme.txt", Text("read me")}}, Unrecognized},
      {"one image, upper case", {{"GAME.PCE", Small(1)}}, Unrecognized},
      {"two images", {{"a.pce", known1}, {"b.sgx", known2}}, Multiple},
      {"an image and a program", {{"emu.exe", Text("MZ")}, {"game.pce", known1}}, Distro},
      {"two images and a program", {{"a.pce", known1}, {"EMU.EXE", Text("MZ")}, {"b.pce", known2}},
       Distro + Multiple},
      {"only a program", {{"emu.exe", Text("MZ")}}, ""},
      {"only text", {{"readme.txt", Text("read me")}}, NoRoms},
      {"empty entries and folders neither count nor make a program",
       {{"a.pce", {}}, {"b.exe", {}}, {"c.pce/d.txt", Text("in a folder named as an image")}, {"game.pce", Small(3)}},
       Unrecognized},
      {"a damaged image", {{"game.pce", MakeImage(20000, 4)}}, ReadFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchRun run;
    RunOptions.renameMode = 1;
    Bytes archive = Make7z(c.files, {"-mx0"});
    if (c.console == ReadFailure) archive = Damaged(archive, 100);
    WriteFile(run.start / "x.7z", archive);
    auto before = Snapshot(run.start);
    EXPECT_EQ(Console([] { DispatchFile("x.7z"); }), c.console);
    EXPECT_EQ(ReadFile(run.start / "Dorv_7Z.txt"), c.console == ReadFailure ? "7z: error unpacking x.7z\n" : "");
    fs::remove(run.start / "Dorv_7Z.txt");
    if (c.moved) {
      EXPECT_FALSE(Exists(run.start / "x.7z"));
      EXPECT_TRUE(Exists(run.start / "PCERen" / (std::string(EntryName(1)) + ".7z")));
    } else {
      EXPECT_EQ(Snapshot(run.start), before);
    }
    EXPECT_STREQ(ImageExtension, ".7z");
    EXPECT_EQ(imageFromArchive, 0);
  }
}

// With a lone "." every named file is a candidate, a folder still is not.
TEST(SevenZipScan, NotA7zFileAndTheQuietRule) {
  SKIP_WITHOUT_7ZZ();
  ScratchRun run;
  RunOptions.renameMode = 1;
  Bytes good = Make7z({{"readme.txt", Text("read me")}});
  WriteFile(run.start / "x.7z", Text("7z? not really"));
  WriteFile(run.start / "y.7z", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() - 10)));
  EXPECT_EQ(Console([] {
              DispatchFile("x.7z");
              DispatchFile("y.7z");
              DispatchFile("missing.7z");
            }),
            "x.7z is not a 7Z file\ny.7z is a 7Z file cut short (" + std::to_string(good.size() - 10) + " of " +
                std::to_string(good.size()) + " bytes)\nCannot open missing.7z: " + MissingFileReason() + "\n");

  // Quiet runs keep the line of an archive without images out of the
  // console only, as the ZIP scan does: the message log still has it.
  WriteFile(run.start / "x.7z", good);
  RunOptions.quiet = 1;
  RunOptions.logMessages = 1;
  EXPECT_EQ(Console([] { DispatchFile("x.7z"); }), "");
  CloseCachedOutputFiles();
  EXPECT_EQ(ReadFile(run.start / "PCEMsgs.txt"), NoRoms);
}

// List and scan runs identify every image under the archive's name, with
// no skip message, in one pass over a solid archive; sizes outside the
// window are refused without a buffer.
TEST(SevenZipScan, ListAndScanRunsIdentifyEveryImage) {
  SKIP_WITHOUT_7ZZ();
  Bytes a = MakeImage(20000, 1), b = MakeImage(30000, 2), c = MakeImage(25000, 3);
  Bytes archive = Make7z({{"a.pce", a}, {"b.sgx", b}, {"big.pce", Bytes(MaxImageSize + 1, 0)}, {"c.PCE", c},
                          {"emu.exe", Text("MZ")}, {"readme.txt", Text("read me")}},
                         {"-ms=on"});
  for (bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "list");
    ScratchRun run;
    ScratchRun::ListingMode(scan);
    WriteFile(run.start / "x.7z", archive);
    auto before = Snapshot(run.start);
    EXPECT_EQ(Console([] { DispatchFile("x.7z"); }), Unrecognized);
    EXPECT_EQ(run.Listing(), scan ? ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(c, "x") : "");
    EXPECT_EQ(ImageBuffer.capacity, 30000u);  // never the big entry's size
    fs::remove(run.start / "PCEScan.txt");
    EXPECT_EQ(Snapshot(run.start), before);
  }
}

// One entry that breaks the decoder does not hide the entries after it.
TEST(SevenZipScan, ADamagedEntryIsSkippedAndTheRestIdentified) {
  SKIP_WITHOUT_7ZZ();
  Bytes a = MakeImage(20000, 1), b = MakeImage(20000, 2), c = MakeImage(20000, 3);
  ScratchRun run;
  RunOptions.scanMode = 1;
  WriteFile(run.start / "x.7z", Damaged(Make7z({{"a.pce", a}, {"b.pce", b}, {"c.pce", c}}, {"-mx0"}), 20000 + 50));
  EXPECT_EQ(Console([] { DispatchFile("x.7z"); }), ReadFailure);
  EXPECT_EQ(run.Listing(), ListingLine(a, "x") + ListingLine(c, "x"));
  EXPECT_EQ(ReadFile(run.start / "Dorv_7Z.txt"), "7z: error unpacking x.7z\n");
}

// libarchive 3.6 does not read every method the real archiver writes: a
// Deflate64 member (which 7zz itself tests as sound) is an entry that
// cannot be read, reported and logged as such, and the walk goes on.
TEST(SevenZipScan, AMethodLibarchiveDoesNotReadIsAnEntryThatCannotBeRead) {
  SKIP_WITHOUT_7ZZ();
  Bytes a = MakeImage(20000, 4), b = MakeImage(30000, 5);
  for (bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "rename");
    ScratchRun run;
    (scan ? RunOptions.scanMode : RunOptions.renameMode) = 1;
    Files files = {{"a.pce", a}};
    if (scan) files.push_back({"b.pce", b});
    WriteFile(run.start / "x.7z", Make7z(files, {"-m0=Deflate64", "-ms=off"}));
    auto before = Snapshot(run.start);
    EXPECT_EQ(Console([] { DispatchFile("x.7z"); }), scan ? ReadFailure + ReadFailure : ReadFailure);
    EXPECT_EQ(run.Listing(), "");
    EXPECT_EQ(ReadFile(run.start / "Dorv_7Z.txt"),
              scan ? "7z: error unpacking x.7z\n7z: error unpacking x.7z\n" : "7z: error unpacking x.7z\n");
    fs::remove(run.start / "Dorv_7Z.txt");
    fs::remove(run.start / "PCEScan.txt");
    EXPECT_EQ(Snapshot(run.start), before);
  }
}

// The fixed-folder move reads every image in the first pass and identifies
// them once the archive is closed: the archive moves at its first image,
// and the images after it are still identified (their own moves find the
// archive gone, as in a ZIP archive), none is "Error reading".
TEST(SevenZipScan, TheFixedFolderMoveReadsEveryImageBeforeTheArchiveMoves) {
  SKIP_WITHOUT_7ZZ();
  Bytes a = MakeImage(20000, 14), b = MakeImage(20000, 15), c = MakeImage(30000, 16);
  for (bool solid : {true, false}) {
    SCOPED_TRACE(solid ? "solid" : "one folder per image");
    ScratchRun run;
    RunOptions.fixedFolderMove = 1;
    RunOptions.scanMode = 1;
    fs::create_directories(run.home / "temp");
    WriteFile(run.start / "x.7z", Make7z({{"a.pce", a}, {"b.pce", b}, {"c.pce", c}}, {solid ? "-ms=on" : "-ms=off"}));
    std::string console = Console([] { DispatchFile("x.7z"); });
    EXPECT_EQ(console.rfind("Moving [x.7z] to [" + platform::FixedMoveFolder() + "x.7z]\n", 0), 0u) << console;
    EXPECT_EQ(console.find("Error reading"), std::string::npos) << console;
    EXPECT_EQ(run.Listing(), ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(c, "x"));
    EXPECT_TRUE(Exists(run.home / "temp" / "x.7z"));
    EXPECT_FALSE(Exists(run.start / "x.7z"));
  }
}

// RAR 5 archives: the RAR rules through libarchive.
TEST(RarFiveScan, TheRarRulesApply) {
  SKIP_WITHOUT_LIBARCHIVE();
  Bytes a = MakeImage(20000, 1), b = MakeImage(30000, 2);
  const std::string Rar = std::string(rartest::NoRomsIn) + "x.rar\n";
  struct Case {
    const char* label;
    std::vector<Rar5File> files;
    bool scan;
    std::string console, listing;
  } cases[] = {
      {"scan: every image, none from a folder", {{"a.pce", a}, {"d.pce", {}, true}, {"emu.exe", Text("MZ")}, {"b.pce", b}},
       true, "", ListingLine(a, "x") + ListingLine(b, "x")},
      {"rename: two images", {{"a.pce", a}, {"b.pce", b}}, false, "Multiple ROMS found in x.rar ... skipping\n", ""},
      {"rename: an image and a program", {{"a.pce", a}, {"emu.exe", Text("MZ")}}, false,
       "Please don't rename emulator distros ... skipping x.rar\n", ""},
      {"rename: only text", {{"readme.txt", Text("read me")}}, false, Rar, ""},
      // The second pass takes the first entry with an image extension,
      // counted or not.
      {"rename: an empty image before the counted one", {{"empty.pce", {}}, {"a.pce", Small(1)}}, false,
       "Unrecognized image size in x.rar\n", ""},
      {"no entries", {}, true, "x.rar is not a RAR file\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchRun run;
    (c.scan ? RunOptions.scanMode : RunOptions.renameMode) = 1;
    WriteFile(run.start / "x.rar", BuildRar5(c.files));
    auto before = Snapshot(run.start);
    EXPECT_EQ(Console([] { DispatchFile("x.rar"); }), c.console);
    EXPECT_EQ(run.Listing(), c.listing);
    fs::remove(run.start / "PCEScan.txt");
    EXPECT_EQ(Snapshot(run.start), before);
    EXPECT_STREQ(ImageExtension, ".rar");
  }

  // Quiet: the line of an archive without images is not formed at all.
  ScratchRun run;
  RunOptions.renameMode = RunOptions.quiet = RunOptions.logMessages = 1;
  WriteFile(run.start / "x.rar", BuildRar5({{"readme.txt", Text("read me")}}));
  EXPECT_EQ(Console([] { DispatchFile("x.rar"); }), "");
  CloseCachedOutputFiles();
  EXPECT_EQ(ReadFile(run.start / "PCEMsgs.txt"), "");
}

// Stored RAR 5 data is taken as it is, as the RAR scan takes stored data
// (libarchive checks no CRC of a stored entry); an entry cut short gives no
// bytes at all and is not read.
TEST(RarFiveScan, DamagedAndTruncatedEntries) {
  SKIP_WITHOUT_LIBARCHIVE();
  ScratchRun run;
  RunOptions.scanMode = 1;
  Bytes image = MakeImage(20000, 3);
  Bytes archive = BuildRar5({{"a.pce", image}});
  const size_t endHeader = 8;
  Bytes changed = archive, cut = archive;
  changed[changed.size() - endHeader - 100] ^= 0x01;
  cut.resize(cut.size() - endHeader - 5000);
  WriteFile(run.start / "x.rar", changed);
  WriteFile(run.start / "y.rar", cut);
  EXPECT_EQ(Console([] {
              DispatchFile("x.rar");
              DispatchFile("y.rar");
            }),
            "Error reading y.rar ... skipping\n");
  Bytes read = image;
  read[read.size() - 100] ^= 0x01;
  EXPECT_EQ(run.Listing(), ListingLine(read, "x"));
  EXPECT_FALSE(Exists(run.start / "Dorv_RAR.txt"));
}

// Entries of the 2.9 generation are read through libarchive, in list runs
// from one open archive beside the project's own reader; what libarchive
// cannot read either keeps the version error.
TEST(LaterRarScan, LaterEntriesAreReadBeforeTheVersionErrorIsReported) {
  SKIP_WITHOUT_LIBARCHIVE();
  using namespace rartest;
  Bytes a = MakeImage(20000, 1), b = MakeImage(30000, 2), c = MakeImage(25000, 3);
  RarFile later = StoredFile("b.pce", b);
  later.unpackVersion = 29;
  RarFile noise = LaterGenerationFile("n.pce", MakeNonImage(600, 4), MakeImage(20000, 4));
  RarFile laterToo = StoredFile("c.pce", c);
  laterToo.unpackVersion = 36;
  Bytes archive = BuildRar(ArchiveOf({StoredFile("a.pce", a), later, noise, laterToo}));
  for (bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "rename, one image at a time");
    ScratchRun run;
    WriteFile(run.start / "x.rar", archive);
    if (scan) {
      RunOptions.scanMode = 1;
      EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }),
                "Error reading x.rar ... skipping\nCannot process RAR3 format for n.pce\n");
      EXPECT_EQ(run.Listing(), ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(c, "x"));
    } else {
      // Entries are found by their place among the file entries.
      for (size_t place : {1, 3}) {
        ASSERT_TRUE(GrowImageBuffer(30000));
        uint32_t size = place == 1 ? 30000 : 25000;
        EXPECT_TRUE(ReadLaterRarEntry(place, size, "x.rar", false)) << place;
        EXPECT_EQ(Bytes(ImageBuffer.data.get(), ImageBuffer.data.get() + size), place == 1 ? b : c);
      }
      EXPECT_FALSE(ReadLaterRarEntry(1, 29999, "x.rar", false));  // not the size listed
      EXPECT_FALSE(ReadLaterRarEntry(2, 20000, "x.rar", false));
      EXPECT_FALSE(ReadLaterRarEntry(4, 20000, "x.rar", false));
    }
  }

  // libarchive decodes a solid archive of the 2.9 generation up to its
  // first entry only: the others keep the version error.
  ScratchRun run;
  RunOptions.scanMode = 1;
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({later, laterToo}, true)));
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "Error reading x.rar ... skipping\nCannot process RAR3 format for c.pce\n");
  EXPECT_EQ(run.Listing(), ListingLine(b, "x"));
}

// A name stored in both forms (flag 0x200, as WinRAR 3.x writes every
// non-ASCII name): the project's reader keeps the OEM bytes, libarchive
// gives the Unicode name, so the entry is found by its place among the file
// entries; a folder before it counts as an entry for both. The messages
// still name the OEM form.
TEST(LaterRarScan, AnEntryWithAUnicodeNameIsFoundByItsPlace) {
  SKIP_WITHOUT_LIBARCHIVE();
  using namespace rartest;
  Bytes a = MakeImage(20000, 5), b = MakeImage(30000, 6), c = MakeImage(25000, 7);
  const std::string oem = "\xE2\xA5\xE1\xE2.pce";  // "тест.pce" in code page 866
  RarFile unicode = StoredFile(UnicodeNameField(oem, u"\u0442\u0435\u0441\u0442.pce"), b);
  unicode.unpackVersion = 29;
  unicode.hostOs = HostWin32;
  unicode.flags |= UnicodeNameFlag;
  RarFile later = StoredFile("c.pce", c);
  later.unpackVersion = 29;
  RarFile dir = DirectoryEntry("d");
  dir.unpackVersion = 29;
  Bytes archive = BuildRar(ArchiveOf({StoredFile("a.pce", a), dir, unicode, later}));

  // An independent extractor reads the entry under its Unicode name, with
  // the bytes whose CRC-32 the header gives.
  if (HaveUnar()) {
    TempFolder dirs;
    WriteFile(dirs.path() / "x.rar", archive);
    std::string command = "unar -q -f -D -o '" + (dirs.path() / "out").string() + "' '" +
                          (dirs.path() / "x.rar").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dirs.path() / "out" / "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.pce"),
              std::string(b.begin(), b.end()));
  }

  for (bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "list");
    ScratchRun run;
    ScratchRun::ListingMode(scan);
    WriteFile(run.start / "x.rar", archive);
    EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }), "");
    EXPECT_EQ(run.Listing(), scan ? ListingLine(a, "x") + ListingLine(b, "x") + ListingLine(c, "x") : "");
  }
  // One image at a time, as the rename modes read it.
  ScratchRun run;
  WriteFile(run.start / "x.rar", BuildRar(ArchiveOf({dir, unicode})));
  RunOptions.scanMode = 1;
  ASSERT_TRUE(GrowImageBuffer(30000));
  ReadRarImage(oem.c_str(), 30000, "x.rar");
  EXPECT_EQ(run.Listing(), ListingLine(b, "x"));

  // Past the first entry of a solid stream of this generation libarchive
  // decodes nothing: the version error names the OEM form.
  ScratchRun solid;
  RunOptions.scanMode = 1;
  WriteFile(solid.start / "x.rar", BuildRar(ArchiveOf({later, unicode}, true)));
  EXPECT_EQ(Console([] { ScanRarFile("x.rar"); }),
            "Error reading x.rar ... skipping\nCannot process RAR3 format for " + oem + "\n");
  EXPECT_EQ(solid.Listing(), ListingLine(c, "x"));
}

}  // namespace
