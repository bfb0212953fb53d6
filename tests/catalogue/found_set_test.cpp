// The found-set file and the Have, Miss and duplicate lists: what is loaded
// from which file, the exact texts written, and that the found-set file is
// never left shorter than it was.
#include "catalogue/found_set.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <set>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace std::string_literals;

namespace {

// The Have line when `found` are the entries found.
std::string HaveHeader(const std::vector<int>& found) {
  return "You have " + std::to_string(found.size()) + " of " + std::to_string(KnownCount(found)) +
         " known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
}

std::string Name(int entry) { return EntryName(entry); }

// A catalogue row starts with the eight hex digits of the plain CRC, then one separating
// character, then the eight digits of the bit-reversed CRC at offset 9. Row 0, for example, has
// 6f26a941 and then a5677390. Copying eight characters ends the number there, so that strtoul
// cannot read on into the rest of the row.
uint32_t SwappedEntryCrc(int entry) {
  return static_cast<uint32_t>(strtoul(std::string(Catalogue[entry] + 9, 8).c_str(), nullptr, 16));
}

// A CRC that is in neither column of the catalogue.
uint32_t UnknownCrc() {
  // Both columns go into the set because a record with a bit-reversed CRC is matched to its entry
  // too. A value checked against the plain column alone could still mark an entry as found.
  std::set<uint32_t> known;
  for (int i = 0; i < CatalogueSize; ++i) {
    known.insert(EntryCrc(i));
    known.insert(SwappedEntryCrc(i));
  }
  // The start value is arbitrary. If the catalogue happens to hold it, the loop steps up to the
  // next free value, and with at most two CRCs per entry in the set it soon finds one.
  uint32_t crc = 0x5eed0001;
  while (known.count(crc)) ++crc;
  return crc;
}

// The highest byte goes first, whatever the byte order of the machine: 0x12345678 is appended as
// 12 34 56 78. The cast keeps the low eight bits after each shift.
void PutCrc(Bytes& data, uint32_t crc) {
  for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(crc >> shift));
}

Bytes FoundSetBytes(const std::vector<uint32_t>& crcs, Bytes version = {0, 0, 0, 6}) {
  Bytes data = version;  // (inserting after the magic trips a false array-bounds warning of GCC 12)
  data.insert(data.begin(), {'D', 'O', 'R', 'V'});
  for (uint32_t crc : crcs) PutCrc(data, crc);
  return data;
}

// ReadFile results are compared as strings, so the image is turned into one as well. Building it
// from a range keeps zero bytes, such as those of the version, where a C string would stop at the
// first.
std::string AsText(const Bytes& data) { return std::string(data.begin(), data.end()); }

// Collects the indexes in rising order, whatever the order in which the entries were loaded or
// identified. Expected lists in the tests must therefore be in table order too.
std::vector<int> FoundEntries() {
  std::vector<int> found;
  for (int i = 0; i < CatalogueSize; ++i) {
    if (FoundCounts.total[i] != 0) found.push_back(i);
  }
  return found;
}

class FoundSetTest : public ::testing::Test {
 protected:
  void SetUp() override { ParseCatalogueCrcs(); }

  // What RenameIdentified does for one identified copy.
  static void Identify(int entry) {
    ++FoundCounts.thisRun[entry];
    ++FoundCounts.total[entry];
  }
  // Have list text as WriteHaveList writes it.
  static std::string HaveList(const std::vector<int>& entries) {
    std::string text = " " + HaveHeader(entries);
    for (int e : entries) text += Name(e) + "\n";
    return text;
  }
  void NoHomeFallback() { platform::SetHomeFolderForTesting((dir / "nohome").string()); }

  ScratchRun run;
  const fs::path dir = run.root, start = run.start, prog = run.prog, home = run.home;
};

// PrepareCatalogue takes the found-set file when it is valid and the Have
// list otherwise; the Have list here names entry 100, the file entry 200.
TEST_F(FoundSetTest, PrepareCatalogueLoadsTheFoundSetFileOrElseTheHaveList) {
  const uint32_t crc200 = EntryCrc(200);
  // One whole record is followed by three stray bytes, 15 bytes in all. The tail is too short for
  // a record and must be passed over without spoiling the record before it.
  Bytes partial = FoundSetBytes({crc200});
  partial.insert(partial.end(), {0x12, 0x34, 0x56});
  Bytes lowerMagic = FoundSetBytes({crc200});
  lowerMagic[0] = 'd';
  // The found column tells which source was used: 200 stands for the found-set file, 100 for the
  // Have list, and an empty list for a valid file without records. The last version byte must be
  // 6, whatever the three before it, so 00 00 06 00 is refused. A file with a bad header is passed
  // over without a message, whereas one that cannot be opened, a folder included, is reported.
  struct Case {
    const char* what;
    bool folder;
    Bytes file;  // written as DorvPCE.db unless empty and not `present`
    bool present;
    std::string out;
    std::vector<int> found;
  } cases[] = {
      {"valid", false, FoundSetBytes({crc200}), true, "Found DorvPCE.db, Ignoring PCEHave\n", {200}},
      {"version 00 00 01 06", false, FoundSetBytes({crc200}, {0, 0, 1, 6}), true,
       "Found DorvPCE.db, Ignoring PCEHave\n", {200}},
      {"version ff ff ff 06", false, FoundSetBytes({crc200}, {0xff, 0xff, 0xff, 6}), true,
       "Found DorvPCE.db, Ignoring PCEHave\n", {200}},
      {"header only", false, FoundSetBytes({}), true, "Found DorvPCE.db, Ignoring PCEHave\n", {}},
      {"records of no entry", false, FoundSetBytes({UnknownCrc(), crc200, UnknownCrc()}), true,
       "Found DorvPCE.db, Ignoring PCEHave\n", {200}},
      {"partial last record", false, partial, true, "Found DorvPCE.db, Ignoring PCEHave\n", {200}},
      {"bit-reversed CRC", false, FoundSetBytes({SwappedEntryCrc(200)}), true,
       "Found DorvPCE.db, Ignoring PCEHave\n", {200}},
      {"version 00 00 00 05", false, FoundSetBytes({crc200}, {0, 0, 0, 5}), true, "", {100}},
      {"version 00 00 06 00", false, FoundSetBytes({crc200}, {0, 0, 6, 0}), true, "", {100}},
      {"magic in lower case", false, lowerMagic, true, "", {100}},
      {"empty", false, {}, true, "", {100}},
      {"7 bytes", false, {'D', 'O', 'R', 'V', 0, 0, 0}, true, "", {100}},
      {"missing", false, {}, false, "Unable to open DorvPCE.db\n", {100}},
      {"a folder", true, {}, false, "Unable to open DorvPCE.db\n", {100}},
  };
  // Written once for all cases and kept in the start folder, so that reading it prints nothing
  // about a default log from the home folder.
  WriteFile(start / "PCEHave.txt", HaveList({100}));
  for (const auto& c : cases) {
    // The case before may have left a file or a folder under this name, and remove_all copes with
    // either, or with nothing there.
    fs::remove_all(prog / "DorvPCE.db");
    if (c.folder) fs::create_directory(prog / "DorvPCE.db");
    if (c.present) WriteFile(prog / "DorvPCE.db", c.file);
    // Entry 5 is in neither source. If the counts were not cleared first, it would turn up in
    // FoundEntries in each case.
    FoundCounts.thisRun[5] = 3;  // cleared by PrepareCatalogue
    FoundCounts.total[5] = 3;
    int result = 0;
    EXPECT_EQ(Console([&] { result = PrepareCatalogue(); }), c.out) << c.what;
    // The result is 1 even when the found-set file is missing or refused, as falling back to the
    // Have list is no failure.
    EXPECT_EQ(result, 1) << c.what;
    EXPECT_EQ(FoundEntries(), c.found) << c.what;
    EXPECT_EQ(FoundCounts.thisRun[5], 0) << c.what;
  }
}

TEST_F(FoundSetTest, RecordsInAnyOrderAreFoundAndLoadingNeverCountsAboveOne) {
  // 900 before 30: the search from the last hit finds nothing and starts over.
  WriteFile(prog / "DorvPCE.db",
            FoundSetBytes({EntryCrc(30), EntryCrc(900), EntryCrc(30), EntryCrc(1564), EntryCrc(0)}));
  // Entry 30 has two records in the file, yet its total must end at 1. Were repeated records added
  // up, a later WriteHaveList would take the entry for a duplicate.
  EXPECT_EQ(LoadFoundSet(), 1);
  EXPECT_EQ(FoundEntries(), (std::vector<int>{0, 30, 900, 1564}));
  EXPECT_EQ(FoundCounts.total[30], 1);
}

TEST_F(FoundSetTest, MessExportAndNodbChangeTheMessages) {
  // The MESS export goes to standard output, where a message would end up among its lines. The
  // option silences the messages without stopping the loading, as entry 7 shows further down.
  RunOptions.messExport = 1;
  EXPECT_EQ(Console([] { PrepareCatalogue(); }), "");  // missing file: no message
  WriteFile(prog / "DorvPCE.db", FoundSetBytes({EntryCrc(7)}));
  EXPECT_EQ(Console([] { PrepareCatalogue(); }), "");  // loaded: no message
  EXPECT_EQ(FoundEntries(), std::vector<int>{7});

  // messExport has to be off again before the second half, which expects a message.
  ResetOptions();
  RunOptions.noDatabase = 1;
  // DorvPCE.db still holds entry 7 at this point. A result of entry 8 alone shows both that the
  // file was ignored and that the counts of the earlier load were cleared.
  WriteFile(start / "PCEHave.txt", HaveList({8}));
  EXPECT_EQ(Console([] { PrepareCatalogue(); }), "NODB specified, ignoring DorvPCE.db\n");
  EXPECT_EQ(FoundEntries(), std::vector<int>{8});
}

TEST_F(FoundSetTest, HaveListIsReadInTableOrderAndSurvivesBadLines) {
  std::string garbage;
  // As 131 is odd, each stretch of 256 steps yields every byte value once, so the garbage holds
  // zero bytes, carriage returns and line ends. The cases put a line end after it, which lets the
  // name that follows start on a line of its own.
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  // A line counts when it is exactly a name, with its line end taken off: a blank before or after
  // it, other case or a zero byte spoils the match. A miss does not move the search position, so
  // 1000 is still found after 500 was not. The 1000 x characters are read as five pieces of 199
  // and a rest of 5, and the name on the next line is then read whole.
  struct Case {
    const char* what;
    std::string text;
    std::vector<int> found;
  } cases[] = {
      {"as written", HaveList({3, 40, 1564}), {3, 40, 1564}},
      // 500 stands after 900, so the search starting at 900 cannot find it.
      {"out of table order", HaveList({10, 900, 500, 1000}), {10, 900, 1000}},
      {"CR LF line ends", " header\r\n\r\n" + Name(3) + "\r\n" + Name(40) + "\r\n", {3, 40}},
      {"no final line end", Name(3) + "\n" + Name(40), {3, 40}},
      {"lone CR at the end", Name(3) + "\n" + Name(40) + "\r", {3, 40}},
      {"leading blank, tab, high byte", " " + Name(3) + "\n\t" + Name(4) + "\n\xe9" + Name(5) + "\n" +
                                            Name(6) + "\n",
       {6}},
      {"a name with more after it", Name(3) + " \n" + Name(4) + "\0junk\n"s + Name(5) + "\n", {5}},
      {"names differing in case", LowerCopy(Name(3).c_str()) + "\n"s + Name(4) + "\n", {4}},
      {"binary garbage around names", garbage + "\n" + Name(20) + "\n" + garbage + "\n" + Name(21) + "\n", {20, 21}},
      {"a long line does not swallow the next", std::string(1000, 'x') + "\n" + Name(50) + "\n", {50}},
      // A line is read in pieces of 199 characters: the piece after the
      // first 199 stands on its own.
      {"long line in pieces", std::string(199, 'x') + Name(60) + "\n", {60}},
  };
  for (const auto& c : cases) {
    // FoundEntries looks at all counters, so entries left from the case before would show up in
    // this one.
    ResetFoundCounts();
    WriteFile(start / "PCEHave.txt", c.text);
    EXPECT_EQ(Console([] { ReadHaveList(); }), "") << c.what;
    EXPECT_EQ(FoundEntries(), c.found) << c.what;
  }
}

// A missing Have list, or a folder in its place, is silent, unlike a DorvPCE.db that cannot be
// opened. The three steps build on one another: no list anywhere, then a folder of that name, then
// a list in the home folder.
TEST_F(FoundSetTest, HaveListMissingOrAFolderLoadsNothingAndTheHomeFolderIsTheFallback) {
  EXPECT_EQ(Console([] { ReadHaveList(); }), "");
  fs::create_directory(start / "PCEHave.txt");
  EXPECT_EQ(Console([] { ReadHaveList(); }), "");
  EXPECT_TRUE(FoundEntries().empty());

  // Once the empty folder is gone, the start folder has nothing under this name. The list in the
  // home folder is then read, and the message gives its full path.
  fs::remove(start / "PCEHave.txt");
  WriteFile(home / "PCEHave.txt", HaveList({12}));
  EXPECT_EQ(Console([] { ReadHaveList(); }),
            "Using default log: " + (home / "PCEHave.txt").string() + "\n");
  EXPECT_EQ(FoundEntries(), std::vector<int>{12});
}

TEST_F(FoundSetTest, MissListListsEveryMissingEntry) {
  // 299 of the 427 measured rows are missing; 394 placeholder rows are
  // found, so 821 are known. No placeholder row is missing.
  for (int i = 0; i < CatalogueSize; ++i) FoundCounts.total[i] = i % 3 == 0 ? 1 : 0;
  std::string expected = "You are missing 299 of 821 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
  EXPECT_EQ(Console([] { WriteMissList(); }), expected);
  std::string list = " " + expected;
  for (int i = 0; i < CatalogueSize; ++i) {
    if (i % 3 != 0 && !EntryIsPlaceholder(i)) list += Name(i) + "\n";
  }
  EXPECT_EQ(ReadFile(start / "PCEMiss.txt"), list);

  // Nothing missing: the file is still written.
  std::fill(std::begin(FoundCounts.total), std::end(FoundCounts.total), 1);
  RunOptions.oldFormat = 1;
  expected = "You are missing 0 of 1565 known NEC PC Engine - TurboGrafx-16 1.09a (ROMS)\n\n";
  EXPECT_EQ(Console([] { WriteMissList(); }), expected);
  EXPECT_EQ(ReadFile(start / "PCEMiss.txt"), " " + expected);
}

// A pattern with the N option takes its missing entries out of the list and
// out of the known count; only oldformat says how many. A placeholder row
// the pattern takes is neither missing nor excluded.
TEST_F(FoundSetTest, MissListLeavesOutEntriesOfPatternsWithTheNOption) {
  ConfigLoaded = true;
  SortPatterns[0].pattern = "(J)";
  SortPatterns[0].folder = "Japan/";
  SortPatterns[0].countsAsMissing = 0;
  SortPatterns[1].pattern = "*ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // counted as usual
  SortPatterns[1].folder = "Rest/";
  SortPatternCount = 2;
  std::vector<int> excluded;
  for (int i = 0; i < CatalogueSize; ++i) {
    if (MatchSortPattern(i) == 0 && !EntryIsPlaceholder(i)) excluded.push_back(i);
  }
  ASSERT_GE(excluded.size(), 10u);
  excluded.resize(10);
  // The measured entries of the pattern are found but for those 10, its
  // placeholder entries are not; half the rest are found.
  int missing = 0;
  std::vector<int> found;
  for (int i = 0; i < CatalogueSize; ++i) {
    bool isExcluded = std::find(excluded.begin(), excluded.end(), i) != excluded.end();
    bool isFound = MatchSortPattern(i) == 0 ? !isExcluded && !EntryIsPlaceholder(i) : i % 2 == 0;
    FoundCounts.total[i] = isFound ? 1 : 0;
    if (isFound) found.push_back(i);
    if (!isFound && !isExcluded && !EntryIsPlaceholder(i)) ++missing;
  }
  ASSERT_GT(missing, 0);
  const int known = KnownCount(found) - 10;

  char expected[200];
  snprintf(expected, sizeof expected,
           "You are missing %d of %d known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n", missing, known);
  EXPECT_EQ(Console([] { WriteMissList(); }), expected);
  std::string list = ReadFile(start / "PCEMiss.txt");
  EXPECT_EQ(list.rfind(std::string(" ") + expected, 0), 0u) << list.substr(0, 200);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), missing + 2);
  for (int e : excluded) EXPECT_EQ(list.find("\n" + Name(e) + "\n"), std::string::npos) << Name(e);

  RunOptions.oldFormat = 1;
  snprintf(expected, sizeof expected,
           "You are missing %d of %d known NEC PC Engine - TurboGrafx-16 1.09a (ROMS) (10 excluded)\n\n",
           missing, known);
  EXPECT_EQ(Console([] { WriteMissList(); }), expected);
  EXPECT_EQ(ReadFile(start / "PCEMiss.txt").rfind(std::string(" ") + expected, 0), 0u);
}

// Placeholder checksums stand for no dump: such rows are never missing, and
// count as known only once a copy was found. Entry 12 is measured, 10 and
// 1,563 are placeholders.
TEST_F(FoundSetTest, PlaceholderRowsAreNeverMissingAndKnownOnlyWhenFound) {
  ASSERT_FALSE(EntryIsPlaceholder(12));
  ASSERT_TRUE(EntryIsPlaceholder(10));
  ASSERT_TRUE(EntryIsPlaceholder(1563));
  EXPECT_EQ(Console([] { WriteMissList(); }),
            "You are missing 427 of 427 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n");
  std::string list = ReadFile(start / "PCEMiss.txt");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 427 + 2);
  EXPECT_NE(list.find("\n" + Name(12) + "\n"), std::string::npos);
  for (int i : {0, 5, 10, 13, 1563}) EXPECT_EQ(list.find("\n" + Name(i) + "\n"), std::string::npos) << Name(i);

  Identify(12);
  Identify(10);
  EXPECT_EQ(Console([] { WriteMissList(); }),
            "You are missing 426 of 428 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n");
  EXPECT_EQ(Console([] { WriteHaveList(); }),
            "You have 2 of 428 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n");
  EXPECT_EQ(ReadFile(start / "PCEHave.txt"),
            " You have 2 of 428 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n" + Name(10) + "\n" + Name(12) +
                "\n");
  // The next run loads both from the record: the placeholder find stays known.
  ResetFoundCounts();
  Console([] { PrepareCatalogue(); });
  EXPECT_EQ(Console([] { WriteMissList(); }),
            "You are missing 426 of 428 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n");
}

TEST_F(FoundSetTest, MissListThatCannotBeCreatedStillReportsItsHeaderAndSaysSo) {
  fs::create_directory(start / "PCEMiss.txt");
  NoHomeFallback();
  EXPECT_EQ(Console([] { WriteMissList(); }),
            "You are missing 427 of 427 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\nCannot write " +
                (start / "PCEMiss.txt").string() + ": " + FolderAsFileReason() + "\n");
  EXPECT_TRUE(RunFailedInPart());
}

TEST_F(FoundSetTest, HaveListFoundSetAndDuplicateListsAreWrittenExactly) {
  FoundCounts.total[2] = 1;  // loaded, not seen again
  FoundCounts.total[40] = 1;  // loaded and found again
  Identify(40);
  Identify(300);  // two copies in this run
  Identify(300);
  FoundCounts.total[1564] = 1;  // loaded, then two copies
  Identify(1564);
  Identify(1564);
  WriteFile(start / "PCEDupesG.txt", "old total list\n");
  WriteFile(start / "PCEDupesL.txt", "earlier run\n");

  std::string out = Console([] { WriteHaveList(); });
  EXPECT_EQ(out, HaveHeader({2, 40, 300, 1564}) +
                     "Multiple copies of the following were found (this session):\n" + Name(300) +
                     " [2 copies]\n" + Name(1564) + " [2 copies]\n"
                     "3 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(start / "PCEHave.txt"), HaveList({2, 40, 300, 1564}));
  EXPECT_EQ(ReadFile(start / "PCEDupesG.txt"),
            Name(40) + " [2 copies]\n" + Name(300) + " [2 copies]\n" + Name(1564) + " [3 copies]\n");
  EXPECT_EQ(ReadFile(start / "PCEDupesL.txt"),
            "earlier run\n" + Name(300) + " [2 copies]\n" + Name(1564) + " [2 copies]\n");
  EXPECT_EQ(ReadFile(prog / "DorvPCE.db"),
            AsText(FoundSetBytes({EntryCrc(2), EntryCrc(40), EntryCrc(300), EntryCrc(1564)})));
  EXPECT_FALSE(Exists(prog / "DorvPCE.db.tmp"));

  // What was written loads back the same from either file.
  ResetFoundCounts();
  EXPECT_EQ(LoadFoundSet(), 1);
  EXPECT_EQ(FoundEntries(), (std::vector<int>{2, 40, 300, 1564}));
  ResetFoundCounts();
  ReadHaveList();
  EXPECT_EQ(FoundEntries(), (std::vector<int>{2, 40, 300, 1564}));
}

TEST_F(FoundSetTest, OldformatAndNodbChangeTheHaveListHeader) {
  WriteFile(prog / "DorvPCE.db", FoundSetBytes({EntryCrc(1)}));
  Identify(9);
  RunOptions.oldFormat = 1;
  RunOptions.noDatabase = 1;
  std::string header = "You have 1 of 428 known NEC PC Engine - TurboGrafx-16 1.09a (ROMS)\n\n";
  EXPECT_EQ(Console([] { WriteHaveList(); }), header + "NODB specified, DorvPCE.db was not updated\n");
  EXPECT_EQ(ReadFile(start / "PCEHave.txt"), " " + header + Name(9) + "\n");
  EXPECT_EQ(ReadFile(prog / "DorvPCE.db"), AsText(FoundSetBytes({EntryCrc(1)})));
  EXPECT_FALSE(Exists(prog / "DorvPCE.db.tmp"));
}

// Counters are 64 bits wide: no count wraps or turns negative.
TEST_F(FoundSetTest, LargeCountsArePrintedWhole) {
  FoundCounts.thisRun[77] = 300;
  FoundCounts.total[77] = 5000000001LL;
  EXPECT_EQ(Console([] { WriteHaveList(); }),
            HaveHeader({77}) + "Multiple copies of the following were found (this session):\n" + Name(77) +
                " [300 copies]\n1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(start / "PCEDupesG.txt"), Name(77) + " [5000000001 copies]\n");
}

TEST_F(FoundSetTest, NothingFoundWritesNothing) {
  WriteFile(start / "PCEHave.txt", "old have\n");
  WriteFile(prog / "DorvPCE.db", FoundSetBytes({}));
  // The snapshot is taken after both files are in place. A run that found nothing must leave the
  // old Have list alone instead of replacing it with an empty one.
  auto before = Snapshot(dir);
  EXPECT_EQ(Console([] { WriteHaveList(); }), "");
  EXPECT_EQ(Snapshot(dir), before);
}

// A run killed while writing left its temporary files: the next run removes
// them even when it has nothing to write (so they never stay for good).
TEST_F(FoundSetTest, TemporaryFilesOfAKilledRunAreRemoved) {
  WriteFile(start / "PCEHave.txt", "old have\n");
  WriteFile(start / "PCEHave.txt.tmp", "");
  WriteFile(prog / "DorvPCE.db.tmp", "");
  // Nothing has been identified, so no list is due, yet the call still has to clear both temporary
  // names. The old Have list must come through unchanged.
  EXPECT_EQ(Console([] { WriteHaveList(); }), "");
  EXPECT_FALSE(Exists(start / "PCEHave.txt.tmp"));
  EXPECT_FALSE(Exists(prog / "DorvPCE.db.tmp"));
  EXPECT_EQ(ReadFile(start / "PCEHave.txt"), "old have\n");
}

// Only names of exactly the form the tool gives its temporary files and
// journals ("<name>.Dorv<process>[-<n>].tmp", "<name>.<process>[-<n>].jnl")
// are ever taken for a dead run's: a user's file beside them with another
// middle part is neither removed nor, for a journal, read as one.
TEST_F(FoundSetTest, OnlyTheToolsOwnFormsOfNameAreTakenForADeadRunsFiles) {
  const std::vector<fs::path> dead = {start / "PCEHave.txt.Dorv999999999.tmp",
                                      start / "PCEDupesG.txt.Dorv999999999-2.tmp",
                                      prog / "DorvPCE.db.Dorv999999999.tmp"};
  const std::vector<fs::path> users = {start / "PCEHave.txt.my-notes.tmp", start / "PCEHave.txt.1-.tmp",
                                       start / "PCEHave.txt..tmp",         start / "PCEHave.txt.12x.tmp",
                                       start / "PCEMiss.txt.2024.tmp",     start / "PCEHave.txt.Dorv.tmp",
                                       prog / "DorvPCE.db.old.tmp",        prog / "DorvPCE.db.notes.jnl"};
  for (const fs::path& p : dead) WriteFile(p, "");
  for (const fs::path& p : users) WriteFile(p, "mine");
  // A journal's entry in the user's file would count entry 7 as found.
  ResetFoundCounts();
  JournalFind(7);
  ResetFoundCounts();
  const fs::path own = TemporaryName((prog / "DorvPCE.db").string(), 0, ".jnl");
  fs::remove(prog / "DorvPCE.db.notes.jnl");
  fs::copy_file(own, prog / "DorvPCE.db.notes.jnl");
  fs::rename(own, prog / "DorvPCE.db.999999999.jnl");
  Console([] { PrepareCatalogue(); });
  EXPECT_EQ(FoundCounts.total[7], 1);  // from the dead run's journal
  FoundCounts.total[7] = 0;
  fs::remove(prog / "DorvPCE.db.999999999.jnl");
  Console([] { PrepareCatalogue(); });
  EXPECT_EQ(FoundCounts.total[7], 0);  // not from the user's file

  Identify(4);
  Console([] { WriteMissList(); });
  Console([] { WriteHaveList(); });
  for (const fs::path& p : dead) EXPECT_FALSE(Exists(p)) << p;
  for (const fs::path& p : users) EXPECT_TRUE(Exists(p)) << p;
  EXPECT_EQ(ReadFile(start / "PCEHave.txt.my-notes.tmp"), "mine");
  for (const char* name : {"PCEHave.txt.my-notes.tmp", "DorvPCE.db.notes.jnl", "PCEHave.txt.1-.tmp", "PCEMiss.txt.2024.tmp",
                           "{Dorv}copy.mine.tmp", "{Dorv}copy.77.tmp"})
    EXPECT_FALSE(IsOwnOutputName(name, "DorvPCE.db")) << name;
  for (const char* name : {"PCEHave.txt.Dorv12-3.tmp", "DorvPCE.db.77.jnl", "DorvPCE.db.lock", "PCEMiss.txt.tmp",
                           "{Dorv}copy.Dorv77.tmp"})
    EXPECT_TRUE(IsOwnOutputName(name, "DorvPCE.db")) << name;
}

TEST_F(FoundSetTest, DuplicateListsThatCannotBeCreatedStillReportTheirLines) {
  fs::create_directory(start / "PCEDupesG.txt");
  fs::create_directory(start / "PCEDupesL.txt");
  NoHomeFallback();
  Identify(5);
  Identify(5);
  EXPECT_EQ(Console([] { WriteHaveList(); }),
            HaveHeader({5}) + "Cannot write " + (start / "PCEDupesG.txt").string() + ": " + FolderAsFileReason() +
                "\nMultiple copies of the following were found (this session):\nCannot write " +
                (start / "PCEDupesL.txt").string() + ": " + FolderAsFileReason() + "\n" + Name(5) +
                " [2 copies]\n1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(start / "PCEHave.txt"), HaveList({5}));
}

// Two runs over the same file, as the run driver and the rename engine
// drive the found set.
TEST_F(FoundSetTest, SecondRunMakesEveryEntryFoundAgainADuplicateInTotal) {
  EXPECT_EQ(Console([] { PrepareCatalogue(); }), "Unable to open DorvPCE.db\n");
  Identify(600);
  Console([] { WriteMissList(); });
  EXPECT_EQ(Console([] { WriteHaveList(); }), HaveHeader({600}));
  EXPECT_FALSE(Exists(start / "PCEDupesG.txt"));

  EXPECT_EQ(Console([] { PrepareCatalogue(); }), "Found DorvPCE.db, Ignoring PCEHave\n");
  Identify(600);
  Identify(601);
  EXPECT_EQ(Console([] { WriteHaveList(); }),
            HaveHeader({600, 601}) + "1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(ReadFile(start / "PCEDupesG.txt"), Name(600) + " [2 copies]\n");
  EXPECT_FALSE(Exists(start / "PCEDupesL.txt"));
  EXPECT_EQ(ReadFile(prog / "DorvPCE.db"), AsText(FoundSetBytes({EntryCrc(600), EntryCrc(601)})));
}

// The found-set file is replaced only by a complete new one.
TEST_F(FoundSetTest, FoundSetFileIsKeptWholeWhenItCannotBeReplaced) {
  const std::string old = AsText(FoundSetBytes({EntryCrc(1), EntryCrc(2), EntryCrc(3)}));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool haveWritten;
    bool tempLeft;  // a folder or device of that name is not ours to remove
  } cases[] = {
      {"Have list cannot be created",
       [&] {
         fs::create_directory(start / "PCEHave.txt");
         NoHomeFallback();
       },
       false, false},
      // Every name this run would try for its temporary file is taken.
      {"temporary file cannot be created",
       [&] {
         for (int i = 0; i < 10; ++i) fs::create_directory(TemporaryName((prog / "DorvPCE.db").string(), i));
       },
       true, true},
#ifndef _WIN32  // no device to point a link at on Windows
      {"temporary name is a device",
       [&] {
         for (int i = 0; i < 10; ++i) fs::create_symlink("/dev/full", TemporaryName((prog / "DorvPCE.db").string(), i));
       },
       true, true},
#endif
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(start)) fs::remove_all(e.path());  // it is the current folder
    for (int i = 0; i < 10; ++i) fs::remove_all(TemporaryName((prog / "DorvPCE.db").string(), i));
    platform::SetHomeFolderForTesting(home.string());
    WriteFile(prog / "DorvPCE.db", old);
    c.arrange();
    ResetFoundCounts();
    Console([] { PrepareCatalogue(); });
    Identify(2);
    Identify(2);  // would make duplicate lists
    std::string out = Console([] { WriteHaveList(); });
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(prog / "DorvPCE.db"))) << c.what;
    EXPECT_EQ(ReadFile(prog / "DorvPCE.db"), old) << c.what;
    EXPECT_EQ(fs::exists(fs::symlink_status(TemporaryName((prog / "DorvPCE.db").string(), 0))), c.tempLeft)
        << c.what;
    if (c.haveWritten) {
      EXPECT_EQ(ReadFile(start / "PCEHave.txt"), HaveList({1, 2, 3})) << c.what;
      EXPECT_NE(out, "") << c.what;
    } else {
      EXPECT_EQ(out, "Cannot write " + (start / "PCEHave.txt").string() + ": " + FolderAsFileReason() + "\n") << c.what;
      EXPECT_FALSE(Exists(start / "PCEDupesG.txt")) << c.what;
      EXPECT_FALSE(Exists(start / "PCEDupesL.txt")) << c.what;
    }
  }
}

TEST_F(FoundSetTest, FoundSetFileThatIsAFolderIsLeftAndTheTemporaryFileRemoved) {
  fs::create_directory(prog / "DorvPCE.db");
  Identify(4);
  EXPECT_EQ(Console([] { WriteHaveList(); }),
            "Cannot write " + (prog / "DorvPCE.db").string() + ": " + FolderAsFileReason() + "\n" + HaveHeader({4}));
  EXPECT_TRUE(fs::is_directory(prog / "DorvPCE.db"));
  EXPECT_FALSE(Exists(prog / "DorvPCE.db.tmp"));
  EXPECT_EQ(ReadFile(start / "PCEHave.txt"), HaveList({4}));
}

}  // namespace

namespace {

// Rows of a DAT may share a CRC: a journal entry names the row that was
// found, not the first row with its CRC, and the next start marks that row.
TEST(FoundSetJournal, NamesTheRowFoundAmongRowsThatShareACrc) {
  ScratchRun run;
  std::vector<CatalogueRow> rows = {{"A", 0x11111111u, 0}, {"B", 0x11111111u, 0}, {"C", 0x11111111u, 0},
                                    {"D", 0x22222222u, 0}};
  // Changing the catalogue makes the parsed CRCs and the counters stale. Both are set up again
  // before the first find, which gives one counter for each of the four rows.
  UseDatCatalogue(rows, "Test", "DorvPCE-Test.db");
  ParseCatalogueCrcs();
  ResetFoundCounts();
  // Row 2 is C, the third of the rows with the same CRC. A journal holding just the CRC could not
  // tell it from A, and the counter of row 0 might be marked instead.
  JournalFind(2);
  JournalFind(3);
  ResetFoundCounts();  // as a killed run leaves it: the journal stays
  Console([] { PrepareCatalogue(); });
  EXPECT_EQ(FoundCounts.total, (std::vector<int64_t>{0, 0, 1, 1}));
  // The catalogue is shared by the whole test program, so it has to be put back for the tests that
  // run later. The check above is an EXPECT, which lets the test reach this call even when it
  // fails.
  UseBuiltInCatalogue();
}

// The place among rows of one CRC and size has room for every row of a
// table: past 65,535 of them, the entry still names its own.
TEST(FoundSetJournal, NamesItsRowPastSixtyFiveThousandRowsOfOneCrc) {
  ScratchRun run;
  std::vector<CatalogueRow> rows;
  for (int i = 0; i < 70000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "R%06d", i);
    rows.push_back({name, 0x11111111u, 16384});
  }
  UseDatCatalogue(rows, "Many", "DorvPCE-Many.db");
  ParseCatalogueCrcs();
  ResetFoundCounts();
  JournalFind(69999);
  ResetFoundCounts();
  Console([] { PrepareCatalogue(); });
  std::vector<int> found;
  for (int i = 0; i < Catalogue.size(); ++i)
    if (FoundCounts.total[static_cast<size_t>(i)] != 0) found.push_back(i);
  EXPECT_EQ(found, std::vector<int>{69999});
  UseBuiltInCatalogue();
}

}  // namespace
