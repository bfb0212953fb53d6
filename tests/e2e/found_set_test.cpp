// The found set and the Have, Miss and duplicate lists across runs, as a user
// sees them in list mode: what each run prints and writes, and what the next
// run makes of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

constexpr size_t SmallImage = 12288;

std::string N(int entry) { return EntryName(entry); }

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What a run prints before its "Scanning" line; `foundSetLine` is what
// loading the found set said.
std::string Prologue(const World& w, const std::string& foundSetLine) {
  return "Cannot open " + w.bin.string() + platform::SeparatorText + "DorvInfo.cfg, Using Default Settings\n" + foundSetLine +
         "\nStats: 1565 entries, 7 redumps, 144 hacks/trainers, 527 bad/overdumps\n" +
         Native("Scanning ./*.pce.sgx.tgx.csc\n");
}

// The count lines when `found` are the entries found: a placeholder row is
// never missing, and known only once found.
std::string MissHeader(const std::vector<int>& found) {
  int missing = 0;
  for (int i = 0; i < CatalogueSize; ++i)
    if (!EntryIsPlaceholder(i) && std::find(found.begin(), found.end(), i) == found.end()) ++missing;
  return "You are missing " + std::to_string(missing) + " of " + std::to_string(KnownCount(found)) +
         " known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
}
std::string HaveHeader(const std::vector<int>& found) {
  return "You have " + std::to_string(found.size()) + " of " + std::to_string(KnownCount(found)) +
         " known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
}

std::string HaveList(const std::vector<int>& entries) {
  std::string text = " " + HaveHeader(entries);
  for (int e : entries) text += N(e) + "\n";
  return text;
}

std::string MissList(const std::vector<int>& found) {
  std::string text = " " + MissHeader(found);
  for (int i = 0; i < CatalogueSize; ++i) {
    if (!EntryIsPlaceholder(i) && std::find(found.begin(), found.end(), i) == found.end()) text += N(i) + "\n";
  }
  return text;
}

std::string FoundSetFile(const std::vector<int>& entries, uint8_t version = 6) {
  std::string data = "DORV";
  data += std::string{'\0', '\0', '\0', static_cast<char>(version)};
  for (int e : entries) {
    uint32_t crc = EntryCrc(e);
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>(crc >> shift));
  }
  return data;
}

TEST(FoundSetRun, FirstRunWritesTheListsAndTheSecondCountsEveryEntryAgainInTotal) {
  World w;
  const Bytes a = MakeCatalogueImage(10, SmallImage, 1);
  const Bytes c = MakeCatalogueImage(20, SmallImage, 2);
  WriteFile(w.start / "a.pce", a);
  WriteFile(w.start / "c.pce", c);

  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Prologue(w, "Unable to open DorvPCE.db\n") + MissHeader({10, 20}) + HaveHeader({10, 20}));
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList({10, 20}));
  EXPECT_EQ(ReadFile(w.start / "PCEMiss.txt"), MissList({10, 20}));
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), FoundSetFile({10, 20}));
  EXPECT_FALSE(Exists(w.start / "PCEDupesG.txt"));
  EXPECT_FALSE(Exists(w.start / "PCEDupesL.txt"));
  EXPECT_FALSE(Exists(w.bin / "DorvPCE.db.tmp"));
  EXPECT_EQ(ReadFile(w.start / "a.pce"), Text(a));  // list mode moves nothing
  EXPECT_EQ(ReadFile(w.start / "c.pce"), Text(c));

  r = w.Run({"list"});
  EXPECT_EQ(r.out, Prologue(w, "Found DorvPCE.db, Ignoring PCEHave\n") + MissHeader({10, 20}) + HaveHeader({10, 20}) +
                       "2 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(w.start / "PCEDupesG.txt"), N(10) + " [2 copies]\n" + N(20) + " [2 copies]\n");
  EXPECT_FALSE(Exists(w.start / "PCEDupesL.txt"));
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList({10, 20}));
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), FoundSetFile({10, 20}));
}

TEST(FoundSetRun, TwoCopiesInOneRunAreListedOnTheConsoleAndAppendedEachRun) {
  World w;
  WriteFile(w.start / "a.pce", MakeCatalogueImage(30, SmallImage, 1));
  WriteFile(w.start / "b.pce", MakeCatalogueImage(30, SmallImage + 100, 2));
  WriteFile(w.start / "c.pce", MakeCatalogueImage(31, SmallImage, 3));
  const std::string copies = "Multiple copies of the following were found (this session):\n" + N(30) +
                             " [2 copies]\n";

  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.out, Prologue(w, "Unable to open DorvPCE.db\n") + MissHeader({30, 31}) + HaveHeader({30, 31}) + copies +
                       "1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(w.start / "PCEDupesL.txt"), N(30) + " [2 copies]\n");
  EXPECT_EQ(ReadFile(w.start / "PCEDupesG.txt"), N(30) + " [2 copies]\n");

  r = w.Run({"list"});
  EXPECT_EQ(r.out, Prologue(w, "Found DorvPCE.db, Ignoring PCEHave\n") + MissHeader({30, 31}) + HaveHeader({30, 31}) +
                       copies + "2 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(w.start / "PCEDupesL.txt"), N(30) + " [2 copies]\n" + N(30) + " [2 copies]\n");
  EXPECT_EQ(ReadFile(w.start / "PCEDupesG.txt"), N(30) + " [3 copies]\n" + N(31) + " [2 copies]\n");
}

// With nodb the found-set file is neither read nor written; the Have list of
// the previous run is the record of earlier finds.
TEST(FoundSetRun, NodbRunsKeepTheRecordInTheHaveList) {
  World w;
  WriteFile(w.start / "a.pce", MakeCatalogueImage(40, SmallImage, 1));
  const std::string ignoring = "NODB specified, ignoring DorvPCE.db\n";
  const std::string notUpdated = "NODB specified, DorvPCE.db was not updated\n";

  RunResult r = w.Run({"list", "nodb"});
  EXPECT_EQ(r.out, Prologue(w, ignoring) + MissHeader({40}) + HaveHeader({40}) + notUpdated);
  EXPECT_FALSE(Exists(w.bin / "DorvPCE.db"));

  r = w.Run({"list", "nodb"});
  EXPECT_EQ(r.out, Prologue(w, ignoring) + MissHeader({40}) + HaveHeader({40}) + notUpdated +
                       "1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(w.start / "PCEDupesG.txt"), N(40) + " [2 copies]\n");
  EXPECT_FALSE(Exists(w.bin / "DorvPCE.db"));
}

// A found-set file of another version is passed over without a word, the
// Have list (here with Windows line ends) is read instead, and the run
// writes a found-set file of its own version.
TEST(FoundSetRun, FoundSetFileOfAnotherVersionFallsBackToAWindowsHaveList) {
  World w;
  WriteFile(w.bin / "DorvPCE.db", FoundSetFile({50, 51}, 5));
  WriteFile(w.start / "PCEHave.txt", " " + HaveHeader({50, 52}).substr(0, HaveHeader({50, 52}).size() - 2) + "\r\n\r\n" +
                                         N(50) + "\r\n" + N(52) + "\r\n");
  WriteFile(w.start / "a.pce", MakeCatalogueImage(52, SmallImage, 1));

  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.out, Prologue(w, "") + MissHeader({50, 52}) + HaveHeader({50, 52}) +
                       "1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(w.start / "PCEDupesG.txt"), N(52) + " [2 copies]\n");
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"), HaveList({50, 52}));
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), FoundSetFile({50, 52}));
}

TEST(FoundSetRun, FoundSetFileStaysWholeWhenTheHaveListCannotBeCreated) {
  World w;
#ifdef _WIN32
  const fs::path fallback = getenv("USERPROFILE");  // Windows: the user's profile folder
#else
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private home folder on this machine";
  const fs::path fallback = w.home;
#endif
  const std::string old = FoundSetFile({60, 61, 62});
  WriteFile(w.bin / "DorvPCE.db", old);
  fs::create_directory(w.start / "PCEHave.txt");  // neither here
  fs::create_directory(fallback / "PCEHave.txt");  // nor in the fallback folder
  WriteFile(w.start / "a.pce", MakeCatalogueImage(70, SmallImage, 1));

  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Prologue(w, "Found DorvPCE.db, Ignoring PCEHave\n") + MissHeader({60, 61, 62, 70}) + "Cannot write " +
                       (w.start / "PCEHave.txt").string() + ": " + FolderAsFileReason() + "\n");
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), old);
  EXPECT_FALSE(Exists(w.bin / "DorvPCE.db.tmp"));
#ifdef _WIN32
  fs::remove(fallback / "PCEHave.txt");
#endif
}

// On a full disk (a small file system of its own, filled up) no list is cut
// short: each list that cannot be written is named once, the old lists stay
// whole, and the found-set file is not replaced since the Have list was not.
TEST(FoundSetRun, AFullDiskLeavesTheOldListsAndRecordWholeAndSaysSo) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  const fs::path stage = w.root / "stage", after = w.root / "after";
  fs::create_directory(stage);
  fs::create_directory(after);
  WriteFile(stage / "a.pce", MakeCatalogueImage(10, SmallImage, 1));
  WriteFile(stage / "b.pce", MakeCatalogueImage(20, SmallImage, 2));
  const std::string oldHave = HaveList({10}), oldMiss = MissList({10}), oldDb = FoundSetFile({10});
  WriteFile(stage / "PCEHave.txt", oldHave);
  WriteFile(stage / "PCEMiss.txt", oldMiss);
  WriteFile(w.bin / "DorvPCE.db", oldDb);

  RunSettings full;
  full.before = "mount -t tmpfs -o size=512k tmpfs . && cd \"$PWD\" && cp '" + stage.string() +
                "'/* . && { cat /dev/zero > filler 2>/dev/null; true; }";
  full.after = "cp PCEHave.txt PCEMiss.txt '" + after.string() + "' && ls -a > '" + after.string() + "/names'";
  RunResult r = w.Run({"list"}, full);
  EXPECT_EQ(r.status, 1);
  const std::string noSpace = ": No space left on device\n";
  EXPECT_EQ(r.out, Prologue(w, "Found DorvPCE.db, Ignoring PCEHave\n") + MissHeader({10, 20}) + "Cannot write " +
                       (w.start / "PCEMiss.txt").string() + noSpace + HaveHeader({10, 20}) + "Cannot write " +
                       (w.start / "PCEHave.txt").string() + noSpace + "Cannot write " +
                       (w.start / "PCEDupesG.txt").string() + noSpace +
                       "1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(after / "PCEHave.txt"), oldHave);
  EXPECT_EQ(ReadFile(after / "PCEMiss.txt"), oldMiss);
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), oldDb);
  EXPECT_FALSE(Exists(w.bin / "DorvPCE.db.tmp"));
  EXPECT_EQ(ReadFile(after / "names").find(".tmp"), std::string::npos) << ReadFile(after / "names");
}

// DorvPCE.db beside the executable may be a link to a file kept elsewhere:
// that file is updated, the link stays, and so do the file's access rights.
TEST(FoundSetRun, AFoundSetFileKeptElsewhereThroughALinkIsUpdatedThere) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX symbolic link to the found-set file";
#else
  World w;
  const fs::path kept = w.root / "kept";
  fs::create_directory(kept);
  WriteFile(kept / "mine.db", FoundSetFile({10}));
  fs::permissions(kept / "mine.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(kept / "mine.db", w.bin / "DorvPCE.db");
  WriteFile(w.start / "b.pce", MakeCatalogueImage(20, SmallImage, 2));

  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_symlink(w.bin / "DorvPCE.db"));
  EXPECT_EQ(ReadFile(kept / "mine.db"), FoundSetFile({10, 20}));
  EXPECT_EQ(fs::status(kept / "mine.db").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Snapshot(kept).size(), 1u);  // no temporary file left beside it
  EXPECT_EQ(Snapshot(w.bin).size(), 1u);  // the executable; the link is no regular file
#endif
}

}  // namespace
