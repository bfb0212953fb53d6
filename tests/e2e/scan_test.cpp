// Scan runs as a user sees them: which files are read, what is printed and
// what PCEScan.txt holds, in the start folder and below it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <cstdlib>

#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// The extensions read when DorvInfo.cfg sets no EXT. They are spelled as the "Scanning" lines
// print them, so expected output can be built by appending this string to a folder pattern.
const std::string DefaultList = ".pce.sgx.tgx.csc";

// Puts 512 bytes of non-image data before the body, so a 30000-byte body becomes a 30512-byte
// file. The expected listing line is made from the body alone: the header must not count in what
// is listed.
Bytes WithHeader(const Bytes& body) {
  Bytes all = MakeNonImage(512, 99);
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

// One run over a folder of awkward names, checked twice: the console has the refusals, the listing
// has the accepted images. The expected listing is in name order without regard to letter case,
// which is why "Some Game (J)" and "UPPER" come after "headed" and not before "a.b".
TEST(Scan, ListsEveryAcceptedImageUnderItsNameWithoutTheLastExtension) {
  World w;
  const std::string longName = std::string(251, 'L') + ".pce";  // 255 bytes, the longest name
#ifdef _WIN32
  // A Windows name is always valid Unicode: UTF-8 here, in the tool.
  const std::string nonAsciiStem = "caf\xc3\xa9 \xe9\xad\x82";
#else
  // Bytes that are not UTF-8 pass through as they are.
  const std::string nonAsciiStem = "caf\xc3\xa9 \xff";
#endif
  // The percent signs would be read as conversions if a name were ever used as a format string.
  // The mixed-case ".PcE" must still match ".pce" in the list.
  const std::string odd = "100% %s %n.pce", nonAscii = nonAsciiStem + ".PcE";
  Bytes some = MakeImage(20000, 1), ab = MakeImage(20000, 2), up = MakeImage(12000, 3), zip = MakeImage(12000, 4),
        body = MakeImage(30000, 5), percent = MakeImage(15000, 6), cafe = MakeImage(15000, 7),
        longImage = MakeImage(15000, 8);
  WriteFile(w.start / "Some Game (J).pce", some);
  WriteFile(w.start / "a.b.sgx", ab);
  WriteFile(w.start / "UPPER.TGX", up);
  WriteFile(w.start / "x.zip.pce", zip);                 // a plain file, not an archive
  WriteFile(w.start / "headed.csc", WithHeader(body));    // passes only without its header
  WriteFile(w.start / odd, percent);
  WriteFile(w.start / U8(nonAscii), cafe);
  WriteFile(w.start / longName, longImage);
  WriteFile(w.start / "junk.pce", MakeNonImage(20000));
  Bytes dot = MakeImage(12000, 11);
  WriteFile(w.start / ".dot.pce", dot);  // hidden files are read like any other
  WriteFile(w.start / "readme.txt", MakeImage(20000, 9));  // extension not listed: never read
  // Only the last extension counts: this one is ".bak", so the ".pce" inside the name does not get
  // the file read, just as "x.zip.pce" above is not taken for an archive.
  WriteFile(w.start / "game.pce.bak", MakeImage(20000, 9));
  WriteFile(w.start / "game.Rar", MakeImage(20000, 9));     // goes to the RAR reader, never read as plain
  fs::create_directory(w.start / "sub");                    // not entered without "d"
  WriteFile(w.start / "sub" / "deeper.pce", MakeImage(20000, 10));

  RunResult r = w.Run({"scan"});
  EXPECT_EQ(r.status, 0);
  // Files whose extension is not listed leave no line here, although their content is a valid
  // image. A refusal shows that a file was opened or handed to a reader.
  EXPECT_EQ(WalkOutput(r.out),
            "game.Rar is not a RAR file\nNOT in NEC PC Engine - TurboGrafx-16 Format --> junk.pce\n");
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"),
            ListingLine(dot, ".dot") + ListingLine(percent, "100% %s %n") + ListingLine(ab, "a.b") +
                ListingLine(cafe, nonAsciiStem) + ListingLine(body, "headed") +
                ListingLine(longImage, std::string(251, 'L')) + ListingLine(some, "Some Game (J)") +
                ListingLine(up, "UPPER") + ListingLine(zip, "x.zip"));

  // The listing is appended to by the next run.
  std::string first = ReadFile(w.start / "PCEScan.txt");
  // The listing now lies in the scanned folder, but ".txt" is not a listed extension, so this walk
  // meets the same files as the first and must add exactly the same text.
  w.Run({"scan"});
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), first + first);
}

TEST(Scan, SizeWindowAndFilesThatCannotBeRead) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a FIFO, POSIX symbolic links and access rights that root lacks (user namespaces)";
#else
  World w;
  Bytes big = MakeImage(3146753, 1);
  Bytes at12000(big.begin(), big.begin() + 12000), at3146752(big.begin(), big.begin() + 3146752);
  WriteFile(w.start / "s11999.pce", Bytes(big.begin(), big.begin() + 11999));
  WriteFile(w.start / "s12000.pce", at12000);
  WriteFile(w.start / "s3146752.pce", at3146752);
  WriteFile(w.start / "s3146753.pce", big);
  WriteFile(w.start / "empty.pce", std::string());
  // 4 GiB + 12,000 bytes, sparse: its low 32 bits alone would be in the window.
  WriteFile(w.start / "huge.pce", std::string());
  fs::resize_file(w.start / "huge.pce", (uint64_t{1} << 32) + 12000);
  fs::create_symlink("nowhere.pce", w.start / "dangling.pce");
  fs::create_symlink("s12000.pce", w.start / "link.pce");  // a link to a file is a file
  ASSERT_EQ(mkfifo((w.start / "pipe.pce").c_str(), 0600), 0);  // opening it would hang the walk
  WriteFile(w.start / "locked.pce", at12000);
  WriteFile(w.start / "lockedsmall.pce", std::string(100, 'x'));  // outside the window, still opened
  fs::permissions(w.start / "locked.pce", fs::perms::none);
  fs::permissions(w.start / "lockedsmall.pce", fs::perms::none);

  RunSettings noBypass;
  noBypass.withoutRootBypass = true;
  RunResult r = w.Run({"scan"}, noBypass);
  // Each file that cannot be opened says why; those that could not be read
  // are work left undone (a link that leads nowhere leaves nothing unread).
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WalkOutput(r.out), Lines({"Cannot open dangling.pce: No such file or directory",
                                  "Unrecognized image size in empty.pce",
                                  "Unrecognized image size in huge.pce",
                                  "Cannot open locked.pce: Permission denied",
                                  "Cannot open lockedsmall.pce: Permission denied",
                                  "Unrecognized image size in s11999.pce",
                                  "Unrecognized image size in s3146753.pce"}));
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"),
            ListingLine(at12000, "link") + ListingLine(at12000, "s12000") + ListingLine(at3146752, "s3146752"));
#endif
}

TEST(Scan, SubfoldersWithMarkersHiddenFoldersAndLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX symbolic links to folders, dot-hidden folders and access rights that root lacks";
#else
  World w;
  Bytes a = MakeImage(12000, 1), b = MakeImage(12000, 2), c = MakeImage(12000, 3), z = MakeImage(12000, 4);
  WriteFile(w.start / "_noscan.Dorv", std::string());  // the start folder itself is never tested
  WriteFile(w.start / "a.pce", a);
  WriteFile(w.start / "z.pce", z);
  fs::create_directories(w.start / "sub" / "inner");
  WriteFile(w.start / "sub" / "b.pce", b);
  WriteFile(w.start / "sub" / "inner" / "c.pce", c);
  fs::create_directory_symlink("..", w.start / "sub" / "up");       // back to the start folder
  fs::create_directory_symlink("/", w.start / "root");
  fs::create_directories(w.start / "marked" / "below");
  WriteFile(w.start / "marked" / "_noscan.Dorv", std::string());
  WriteFile(w.start / "marked" / "m.pce", MakeImage(12000, 5));
  WriteFile(w.start / "marked" / "below" / "m2.pce", MakeImage(12000, 6));
  fs::create_directory(w.start / "Marked2");
  WriteFile(w.start / "Marked2" / "_noscan.DorvPCE", std::string());
  WriteFile(w.start / "Marked2" / "n.pce", MakeImage(12000, 7));
  fs::create_directory(w.start / ".hidden");
  WriteFile(w.start / ".hidden" / "h.pce", MakeImage(12000, 8));
  fs::create_directory(w.start / "100% %s");
  WriteFile(w.start / "100% %s" / "p.pce", MakeImage(12000, 9));
  fs::create_directory(w.start / "locked");
  WriteFile(w.start / "locked" / "l.pce", MakeImage(12000, 10));
  fs::permissions(w.start / "locked", fs::perms::none);
  fs::create_directory(w.start / "unlisted");
  WriteFile(w.start / "unlisted" / "u.pce", MakeImage(12000, 11));
  fs::permissions(w.start / "unlisted", fs::perms::owner_exec);  // entered, not listed

  // A subfolder that cannot be entered or listed is named with the reason,
  // and the run has left part of its work undone.
  const std::string walked = Lines({Native("Scanning ./100% %s/*") + DefaultList,
                                    Native("Scanning ./locked/*") + DefaultList,
                                    Native("Cannot open ./locked: Permission denied"),
                                    Native("Scanning ./marked/*") + DefaultList,
                                    Native("Skipping ./marked (noscan file found)"),
                                    Native("Scanning ./Marked2/*") + DefaultList,
                                    Native("Skipping ./Marked2 (noscan file found)"),
                                    Native("Scanning ./sub/*") + DefaultList,
                                    Native("Scanning ./sub/inner/*") + DefaultList,
                                    Native("Scanning ./unlisted/*") + DefaultList,
                                    Native("Cannot open ./unlisted: Permission denied")});
  const std::string listed = ListingLine(MakeImage(12000, 9), "p") + ListingLine(a, "a") + ListingLine(b, "b") +
                             ListingLine(c, "c") + ListingLine(z, "z");
  RunSettings noBypass;
  noBypass.withoutRootBypass = true;
  for (const char* mode : {"scand", "scannewd"}) {
    fs::remove(w.start / "PCEScan.txt");
    RunResult r = w.Run({mode}, noBypass);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(WalkOutput(r.out), walked) << mode;
    EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), listed) << mode;
  }
  // Without "d" only the start folder is scanned.
  fs::remove(w.start / "PCEScan.txt");
  RunResult r = w.Run({"scan"}, noBypass);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WalkOutput(r.out), "");
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(a, "a") + ListingLine(z, "z"));
#endif
}

TEST(Scan, ConfiguredExtensionsDecideWhichPlainFilesAreRead) {
  World w;
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.bin.\n");  // ends in a lone ".": every name
  Bytes a = MakeImage(12000, 1), b = MakeImage(12000, 2);
  WriteFile(w.start / "a.bin", a);
  WriteFile(w.start / "b", b);
  // Valid image bytes under an archive extension. Even with every name accepted as a plain file,
  // the extension sends it to the RAR reader, which refuses it.
  WriteFile(w.start / "c.rar", MakeImage(12000, 3));
  RunResult r = w.Run({"scan"});
  EXPECT_EQ(WalkOutput(r.out, ".bin."), "c.rar is not a RAR file\n");  // archives are never plain files
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(a, "a") + ListingLine(b, "b"));
}

// The run starts from game.1 and takes up game.2 and game.3 by itself. Those two are not in the
// extension list, so they are not scanned again as images of their own.
TEST(Scan, SplitImagesAreJoinedWrittenAndListedWhole) {
  World w;
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.1\n");
  Bytes first = MakeImage(16384, 1), second = MakeNonImage(1536, 2), third = MakeNonImage(4096, 3);
  WriteFile(w.start / "game.1", first);
  WriteFile(w.start / "game.2", second);
  WriteFile(w.start / "game.3", third);
  Bytes joined = first;
  // The second part loses its first 512 bytes and the third is joined whole: 16384 + 1024 + 4096 =
  // 21504 bytes. The printed "len: 1536" is the length of the part on disk, before the cut.
  joined.insert(joined.end(), second.begin() + 512, second.end());
  joined.insert(joined.end(), third.begin(), third.end());

  // The part lengths reach standard output even in quiet mode.
  RunResult r = w.Run({"scan", "quiet"});
  EXPECT_EQ(r.out, "len: 1536\nlen: 4096\n");
  EXPECT_EQ(ReadFile(w.start / "game.smd"), std::string(joined.begin(), joined.end()));
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(joined, "game"));

  r = w.Run({"scan"});
  EXPECT_EQ(WalkOutput(r.out, ".pce.1"), "Scanning Multipart file game.2\nlen: 1536\nlen: 4096\n");
}

// An image from an archive is listed under the archive's name, not the entry's: inner.pce inside
// x.ZIP appears as "x".
TEST(Scan, ArchivesGoToTheirReadersWhateverTheCaseOfTheirExtension) {
  World w;
  Bytes zipped = MakeImage(15000, 1), gzipped = MakeImage(15000, 2);
#ifdef _WIN32
  WriteFile(w.start / "x.ZIP", ziptest::ZipOf({{"inner.pce", zipped}}));  // no zip tool on Windows
#else
  // Kept outside the start folder, so that the loose file is not scanned as well and does not add
  // a line "inner".
  WriteFile(w.root / "inner.pce", zipped);
  ASSERT_EQ(std::system(("cd '" + w.root.string() + "' && zip -q start/x.ZIP inner.pce").c_str()), 0);
#endif
  gzFile gz = gzopen((w.start / "y.Gz").string().c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, gzipped.data(), static_cast<unsigned>(gzipped.size())), static_cast<int>(gzipped.size()));
  // Closing writes out the remaining compressed data and the trailer, so it must come before the
  // run reads the file.
  gzclose(gz);
  RunResult r = w.Run({"scan"});
  EXPECT_EQ(WalkOutput(r.out), "");
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(zipped, "x") + ListingLine(gzipped, "y"));
}

// Uses one catalogue image and one unknown image at each of two levels, so each listing shows both
// which images were kept and whether the subfolder was entered. "deep" makes scannew list the same
// as scan.
TEST(Scan, ScannewListsOnlyUnknownImagesUnlessDeep) {
  World w;
  Bytes known = MakeCatalogueImage(10, 20000), unknown = MakeImage(20000, 77);
  Bytes knownBelow = MakeCatalogueImage(20, 20000), unknownBelow = MakeImage(20000, 78);
  WriteFile(w.start / "known.pce", known);
  WriteFile(w.start / "unknown.pce", unknown);
  fs::create_directory(w.start / "zsub");  // walked after the files above
  WriteFile(w.start / "zsub" / "known2.pce", knownBelow);
  WriteFile(w.start / "zsub" / "unknown2.pce", unknownBelow);

  const std::string top = ListingLine(known, "known") + ListingLine(unknown, "unknown");
  const std::string below = ListingLine(knownBelow, "known2") + ListingLine(unknownBelow, "unknown2");
  const struct {
    std::vector<std::string> args;
    std::string listing;
  } cases[] = {
      {{"scan"}, top},
      {{"scannew"}, ListingLine(unknown, "unknown")},
      {{"scannew", "deep"}, top},
      {{"scannewd"}, ListingLine(unknown, "unknown") + ListingLine(unknownBelow, "unknown2")},
      {{"scannewd", "deep"}, top + below},
      {{"scand"}, top + below},
  };
  for (const auto& c : cases) {
    fs::remove(w.start / "PCEScan.txt");
    RunResult r = w.Run(c.args);
    EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), c.listing) << c.args[0] << " " << c.args.size();
    // Known images were found, yet no have list appears: scan runs leave it unwritten.
    EXPECT_FALSE(Exists(w.start / "PCEHave.txt"));
  }
}

TEST(Scan, TheSecondWalkTouchesOnlyParkedFiles) {
  // "!first.pce" holds entry A, whose name is taken by the file holding
  // entry B: in place it is parked under a "{Dorv}" name and moved in the
  // second walk, which leaves every other file alone.
  World w;
  const int a = 10, b = 20;
  const std::string nameA = std::string(EntryName(a)) + ".pce", nameB = std::string(EntryName(b)) + ".pce";
  Bytes imageA = MakeCatalogueImage(a, 20000), imageB = MakeCatalogueImage(b, 20000);
  WriteFile(w.start / "!first.pce", imageA);
  WriteFile(w.start / nameA, imageB);
  WriteFile(w.start / "junk.pce", MakeNonImage(20000));
  // The "!" puts !first.pce at the head of the walk, while nameA is still taken, so A is parked.
  // The file holding B then moves to nameB, which frees nameA for the parked file in the second
  // walk.
  RunResult r = w.Run({"rename", "inplace"});
  const std::string refused = "NOT in NEC PC Engine - TurboGrafx-16 Format --> junk.pce\n";
  size_t first = r.out.find(refused);
  ASSERT_NE(first, std::string::npos) << r.out;
  // One refusal of junk.pce must be the last: a second one would mean that the second walk had
  // read it again.
  EXPECT_EQ(r.out.find(refused, first + 1), std::string::npos) << r.out;
  // Compared by CRC so that a failure stays readable.
  auto crcOf = [&](const std::string& name) {
    std::string bytes = ReadFile(w.start / name);
    return Hex(Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  EXPECT_EQ(crcOf(nameA), Hex(Crc32(imageA)));
  EXPECT_EQ(crcOf(nameB), Hex(Crc32(imageB)));
  EXPECT_TRUE(Exists(w.start / "junk.pce"));
  EXPECT_FALSE(Exists(w.start / "!first.pce"));
  // A parked name left behind would mean that the second walk did not finish its moves.
  for (const auto& [name, content] : Snapshot(w.start)) EXPECT_EQ(name.find("{Dorv}"), std::string::npos) << name;
}

}  // namespace
