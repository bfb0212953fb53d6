// Renaming and moving as a user runs it: every file ends in exactly one
// place with every byte unchanged, whatever already holds the names the
// tool wants; in-place renames with parking names and the second walk; the
// changes log; sort folders; list, move and the fixed-folder move.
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

using FileMap = std::map<std::string, std::string>;

constexpr size_t SmallImage = 12288;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A small image of entry e; each seed gives different bytes.
std::string Image(int entry, uint32_t seed) {
  return Text(MakeCatalogueImage(entry, SmallImage + seed % 256, 1000 + seed));
}

std::string N(int entry) { return EntryName(entry); }

void Put(const World& w, const FileMap& files) {
  for (const auto& [name, content] : files) {
    fs::create_directories((w.start / name).parent_path());
    WriteFile(w.start / name, content);
  }
}

TEST(RenameRun, EachFileEndsInOnePlace) {
  World w;
  const std::string a = Image(1, 1), b = Image(1, 2), c = Image(1, 3), d = Image(2, 4);
  const std::string unknown = Text(MakeImage(SmallImage, 99));
  const std::string notImage = Text(MakeNonImage(SmallImage, 5));
  const std::string tooSmall = Text(MakeCatalogueImage(3, 11999));
  Put(w, {{"a.PCE", a}, {"b.pce", b}, {"c.pce", c}, {"d.pce", d}, {"u.pce", unknown},
          {"n.pce", notImage}, {"s.pce", tooSmall}, {"note.txt", "hello"}});
  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Collection(w), (FileMap{{"PCERen/" + N(1) + ".pce", a},
                                    {"PCEDupes/" + N(1) + ".pce", b},
                                    {"PCEDupes/" + N(1) + ".pc0", c},
                                    {"PCERen/" + N(2) + ".pce", d},
                                    {"u.pce", unknown},
                                    {"n.pce", notImage},
                                    {"s.pce", tooSmall},
                                    {"note.txt", "hello"}}));
  EXPECT_EQ(WalkOutput(r.out), Native("File PCERen/") + N(1) + ".pce already exists (Original: b.pce)\n" +
                                   Native("File PCERen/") + N(1) + ".pce already exists (Original: c.pce)\n" +
                                   "NOT in NEC PC Engine - TurboGrafx-16 Format --> n.pce\n" +
                                   "Unrecognized image size in s.pce\n");
}

// A renamed gzip file keeps the image's extension before ".gz", so that it
// unpacks to a name an emulator takes: its own where that is an image
// extension, else the system's.
TEST(RenameRun, AGzipFileKeepsAnImageExtensionInside) {
  World w;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.gz", ".pce.gz"}, {"b.SGX.gz", ".sgx.gz"}, {"c.bin.gz", ".pce.gz"}, {"d.pce.GZ", ".pce.gz"}};
  FileMap expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string image = Image(static_cast<int>(30 + i), static_cast<uint32_t>(i));
    const std::string gz = Text(ziptest::Gzip(Bytes(image.begin(), image.end())));
    WriteFile(w.start / cases[i].first, gz);
    expected["PCERen/" + N(static_cast<int>(30 + i)) + cases[i].second] = gz;
  }
  EXPECT_EQ(w.Run({"rename"}).status, 0);
  EXPECT_EQ(Collection(w), expected);
}

// An archive moves whole; its new name takes the image's archive kind in
// lower case, its duplicate keeps its own spelling.
TEST(RenameRun, ArchivesMoveWhole) {
#ifndef _WIN32
  if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zip tool";
#endif
  World w;
  // Archives made beside the start folder, from files of the given names.
  auto zip = [&](const std::string& archive, const FileMap& members) {
#ifdef _WIN32
    std::vector<std::pair<std::string, Bytes>> files;  // no zip tool on Windows: the test writer
    for (const auto& [name, content] : members) files.push_back({name, Bytes(content.begin(), content.end())});
    const std::string bytes = Text(ziptest::ZipOf(files));
    WriteFile(w.start / archive, bytes);
    return bytes;
#else
    fs::path work = w.root / "zipwork";
    fs::create_directories(work);
    std::string names;
    for (const auto& [name, content] : members) {
      WriteFile(work / name, content);
      names += " '" + name + "'";
    }
    EXPECT_EQ(std::system(("cd '" + work.string() + "' && zip -q ../" + archive + names).c_str()), 0);
    fs::remove_all(work);
    std::string bytes = ReadFile(w.root / archive);
    fs::rename(w.root / archive, w.start / archive);
    return bytes;
#endif
  };
  const std::string zip1 = zip("GAME.ZIP", {{"game.pce", Image(1, 1)}});
  const std::string zip2 = zip("GAME2.ZIP", {{"Game.PCE", Image(1, 2)}});
  const std::string two = zip("two.zip", {{"a.pce", Image(3, 4)}, {"b.pce", Image(4, 5)}});
  const std::string image = Image(2, 3);
  gzFile g = gzopen((w.start / "x.Gz").string().c_str(), "wb");
  ASSERT_NE(g, nullptr);
  gzwrite(g, image.data(), static_cast<unsigned>(image.size()));
  gzclose(g);
  const std::string gz = ReadFile(w.start / "x.Gz");

  w.Run({"rename"});
  FileMap files = Collection(w);
  EXPECT_EQ(files["PCERen/" + N(1) + ".zip"], zip1);
  EXPECT_EQ(files["PCEDupes/" + N(1) + ".ZIP"], zip2);
  EXPECT_EQ(files["PCERen/" + N(2) + ".pce.gz"], gz);  // unpacks to an image's name
  // An archive of several images is not renamed.
  EXPECT_EQ(files["two.zip"], two);
  EXPECT_EQ(files.size(), 4u);
}

// Names taken by files and folders, in the rename folder and the
// duplicates folder: nothing that was there is touched.
TEST(RenameRun, TakenTargetsAreNeverReplaced) {
  World w;
  const FileMap before = {{"PCERen/" + N(1) + ".pce", "old 1"},
                          {"PCERen/" + N(2) + ".pce/inner", "inside a folder named like a target"},
                          {"PCERen/" + N(3) + ".pce", "old 3"},
                          {"PCEDupes/" + N(3) + ".pce", "old dupe 3"}};
  Put(w, before);
  const std::string x1 = Image(1, 1), x2 = Image(2, 2), x3 = Image(3, 3);
  Put(w, {{"x1.pce", x1}, {"x2.pce", x2}, {"x3.pce", x3}});
  RunResult r = w.Run({"rename"});
  FileMap expected = before;
  expected["PCEDupes/" + N(1) + ".pce"] = x1;
  expected["PCEDupes/" + N(2) + ".pce"] = x2;
  expected["PCEDupes/" + N(3) + ".pc0"] = x3;
  EXPECT_EQ(Collection(w), expected);
  EXPECT_EQ(WalkOutput(r.out), Native("File PCERen/") + N(1) + ".pce already exists (Original: x1.pce)\n" +
                                   Native("File PCERen/") + N(2) + ".pce already exists (Original: x2.pce)\n" +
                                   Native("File PCERen/") + N(3) + ".pce already exists (Original: x3.pce)\n");
}

TEST(RenameRun, ReadOnlyFoldersStopMovesNotData) {
#ifdef _WIN32
  GTEST_SKIP() << "needs folders without POSIX write rights and a root without its bypass";
#else
  RunSettings noBypass;
  noBypass.withoutRootBypass = true;
  {
    // The rename folder refuses new files: that is no name clash. The file
    // stays, the failure is said with its reason, and the run fails in
    // part; a name that is there all the same is taken (a duplicate).
    World w;
    Put(w, {{"PCERen/keep", "kept"}, {"PCERen/" + N(5) + ".pce", "held"}});
    chmod((w.start / "PCERen").c_str(), 0555);
    const std::string x = Image(4, 1), y = Image(5, 2);
    Put(w, {{"x.pce", x}, {"y.pce", y}});
    RunResult r = w.Run({"rename"}, noBypass);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Collection(w), (FileMap{{"PCERen/keep", "kept"},
                                      {"PCERen/" + N(5) + ".pce", "held"},
                                      {"x.pce", x},
                                      {"PCEDupes/" + N(5) + ".pce", y}}));
    EXPECT_EQ(WalkOutput(r.out), "Cannot move x.pce to " + Native("PCERen/") + N(4) +
                                     ".pce: Permission denied\n" + Native("File PCERen/") + N(5) +
                                     ".pce already exists (Original: y.pce)\n");
  }
  // The start folder refuses folders: nothing moves. (The reports then go
  // to the home folder, which must be the test's own.)
  if (World::FakeHomeAvailable()) {
    World w;
    const std::string x = Image(4, 1), y = Image(5, 2);
    Put(w, {{"x.pce", x}, {"y.pce", y}});
    chmod(w.start.c_str(), 0555);
    RunResult r = w.Run({"rename"}, noBypass);
    EXPECT_EQ(Collection(w), (FileMap{{"x.pce", x}, {"y.pce", y}}));
    EXPECT_EQ(WalkOutput(r.out), "Error creating dir: 'PCERen'\n");
  }
#endif
}

TEST(RenameRun, FolderNamesTakenByFiles) {
  {
    World w;
    const std::string x = Image(6, 1), y = Image(7, 2);
    Put(w, {{"PCERen", "a file"}, {"x.pce", x}, {"y.pce", y}});
    RunResult r = w.Run({"rename"});
    EXPECT_EQ(Collection(w), (FileMap{{"PCERen", "a file"}, {"x.pce", x}, {"y.pce", y}}));
    EXPECT_EQ(WalkOutput(r.out), "Error creating dir: 'PCERen'\n");
  }
  {
    World w;
    const std::string x = Image(6, 1), y = Image(6, 2);
    Put(w, {{"PCEDupes", "a file"}, {"x.pce", x}, {"y.pce", y}});
    RunResult r = w.Run({"rename"});
    EXPECT_EQ(Collection(w), (FileMap{{"PCEDupes", "a file"}, {"PCERen/" + N(6) + ".pce", x}, {"y.pce", y}}));
    EXPECT_EQ(WalkOutput(r.out), Native("File PCERen/") + N(6) + ".pce already exists (Original: y.pce)\n" +
                                     "Error creating dir: 'PCEDupes'\n");
  }
  {
    // A file left where it was for want of the duplicates folder is not
    // counted: neither the lists nor the record gain it (its find was
    // journalled before the move was tried, and is taken back).
    World w;
    const std::string x = Image(6, 1);
    Put(w, {{"PCEDupes", "a file"}, {"PCERen/" + N(6) + ".pce", "a user's file"}, {"x.pce", x}});
    RunResult r = w.Run({"rename"});
    EXPECT_EQ(WalkOutput(r.out), Native("File PCERen/") + N(6) + ".pce already exists (Original: x.pce)\n" +
                                     "Error creating dir: 'PCEDupes'\n");
    EXPECT_EQ(ReadFile(w.start / "PCEHave.txt").find(N(6)), std::string::npos);
    EXPECT_LE(ReadFile(w.bin / "DorvPCE.db").size(), 8u);  // no record
    EXPECT_EQ(Collection(w)["x.pce"], x);
  }
}

// All 100 numbered names: .pc0 to .pc9, .p10 to .p99. Small files hold all
// but the last (not empty ones, which a killed run's reservations would
// be); the first duplicate takes .p99, the next stays.
TEST(RenameRun, NumberedDuplicatesEndAtP99) {
  World w;
  const std::string stem = "PCEDupes/" + N(8) + ".p";
  FileMap before = {{"PCERen/" + N(8) + ".pce", "held"}, {"PCEDupes/" + N(8) + ".pce", "x"}};
  for (int i = 0; i < 99; ++i) before[stem + (i < 10 ? "c" : "") + std::to_string(i)] = "x";
  Put(w, before);
  const std::string a = Image(8, 1), b = Image(8, 2);
  Put(w, {{"a.pce", a}, {"b.pce", b}});
  RunResult r = w.Run({"rename"});
  FileMap expected = before;
  expected[stem + "99"] = a;
  expected["b.pce"] = b;
  EXPECT_EQ(Collection(w), expected);
  EXPECT_EQ(WalkOutput(r.out), Native("File PCERen/") + N(8) + ".pce already exists (Original: a.pce)\n" +
                                   Native("File PCERen/") + N(8) + ".pce already exists (Original: b.pce)\n" +
                                   "Out of temp filenames!\n");
}

// In place: two files holding each other's names, a file already named
// right, the same image twice, and a "{Dorv}" name that is not ours.
TEST(RenameRun, InPlaceResolvesCollisionsWithTheSecondWalk) {
  World w;
  const std::string e1 = Image(1, 1), e2 = Image(2, 2), e3 = Image(3, 3), d1 = Image(4, 4), d2 = Image(4, 5),
                    e5 = Image(5, 6), e6 = Image(6, 7);
  const std::string user = Text(MakeNonImage(SmallImage, 8));
  Put(w, {{N(2) + ".pce", e1},
          {N(1) + ".pce", e2},
          {N(3) + ".pce", e3},
          {"d1.pce", d1},
          {"d2.pce", d2},
          {"!x5.pce", e5},  // sorts first, while its name is still held
          {N(5) + ".pce", e6},
          {"{Dorv}" + N(5) + ".pce", user}});
  RunResult r = w.Run({"inplace"});
  const FileMap expected = {{N(1) + ".pce", e1},
                            {N(2) + ".pce", e2},
                            {N(3) + ".pce", e3},
                            {N(4) + ".pce", d1},
                            {"PCEDupes/" + N(4) + ".pce", d2},
                            {"PCEDupes/" + N(5) + ".pce", e5},
                            {N(6) + ".pce", e6},
                            {"{Dorv}" + N(5) + ".pce", user}};
  EXPECT_EQ(Collection(w), expected);
  std::string walk = WalkOutput(r.out);
  EXPECT_NE(walk.find(Native("File ./") + N(5) + ".pce already exists (Original: !x5.pce)\n"), std::string::npos) << walk;
  EXPECT_NE(walk.find(Native("File ./") + N(4) + ".pce already exists (Original: {Dorv}" + N(4) + ".pce)\n"),
            std::string::npos)
      << walk;
  EXPECT_FALSE(Exists(w.start / "PCERen"));

  // A second run finds everything in place and changes nothing.
  r = w.Run({"inplace"});
  EXPECT_EQ(Collection(w), expected);
  EXPECT_EQ(WalkOutput(r.out), "NOT in NEC PC Engine - TurboGrafx-16 Format --> {Dorv}" + N(5) + ".pce\n");
}

TEST(RenameRun, ChangesLogs) {
  // Entry 5's name sorts before "~other": the order of the lines is known.
  const int right = 5, other = 13;
  auto underscored = [](std::string s) {
    for (char& c : s)
      if (c == ' ') c = '_';
    return s;
  };
  auto squeezed = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  auto line = [](const std::string& first, const std::string& second, bool reversed) {
    return reversed ? "Old: \"" + second + "\"  New: \"" + first + "\"\n" : "New: \"" + first + "\"  Old: \"" + second + "\"\n";
  };
  const std::string ren = NativeInRow("PCERen/");
  struct Case {
    std::vector<std::string> args;
    std::string log;
    std::string target;  // where the right-named file ends
  } cases[] = {
      // A move done: both names whole. A file that keeps its name in its
      // new folder is no change of name (changesnew).
      {{"rename", "changes"}, line(ren + N(right) + ".pce", N(right) + ".pce", false) + line(ren + N(other) + ".pce", "~other.PCE", false),
       "PCERen/" + N(right)},
      {{"rename", "changes-"}, line(ren + N(right) + ".pce", N(right) + ".pce", true) + line(ren + N(other) + ".pce", "~other.PCE", true),
       "PCERen/" + N(right)},
      {{"rename", "changesnew"}, line(ren + N(other) + ".pce", "~other.PCE", false), "PCERen/" + N(right)},
      {{"rename", "changesnew-"}, line(ren + N(other) + ".pce", "~other.PCE", true), "PCERen/" + N(right)},
      {{"rename", "changes", "sep_"},
       line(ren + underscored(N(right)) + ".pce", N(right) + ".pce", false) +
           line(ren + underscored(N(other)) + ".pce", "~other.PCE", false),
       "PCERen/" + underscored(N(right))},
      {{"rename", "changesnew", "nosep"},
       line(ren + squeezed(N(right)) + ".pce", N(right) + ".pce", false) +
           line(ren + squeezed(N(other)) + ".pce", "~other.PCE", false),
       "PCERen/" + squeezed(N(right))},
      // A file already under its name in place is not moved at all.
      {{"inplace", "changes"}, line(N(other) + ".pce", "~other.PCE", false), N(right)},
      {{"inplace", "changesnew"}, line(N(other) + ".pce", "~other.PCE", false), N(right)},
      // A list run moves nothing: its rows are the catalogue name and the
      // file's name without its extension, as always.
      {{"list", "changes"}, line(N(right), N(right), false) + line(N(other), "~other", false), N(right)},
  };
  for (const auto& c : cases) {
    World w;
    const std::string a = Image(right, 1), b = Image(other, 2);
    Put(w, {{N(right) + ".pce", a}, {"~other.PCE", b}});
    RunResult r = w.Run(c.args);
    std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(ReadFile(w.start / "PCELog.txt"), c.log) << what;
    EXPECT_EQ(WalkOutput(r.out), c.log) << what;
    EXPECT_EQ(ReadFile(w.start / (c.target + ".pce")), a) << what;
  }
}

TEST(RenameRun, MoveKeepsNamesAndListMovesNothing) {
  {
    World w;
    const std::string a = Image(9, 1);
    Put(w, {{"my game.PCE", a}});
    w.Run({"move"});
    EXPECT_EQ(Collection(w), (FileMap{{"PCERen/my game.PCE", a}}));
  }
  {
    World w;
    const FileMap files = {{"a.pce", Image(9, 1)}, {"b.pce", Image(9, 2)}};
    Put(w, files);
    RunResult r = w.Run({"list"});
    EXPECT_EQ(Collection(w), files);
    EXPECT_EQ(WalkOutput(r.out), "");
    EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find(N(9) + "\n"), std::string::npos);
  }
}

// Folders from the sorting configuration, nested, written with either
// separator; a pattern's extension for plain files.
TEST(RenameRun, SortFoldersFromTheConfiguration) {
  World w;
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\n" + N(7) + ":Japan\\Shooters;sgx\n(J):Japan/\n*:Other\n");
  const std::string a = Image(7, 1), b = Image(5, 2), c = Image(13, 3);
  Put(w, {{"a.pce", a}, {"b.pce", b}, {"c.pce", c}});
  RunResult r = w.Run({"rename", "dirs"});
  EXPECT_EQ(Collection(w), (FileMap{{"PCERen/Japan/Shooters/" + N(7) + ".sgx", a},
                                    {"PCERen/Japan/" + N(5) + ".pce", b},
                                    {"PCERen/Other/" + N(13) + ".pce", c}}));
  auto padded = [](std::string s) { return s + std::string(25 - s.size(), ' ') + "  "; };
  EXPECT_EQ(WalkOutput(r.out), Native("Creating " + padded("Japan/Shooters/") + "Creating " + padded("Japan/") + "\n" +
                                      "Creating " + padded("Other/") + "\n"));
  EXPECT_TRUE(fs::is_directory(w.start / "PCERen/Japan/Shooters"));
}

TEST(RenameRun, FixedFolderMoveTakesEveryImage) {
#ifdef _WIN32
  GTEST_SKIP() << "the fixed folder is h:\\temp\\ on Windows and this machine has no drive H: (the rename engine test covers the attempts)";
#endif
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private home folder on this machine";
  World w;
  const std::string temp = (w.home / "temp").string() + "/";
  fs::create_directories(w.home / "temp");
  WriteFile(w.home / "temp" / "k.pce", "taken");
  const std::string k = Image(10, 1), u = Text(MakeImage(SmallImage, 77)), s = Image(11, 2);
  const std::string n = Text(MakeNonImage(SmallImage, 3));
  Put(w, {{"k.pce", k}, {"u.pce", u}, {"n.pce", n}, {"sub/s.pce", s}});
  RunResult r = w.Run({"movein"});
  EXPECT_EQ(Collection(w), (FileMap{{"n.pce", n}}));
  EXPECT_EQ(Snapshot(w.home / "temp"), (FileMap{{"k.pce", "taken"}, {"_k.pce", k}, {"u.pce", u}, {"s.pce", s}}));
  for (const std::string& l : {"Moving [k.pce] to [" + temp + "k.pce]\n", "Moving [k.pce] to [" + temp + "_k.pce]\n",
                               "Moving [u.pce] to [" + temp + "u.pce]\n", "Moving [sub/s.pce] to [" + temp + "s.pce]\n"}) {
    EXPECT_NE(r.out.find(l), std::string::npos) << l << r.out;
  }
}

// The fixed folder missing and on a file system of its own (a home folder
// mounted as tmpfs in the run's private namespace): the folder is made and
// every file crosses whole, under its name, leaving no copy behind; an
// archive goes once however many images it holds.
TEST(RenameRun, FixedFolderMoveMakesTheFolderAndCrossesFileSystems) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file system mounted in a private namespace";
#endif
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  const fs::path after = w.root / "after";
  fs::create_directory(after);
  const std::string k = Image(10, 1), s = Image(11, 2);
  const std::string zip = Text(ziptest::ZipOf({{"a.pce", MakeCatalogueImage(12, SmallImage, 5)},
                                      {"b.pce", MakeCatalogueImage(13, SmallImage, 6)}}));
  Put(w, {{"k.pce", k}, {"sub/s.pce", s}, {"two.zip", zip}});
  const auto made = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(w.start / "k.pce", made);
  RunSettings own;
  own.before = "mount -t tmpfs tmpfs '" + w.home.string() + "'";
  own.after = "cp -a '" + w.home.string() + "/.' '" + after.string() + "'";
  RunResult r = w.Run({"movein"}, own);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Collection(w), (FileMap{}));
  EXPECT_EQ(Snapshot(after), (FileMap{{"temp/k.pce", k}, {"temp/s.pce", s}, {"temp/two.zip", zip}}));
  EXPECT_EQ(fs::last_write_time(after / "temp" / "k.pce"), made);  // as a move keeps it
  const std::string temp = (w.home / "temp").string() + "/";
  // A file in a subfolder is named from the start folder; the summary
  // counts the images of the archive, which went with it.
  EXPECT_EQ(WalkOutput(r.out), "Moving [k.pce] to [" + temp + "k.pce]\nScanning ./sub/*.pce.sgx.tgx.csc\n" +
                                   "Moving [sub/s.pce] to [" + temp + "s.pce]\nMoving [two.zip] to [" + temp +
                                   "two.zip]\nRenamed 4, duplicates 0, repaired 0, unknown 0, damaged 0, left 0\n");
}

// Each file that cannot be moved is named once, after the one attempt that
// could only fail the same way again, and the run fails in part.
TEST(RenameRun, FixedFolderMoveThatFailsSaysSoOncePerFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a read-only mount in a private namespace";
#endif
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  fs::create_directory(w.home / "temp");
  const std::string k = Image(10, 1), u = Text(MakeImage(SmallImage, 77));
  Put(w, {{"k.pce", k}, {"u.pce", u}});
  const std::string temp = (w.home / "temp").string() + "/";
  // The folder is there but cannot be written; then a home folder where no
  // folder can be made.
  RunSettings readOnly;
  readOnly.before = "mount --bind '" + temp + "' '" + temp + "' && mount -o remount,bind,ro '" + temp + "'";
  RunResult r = w.Run({"movein"}, readOnly);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WalkOutput(r.out), "Moving [k.pce] to [" + temp + "k.pce]\nCannot move [k.pce] to [" + temp +
                                   "k.pce]\nMoving [u.pce] to [" + temp + "u.pce]\nCannot move [u.pce] to [" + temp +
                                   "u.pce]\nRenamed 0, duplicates 0, repaired 0, unknown 1, damaged 0, left 1\n");
  EXPECT_EQ(Collection(w), (FileMap{{"k.pce", k}, {"u.pce", u}}));

  fs::remove(w.home / "temp");
  WriteFile(w.home / "temp", "a file in the way");
  r = w.Run({"movein"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WalkOutput(r.out), "Error creating dir: '" + temp + "'\nCannot move [k.pce] to [" + temp +
                                   "k.pce]\nCannot move [u.pce] to [" + temp + "u.pce]\n" +
                                   "Renamed 0, duplicates 0, repaired 0, unknown 1, damaged 0, left 1\n");
  EXPECT_EQ(Collection(w), (FileMap{{"k.pce", k}, {"u.pce", u}}));
}

// A move the rename engine could not make leaves the file, as ever without
// a message of its own, and the exit status tells.
TEST(RenameRun, AFileThatCouldNotBeMovedFailsTheRunInPart) {
  World w;
  const std::string a = Image(1, 1);
  Put(w, {{"a.pce", a}});
  WriteFile(w.start / "PCERen", "a file where the folder goes");
  RunResult r = w.Run({"rename"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(Native("Error creating dir: 'PCERen'\n")), std::string::npos) << r.out;
  EXPECT_EQ(Collection(w), (FileMap{{"a.pce", a}, {"PCERen", "a file where the folder goes"}}));
  r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
}

// A separator that would make folders or ".." of a name is refused before
// anything is touched, as a command line that was not understood.
TEST(RenameRun, ASeparatorThatIsAPathSeparatorOrADotIsRefused) {
  World w;
  const std::string a = Image(1, 1);
  Put(w, {{"a.pce", a}});
  for (const char* word : {"sep/", "sep\\", "sep."}) {
    RunResult r = w.Run({"rename", word});
    EXPECT_EQ(r.status, 2) << word;
    const std::string refusal =
        std::string("\n\nOption '") + word + "' is refused: '" + word[3] + "' cannot stand for a blank in a file name\n\n";
    EXPECT_EQ(r.out.rfind(refusal, 0), 0u) << r.out;
    EXPECT_EQ(Collection(w), (FileMap{{"a.pce", a}})) << word;
  }
}

#ifdef _WIN32
// The fixed folder h:\temp\ on a machine without drive H: said once, then
// each file once; nothing moves and the run fails in part.
TEST(RenameRun, FixedFolderMoveOnAMissingDriveSaysSo) {
  if (!platform::DriveMissing("h:\\temp\\")) GTEST_SKIP() << "this machine has a drive H:";
  World w;
  const std::string k = Image(10, 1), u = Text(MakeImage(SmallImage, 77));
  Put(w, {{"k.pce", k}, {"u.pce", u}});
  RunResult r = w.Run({"movein"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WalkOutput(r.out), std::string("Drive h: does not exist: cannot make h:\\temp\\\nCannot move [k.pce] to "
                                      "[h:\\temp\\k.pce]\nCannot move [u.pce] to [h:\\temp\\u.pce]\n"
                                      "Renamed 0, duplicates 0, repaired 0, unknown 1, damaged 0, left 1\n"));
  EXPECT_EQ(Collection(w), (FileMap{{"k.pce", k}, {"u.pce", u}}));
}
#endif

}  // namespace
