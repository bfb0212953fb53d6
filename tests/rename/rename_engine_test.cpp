// The rename engine called directly in a temporary start folder: targets,
// duplicates and numbered names, in-place parking and the second walk,
// folders, the changes log and the fixed-folder move.
#include "rename/rename_engine.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "platform/platform.h"
#include "rename/name_transforms.h"
#include "rename/safe_move.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// A catalogue line begins with its CRC as eight characters of text, so the first eight characters
// are the key RenameIdentified looks up.
std::string Crc(int entry) { return std::string(Catalogue[entry], 8); }
std::string Name(int entry) { return EntryName(entry); }

// A CRC text that no catalogue entry has.
std::string UnknownCrc() {
  // Counts up from zero until the lookup gives a negative index, so the result stays right when
  // entries are added to the catalogue.
  for (uint32_t v = 0;; ++v) {
    std::string text = Hex(v);
    if (FindEntryByCrcText(0, text.c_str()) < 0) return text;
  }
}

class RenameEngineTest : public ::testing::Test {
 protected:
  // RenameIdentified with standard output captured into `out`, after a
  // read of the file that took which file it is, as a scan does.
  int Rename(const std::string& crc, const std::string& file) {
    platform::IdentifyPath(file, IdentityOfFileRead);
    testing::internal::CaptureStdout();
    int result = RenameIdentified(crc.c_str(), file.c_str());
    out += testing::internal::GetCapturedStdout();
    return result;
  }

  // Files below the start folder and their contents.
  std::map<std::string, std::string> Files() const { return Snapshot(start); }

  // Must stay declared before `start` and `home`: members are initialised in declaration order,
  // and both are copied from it.
  ScratchRun run;
  const fs::path start = run.start, home = run.home;
  std::string out;
};

using FileMap = std::map<std::string, std::string>;

// An image that is not in the catalogue returns 0 before any side effect: no PCERen folder, no log
// line although the changes log is on, and FirstIdentified stays 0.
TEST_F(RenameEngineTest, UnknownCrcTouchesNothing) {
  WriteFile(start / "x.pce", "X");
  RunOptions.renameMode = 1;
  RunOptions.changesLog = 1;
  EXPECT_EQ(Rename(UnknownCrc(), "x.pce"), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Files(), (FileMap{{"x.pce", "X"}}));
  EXPECT_FALSE(Exists(start / "PCERen"));
  EXPECT_EQ(FirstIdentified, 0);
}

// The first copy gets the catalogue name with its extension in lower case. A later copy finds that
// name taken and goes to PCEDupes with its extension spelled as it was: b gives ".Pce". For c that
// name is taken as well, so the last character becomes a digit and ".Pce" turns into ".Pc0".
TEST_F(RenameEngineTest, SameImageTwiceGoesToDupesThenToNumberedNames) {
  WriteFile(start / "a.PCE", "A");
  WriteFile(start / "b.Pce", "B");
  WriteFile(start / "c.Pce", "C");
  RunOptions.renameMode = 1;
  const std::string n = Name(1);
  for (const char* f : {"a.PCE", "b.Pce", "c.Pce"}) EXPECT_EQ(Rename(Crc(1), f), 1) << f;
  EXPECT_EQ(Files(), (FileMap{{"PCERen/" + n + ".pce", "A"},
                              {"PCEDupes/" + n + ".Pce", "B"},
                              {"PCEDupes/" + n + ".Pc0", "C"}}));
  // The message names the taken target in PCERen, even for the third file, which also met a taken
  // name in PCEDupes; that second collision is silent.
  EXPECT_EQ(out, Native("File PCERen/") + n + ".pce already exists (Original: b.Pce)\n" +
                     Native("File PCERen/") + n + ".pce already exists (Original: c.Pce)\n");
  // Duplicates count as found too, so three files of one image give 3 in both counters.
  EXPECT_EQ(FoundCounts.thisRun[1], 3);
  EXPECT_EQ(FoundCounts.total[1], 3);
}

// Where the file system has no no-replace rename, or no hard links either
// (FAT and exFAT through FUSE, many network shares), files are still
// renamed, and a taken name still sends the next file to the duplicates.
class RenameEveryWay : public RenameEngineTest, public ::testing::WithParamInterface<MoveWay> {
 protected:
  void SetUp() override { SetMoveWayForTesting(GetParam()); }
  void TearDown() override { ResetSafeMove(); }
};

INSTANTIATE_TEST_SUITE_P(MoveWays, RenameEveryWay,
                         ::testing::Values(MoveWay::NoReplaceRename, MoveWay::HardLink, MoveWay::Reservation));

// The taken name must be noticed by the move itself in each way: b has to end in PCEDupes, and the
// content "A" in PCERen must survive.
TEST_P(RenameEveryWay, RenamesAndSendsTakenNamesToDupes) {
  WriteFile(start / "a.pce", "A");
  WriteFile(start / "b.pce", "B");
  RunOptions.renameMode = 1;
  const std::string n = Name(1);
  for (const char* f : {"a.pce", "b.pce"}) EXPECT_EQ(Rename(Crc(1), f), 1) << f;
  EXPECT_EQ(Files(), (FileMap{{"PCERen/" + n + ".pce", "A"}, {"PCEDupes/" + n + ".pce", "B"}}));
  EXPECT_EQ(out, Native("File PCERen/") + n + ".pce already exists (Original: b.pce)\n");
}

// A name that is only an extension keeps it, as target and as duplicate.
TEST_F(RenameEngineTest, AFileNamedOnlyByItsExtensionKeepsIt) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the names .pce and .PCE side by side, which are one name on Windows";
#else
  // The whole name counts as the extension here. The first file therefore becomes the catalogue
  // name plus ".pce", and the second keeps ".PCE" because duplicates keep their own spelling.
  WriteFile(start / ".pce", "A");
  WriteFile(start / ".PCE", "B");
  RunOptions.renameMode = 1;
  const std::string n = Name(1);
  for (const char* f : {".pce", ".PCE"}) EXPECT_EQ(Rename(Crc(1), f), 1) << f;
  EXPECT_EQ(Files(), (FileMap{{"PCERen/" + n + ".pce", "A"}, {"PCEDupes/" + n + ".PCE", "B"}}));
#endif
}

// Each further copy of one target goes on after the last numbered name this
// run filled; names taken before the run are still skipped, none is
// replaced, and the numbers run out after .p99 as they always did.
TEST_F(RenameEngineTest, FurtherCopiesOfOneTargetTakeTheNextFreeNumbers) {
  // Copy 0 takes the PCERen name, copy 1 the plain PCEDupes name, and copies 2 to 4 take .pc0 to
  // .pc2. The old .pc3 is stepped over, so copy 5 gets .pc4. From there copy i gets number i - 1:
  // copy 11 gets .p10 and copy 100 gets .p99.
  RunOptions.renameMode = 1;
  const std::string n = Name(1);
  fs::create_directories(start / "PCEDupes");
  WriteFile(start / "PCEDupes" / (n + ".pc3"), "old");
  const int copies = 106;  // the rename target, the dupes name, 100 numbers, 4 left
  // Numbering from 1000 gives the source names equal length, and the content of a file is its copy
  // number, so the map shows which copy ended under which name.
  for (int i = 0; i < copies; ++i) WriteFile(start / ("f" + std::to_string(1000 + i) + ".pce"), std::to_string(i));
  for (int i = 0; i < copies; ++i) Rename(Crc(1), "f" + std::to_string(1000 + i) + ".pce");

  FileMap files = Files();
  EXPECT_EQ(files["PCERen/" + n + ".pce"], "0");
  EXPECT_EQ(files["PCEDupes/" + n + ".pce"], "1");
  EXPECT_EQ(files["PCEDupes/" + n + ".pc0"], "2");
  EXPECT_EQ(files["PCEDupes/" + n + ".pc2"], "4");
  EXPECT_EQ(files["PCEDupes/" + n + ".pc3"], "old");
  EXPECT_EQ(files["PCEDupes/" + n + ".pc4"], "5");
  EXPECT_EQ(files["PCEDupes/" + n + ".p10"], "11");
  EXPECT_EQ(files["PCEDupes/" + n + ".p99"], "100");
  // 99 numbered names were free: copies 101 to 105 stay where they are.
  for (int i = 101; i < copies; ++i) EXPECT_EQ(files["f" + std::to_string(1000 + i) + ".pce"], std::to_string(i)) << i;
  // Two files with plain names, 100 numbered names including the old .pc3, and the five copies
  // that found no free number.
  EXPECT_EQ(files.size(), 2u + 100u + 5u);
  std::string expected;
  // Copy 0 is silent because its target was free. The others report the taken target, and from
  // copy 101 on the used-up numbers are reported as well, once per copy.
  for (int i = 1; i < copies; ++i) {
    expected += Native("File PCERen/") + n + ".pce already exists (Original: f" + std::to_string(1000 + i) + ".pce)\n";
    if (i > 100) expected += "Out of temp filenames!\n";
  }
  EXPECT_EQ(out, expected);
}

// For an image out of an archive the file that moves is the archive, so the target takes
// ImageExtension, ".zip". The duplicate takes the extension from the file name itself and stays
// ".ZIP".
TEST_F(RenameEngineTest, ArchiveTakesItsImageExtensionAndKeepsItsOwnSpellingAsDuplicate) {
  WriteFile(start / "GAME.ZIP", "1");
  WriteFile(start / "GAME2.ZIP", "2");
  RunOptions.renameMode = 1;
  imageFromArchive = 1;
  ImageExtension = ".zip";
  Rename(Crc(2), "GAME.ZIP");
  Rename(Crc(2), "GAME2.ZIP");
  EXPECT_EQ(Files(), (FileMap{{"PCERen/" + Name(2) + ".zip", "1"}, {"PCEDupes/" + Name(2) + ".ZIP", "2"}}));
}

TEST_F(RenameEngineTest, TransformsShapeTheTargetButNotTheDuplicate) {
  WriteFile(start / "a.pce", "A");
  WriteFile(start / "b.pce", "B");
  RunOptions.renameMode = 1;
  RunOptions.forceXbox = 1;
  RunOptions.separatorSet = 1;
  RunOptions.separatorChar = '_';
  const int entry = 7;
  std::string fitted = FitFatxName(Name(entry));
  // The blanks are replaced after the fitting, in the same order as ApplyNameTransforms. Fitting
  // may remove blanks to save space, and a separator put in earlier would no longer be removed as
  // a blank.
  for (char& c : fitted)
    if (c == ' ') c = '_';
  Rename(Crc(entry), "a.pce");
  Rename(Crc(entry), "b.pce");
  // The duplicate is built from the plain catalogue name: no fitting and no separator, although
  // both options are on.
  EXPECT_EQ(Files(), (FileMap{{"PCERen/" + fitted + ".pce", "A"}, {"PCEDupes/" + Name(entry) + ".pce", "B"}}));
  EXPECT_STREQ(EntryName(entry), Name(entry).c_str());  // the catalogue is unchanged
}

TEST_F(RenameEngineTest, MoveModeKeepsTheFileNameAndIgnoresSortFolders) {
  WriteFile(start / "my game.PCE", "1");
  WriteFile(start / "other.pce", "2");
  fs::create_directories(start / "PCERen");
  WriteFile(start / "PCERen" / "other.pce", "taken");
  RunOptions.renameMode = RunOptions.moveMode = 1;
  RunOptions.changesLog = 1;
  RunOptions.sortIntoDirs = 1;
  ConfigLoaded = true;
  SortPatterns[0] = SortPattern{"*", "all/", "bin", 1};
  Rename(Crc(3), "my game.PCE");
  Rename(Crc(4), "other.pce");
  const std::string first = "New: \"" + NativeInRow("PCERen/my game.PCE") + "\"  Old: \"my game.PCE\"\n";
  const std::string second = "New: \"" + NativeInRow("PCEDupes/other.pce") + "\"  Old: \"other.pce\"\n";
  const std::string log = first + second;
  EXPECT_EQ(Files(), (FileMap{{"PCERen/my game.PCE", "1"},
                              {"PCERen/other.pce", "taken"},
                              {"PCEDupes/other.pce", "2"},
                              {"PCELog.txt", log}}));
  // A move is logged once made, with both names whole: a duplicate's after
  // its message, as the move to the duplicates folder it is.
  EXPECT_EQ(out, first + Native("File PCERen/other.pce already exists (Original: other.pce)\n") + second);
}

// List mode returns 1 and counts like a real rename, but stops short of the folders as well as the
// move: the file map holds no PCERen path, only the untouched file and the log.
TEST_F(RenameEngineTest, ListModeCountsAndLogsButMovesNothing) {
  WriteFile(start / "x.pce", "X");
  RunOptions.renameMode = RunOptions.listMode = 1;
  RunOptions.changesLog = 1;
  EXPECT_EQ(Rename(Crc(5), "x.pce"), 1);
  std::string line = "New: \"" + Name(5) + "\"  Old: \"x\"\n";
  EXPECT_EQ(out, line);
  EXPECT_EQ(Files(), (FileMap{{"x.pce", "X"}, {"PCELog.txt", line}}));
  EXPECT_EQ(FoundCounts.thisRun[5], 1);
  EXPECT_EQ(FoundCounts.total[5], 1);
}

// File "<Y>.pce" holds image X and "b.pce" holds image Y. Handled in the
// order b, then <Y>: b parks, <Y> moves to <X>, the second walk brings b home.
TEST_F(RenameEngineTest, InPlaceSwappedNamesResolveInTheSecondWalk) {
  // Both files want to end in the start folder, and the name b needs is held by the other file.
  // Parking it as "{Dorv}" plus its target name gets round this without replacing anything.
  const int x = 8, y = 9;
  const std::string yFile = Name(y) + ".pce";
  WriteFile(start / yFile, "holds X");
  WriteFile(start / "b.pce", "holds Y");
  RunOptions.renameMode = RunOptions.inPlace = 1;
  Rename(Crc(y), "b.pce");
  EXPECT_EQ(secondPassNeeded, 1);
  EXPECT_TRUE(Exists(start / ("{Dorv}" + yFile)));
  Rename(Crc(x), yFile);
  // The caller owns this flag: the engine only asks for a second walk through secondPassNeeded.
  // The parked file is then passed in under its "{Dorv}" name.
  secondPass = 1;
  Rename(Crc(y), "{Dorv}" + yFile);
  EXPECT_EQ(Files(), (FileMap{{Name(x) + ".pce", "holds X"}, {yFile, "holds Y"}}));
  EXPECT_EQ(out, "");
  // Y was handled twice but counts once, because calls made while secondPass is set do not count.
  EXPECT_EQ(FoundCounts.total[x], 1);
  EXPECT_EQ(FoundCounts.total[y], 1);
  EXPECT_FALSE(Exists(start / "PCERen"));
}

// A file that already has its name keeps it, and a parked file whose
// target is still taken stays parked under its own "{Dorv}" name instead
// of being taken for a duplicate.
TEST_F(RenameEngineTest, InPlaceNamesThatAreAlreadyRightStay) {
  const int x = 10, y = 11;
  const std::string xFile = Name(x) + ".pce";
  const std::string yFile = Name(y) + ".pce";
  WriteFile(start / xFile, "X");
  WriteFile(start / ("{Dorv}" + yFile), "Y");
  WriteFile(start / yFile, "holds X too");
  RunOptions.renameMode = RunOptions.inPlace = 1;
  // The target equals the file's present name, so this is neither a collision nor a reason for a
  // second walk.
  Rename(Crc(x), xFile);
  EXPECT_EQ(secondPassNeeded, 0);
  // The target is held by the X image, and the parking name would be the one the file already has.
  // It stays put, and a second walk is asked for.
  Rename(Crc(y), "{Dorv}" + yFile);
  EXPECT_EQ(secondPassNeeded, 1);
  Rename(Crc(x), yFile);  // the same image as xFile: parked, as xFile might move
  EXPECT_TRUE(Exists(start / ("{Dorv}" + xFile)));
  // By now yFile is free, as its holder was parked. In this walk a taken target is final: the
  // parked X goes to PCEDupes because xFile never moved, while the parked Y gets its name.
  secondPass = 1;
  Rename(Crc(x), "{Dorv}" + xFile);
  Rename(Crc(y), "{Dorv}" + yFile);
  EXPECT_EQ(Files(), (FileMap{{xFile, "X"}, {yFile, "Y"}, {"PCEDupes/" + xFile, "holds X too"}}));
  EXPECT_EQ(out, Native("File ./") + xFile + " already exists (Original: {Dorv}" + xFile + ")\n");
  // X was counted for xFile and for yFile in the first walk; the two calls of the second walk add
  // nothing.
  EXPECT_EQ(FoundCounts.total[x], 2);
  EXPECT_EQ(FoundCounts.total[y], 1);
}

// A "{Dorv}" name that belongs to someone else is never replaced: the file
// that wanted it goes to the duplicates folder.
TEST_F(RenameEngineTest, InPlaceParkingNameTakenGoesToDupes) {
  const int y = 12;
  const std::string yFile = Name(y) + ".pce";
  WriteFile(start / "b.pce", "Y");
  WriteFile(start / yFile, "other");
  WriteFile(start / ("{Dorv}" + yFile), "not ours");
  RunOptions.renameMode = RunOptions.inPlace = 1;
  // Both the target and its parking name are taken, so the duplicates folder is used already in
  // the first walk. secondPassNeeded is set all the same.
  Rename(Crc(y), "b.pce");
  EXPECT_EQ(Files(), (FileMap{{yFile, "other"}, {"{Dorv}" + yFile, "not ours"}, {"PCEDupes/" + yFile, "Y"}}));
  EXPECT_EQ(out, Native("File ./") + yFile + " already exists (Original: b.pce)\n");
  EXPECT_EQ(secondPassNeeded, 1);
}

TEST_F(RenameEngineTest, SecondWalkSendsATakenTargetToDupesWithoutCountingAgain) {
  const int y = 13;
  const std::string yFile = Name(y) + ".pce";
  WriteFile(start / yFile, "Y1");
  WriteFile(start / ("{Dorv}" + yFile), "Y2");
  RunOptions.renameMode = RunOptions.inPlace = 1;
  // Set before the only call, so the result is still 1 for an identified file, but both counters
  // stay at zero.
  secondPass = 1;
  EXPECT_EQ(Rename(Crc(y), "{Dorv}" + yFile), 1);
  EXPECT_EQ(Files(), (FileMap{{yFile, "Y1"}, {"PCEDupes/" + yFile, "Y2"}}));
  EXPECT_EQ(FoundCounts.total[y], 0);
  EXPECT_EQ(FoundCounts.thisRun[y], 0);
}

// A last character that is not a digit becomes 0, giving .pc0. After .pc9 the number needs two
// digits and overwrites the c, giving .p10. That makes 10 one-digit and 90 two-digit names; at
// .p99 the call returns false and leaves the path as it is.
TEST_F(RenameEngineTest, NumberedNamesRunFromPc0ToP99) {
  std::string path = "PCEDupes/Name (J).pce";
  std::vector<std::string> endings;
  testing::internal::CaptureStdout();
  while (NextNumberedName(path)) endings.push_back(path.substr(path.size() - 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Out of temp filenames!\n");
  ASSERT_EQ(endings.size(), 100u);
  EXPECT_EQ(endings[0], ".pc0");
  EXPECT_EQ(endings[9], ".pc9");
  EXPECT_EQ(endings[10], ".p10");
  EXPECT_EQ(endings[11], ".p11");
  EXPECT_EQ(endings[99], ".p99");
  EXPECT_EQ(path, "PCEDupes/Name (J).p99");

  // The numbers never spill over into the folder part of the path, nor
  // before its start.
  struct Case {
    const char* in;
    // "D/9" would need a second digit where the slash stands, so it is used up, while "D/8" can
    // still become "D/9". A text of one character or none has nothing in front of the digit and is
    // refused at once, even "x", although "D/x" works.
    const char* out;  // nullptr: used up
  } cases[] = {{"D/x", "D/0"}, {"D/8", "D/9"}, {"D/9", nullptr}, {"a.b1", "a.b2"}, {"a.19", "a.20"},
               {"x", nullptr},   {"5", nullptr},   {"", nullptr}};
  for (const auto& c : cases) {
    std::string p = Native(c.in);
    testing::internal::CaptureStdout();
    bool more = NextNumberedName(p);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(more, c.out != nullptr) << c.in;
    EXPECT_EQ(said, c.out ? "" : "Out of temp filenames!\n") << c.in;
    if (c.out) {
      EXPECT_EQ(p, Native(c.out)) << c.in;
    }
  }
}

// The target comes first and the source second. n.pce is a file and n.pc0 a folder, so both are
// passed over and the source lands on n.pc1. The empty folder does not show in the map, which
// lists files only.
TEST_F(RenameEngineTest, MoveWithRetrySkipsTakenNamesAndNeverReplaces) {
  fs::create_directories(start / "d");
  WriteFile(start / "d" / "n.pce", "0");
  fs::create_directories(start / "d" / "n.pc0");  // a folder is taken too
  WriteFile(start / "src", "S");
  MoveWithRetry("d/n.pce", "src");
  EXPECT_EQ(Files(), (FileMap{{"d/n.pce", "0"}, {"d/n.pc1", "S"}}));

  // A move that fails for another reason stops at once.
  WriteFile(start / "src2", "T");
  // The target folder does not exist, so no other number could help; trying on would only run
  // through the numbered names for nothing.
  MoveWithRetry("missing/n.pce", "src2");
  EXPECT_TRUE(Exists(start / "src2"));
}

TEST_F(RenameEngineTest, FolderThatIsAFileIsReported) {
  WriteFile(start / "PCERen", "a file");
  WriteFile(start / "a.pce", "A");
  WriteFile(start / "b.pce", "B");
  RunOptions.renameMode = 1;
  // The failed folder makes this call return 0 before the file is counted.
  EXPECT_EQ(Rename(Crc(14), "a.pce"), 0);
  EXPECT_EQ(out, "Error creating dir: 'PCERen'\n");
  EXPECT_EQ(FoundCounts.total[14], 0);
  // Later files are tried; their moves fail without a message.
  EXPECT_EQ(Rename(Crc(15), "b.pce"), 1);
  // The folder is tried once per run, so the second call adds no message. It returns 1 and counts
  // its image although the file stays where it was: the result tells that the file was identified,
  // not that it moved.
  EXPECT_EQ(out, "Error creating dir: 'PCERen'\n");
  EXPECT_EQ(FoundCounts.total[15], 1);
  EXPECT_EQ(Files(), (FileMap{{"PCERen", "a file"}, {"a.pce", "A"}, {"b.pce", "B"}}));
}

TEST_F(RenameEngineTest, DupesFolderThatIsAFileLeavesTheFile) {
  WriteFile(start / "PCEDupes", "a file");
  WriteFile(start / "a.pce", "A");
  WriteFile(start / "b.pce", "B");
  RunOptions.renameMode = 1;
  // Needed to occupy the PCERen name; only a collision makes the engine create PCEDupes.
  Rename(Crc(16), "a.pce");
  EXPECT_EQ(Rename(Crc(16), "b.pce"), 0);
  const std::string n = Name(16);
  EXPECT_EQ(out, Native("File PCERen/") + n + ".pce already exists (Original: b.pce)\nError creating dir: 'PCEDupes'\n");
  EXPECT_EQ(Files(), (FileMap{{"PCEDupes", "a file"}, {"PCERen/" + n + ".pce", "A"}, {"b.pce", "B"}}));
  // Only the first file is counted, since the failed duplicates folder ends the second call with 0
  // before its count.
  EXPECT_EQ(FoundCounts.total[16], 1);
}

TEST_F(RenameEngineTest, SortFoldersAreMadeOnceWithEveryLevelAndReportedInPairs) {
  RunOptions.renameMode = 1;
  // Slot 2 stays empty to show that a gap does not end the list, and slot 3 repeats slot 0 to show
  // that one text is made and reported once.
  SortPatterns[0].folder = Native("a/");
  SortPatterns[1].folder = Native("a/b/");
  SortPatterns[3].folder = Native("a/");  // the same text again; slot 2 is empty
  SortPatterns[4].folder = Native("c d/");
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateSortFolders(), 1);
  std::string said = testing::internal::GetCapturedStdout();
  // A name is filled up to 25 characters and followed by two blanks. It must not be longer than
  // 25, or the unsigned subtraction would wrap round to a huge length.
  auto padded = [](std::string s) { return s + std::string(25 - s.size(), ' ') + "  "; };
  // Two reports share a line. "a/" and "a/b/" fill the first, and "c d/" stands alone on the
  // second, which still gets its line end.
  EXPECT_EQ(said, Native("Creating " + padded("a/") + "Creating " + padded("a/b/") + "\n" + "Creating " + padded("c d/") + "\n"));
  for (const char* f : {"PCERen/a", "PCERen/a/b", "PCERen/c d"}) EXPECT_TRUE(fs::is_directory(start / f)) << f;

  // Quiet: the same folders, no report at all.
  fs::remove_all(start / "PCERen");
  // Quiet also keeps the report out of the message log, although logMessages is on.
  RunOptions.quiet = 1;
  RunOptions.logMessages = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateSortFolders(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  CloseCachedOutputFiles();
  EXPECT_FALSE(Exists(start / "PCEMsgs.txt"));
  EXPECT_TRUE(fs::is_directory(start / "PCERen/a/b"));
}

TEST_F(RenameEngineTest, SortFolderThatCannotBeMadeStopsCreation) {
  fs::create_directories(start / "PCERen");
  WriteFile(start / "PCERen" / "a", "file");
  SortPatterns[0].folder = Native("a/b/");
  SortPatterns[1].folder = Native("z/");
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateSortFolders(), 0);
  // "a/b/" has 4 characters, hence 21 blanks. The error follows on the same line because the pair
  // was not complete, and it names the level that failed, PCERen/a, not the whole path. The next
  // slot, "z/", is not reached.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            Native("Creating a/b/" + std::string(21, ' ') + "  Error creating dir: 'PCERen/a'\n"));
  EXPECT_FALSE(Exists(start / "PCERen/z"));
}

TEST_F(RenameEngineTest, SortPatternChoosesFolderAndExtension) {
  WriteFile(start / "a.PCE", "A");
  WriteFile(start / "b.zip", "B");
  WriteFile(start / "c.pce", "C");
  RunOptions.renameMode = RunOptions.sortIntoDirs = 1;
  ConfigLoaded = true;
  SortPatterns[0] = SortPattern{"*", Native("all/x/"), "bin", 1};
  Rename(Crc(17), "a.PCE");
  imageFromArchive = 1;
  ImageExtension = ".zip";
  Rename(Crc(18), "b.zip");
  EXPECT_EQ(Files(), (FileMap{{"PCERen/all/x/" + Name(17) + ".bin", "A"},
                              {"PCERen/all/x/" + Name(18) + ".zip", "B"},
                              {"c.pce", "C"}}));

  // Without a loaded configuration the patterns are not used.
  fs::rename(start / "PCERen", start / "old");
  ScratchRun::ResetRunState();
  RunOptions.renameMode = RunOptions.sortIntoDirs = 1;
  SortPatterns[0] = SortPattern{"*", "all/", "bin", 1};
  platform::IdentifyPath("c.pce", IdentityOfFileRead);
  testing::internal::CaptureStdout();
  RenameIdentified(Crc(19).c_str(), "c.pce");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(Exists(start / "PCERen" / (Name(19) + ".pce")));
  EXPECT_FALSE(Exists(start / "PCERen" / "all"));
}

TEST_F(RenameEngineTest, ChangesLogLines) {
  const std::string entry = "Some Game (J)";
  struct Case {
    const char* options;  // c: changes, n: changesnew, -: reversed, _: sep_, s: nosep, q: quiet
    const char* file;
    std::string line;  // empty: no line
  } cases[] = {
      {"c", "old name.pce", "New: \"Some Game (J)\"  Old: \"old name\"\n"},
      {"c-", "old name.pce", "Old: \"old name\"  New: \"Some Game (J)\"\n"},
      {"c", "Some Game (J).pce", "New: \"Some Game (J)\"  Old: \"Some Game (J)\"\n"},
      {"n", "Some Game (J).zip", ""},
      {"n", "some game (J).pce", "New: \"Some Game (J)\"  Old: \"some game (J)\"\n"},
      {"n-", "a.b.pce", "Old: \"a.b\"  New: \"Some Game (J)\"\n"},
      {"c_", "Some Game (J).pce", "New: \"Some_Game_(J)\"  Old: \"Some Game (J)\"\n"},
      {"n_", "Some_Game_(J).pce", ""},
      {"cs", "noext", "New: \"SomeGame(J)\"  Old: \"noext\"\n"},
  };
  for (const auto& c : cases) {
    ResetOptions();
    std::string o = c.options;
    RunOptions.changesLog = 1;
    RunOptions.changesAll = o.find('n') == std::string::npos;
    RunOptions.changesReversed = o.find('-') != std::string::npos;
    if (o.find('_') != std::string::npos) RunOptions.separatorSet = 1, RunOptions.separatorChar = '_';
    if (o.find('s') != std::string::npos) RunOptions.separatorSet = RunOptions.noSeparator = 1;
    fs::remove(start / "PCELog.txt");
    testing::internal::CaptureStdout();
    LogChange(c.file, entry.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.options << " " << c.file;
    EXPECT_EQ(ReadFile(start / "PCELog.txt"), c.line) << c.options << " " << c.file;
  }

  // Lines are appended; quiet keeps them off the console only.
  fs::remove(start / "PCELog.txt");
  ResetOptions();
  RunOptions.changesLog = RunOptions.quiet = 1;
  testing::internal::CaptureStdout();
  LogChange("x.pce", "A");
  LogChange("y.pce", "B");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(ReadFile(start / "PCELog.txt"), "New: \"A\"  Old: \"x\"\nNew: \"B\"  Old: \"y\"\n");

  // A log that cannot be opened anywhere still shows the line, after
  // naming the log once.
  RunOptions.quiet = 0;
  StartFolder = (run.root / "gone").string();
  platform::SetHomeFolderForTesting((run.root / "gone").string());
  testing::internal::CaptureStdout();
  LogChange("x.pce", "A");
  LogChange("x.pce", "A");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot write " + (run.root / "gone" / "PCELog.txt").string() +
                                                        ": " + MissingFolderReason() +
                                                        "\nNew: \"A\"  Old: \"x\"\nNew: \"A\"  Old: \"x\"\n");
}

TEST_F(RenameEngineTest, FixedFolderMoveTakesEveryImageAndStepsPastTakenNames) {
  const std::string temp = (home / "temp").string() + platform::SeparatorText;
  fs::create_directories(home / "temp");
  WriteFile(home / "temp" / "x.pce", "taken");
  WriteFile(start / "x.pce", "X");
  WriteFile(start / "u.pce", "U");
  // In this mode the catalogue does not matter: known and unknown images are moved alike and
  // return 1, and neither the counts nor FirstIdentified change.
  RunOptions.fixedFolderMove = RunOptions.moveMode = RunOptions.scanMode = 1;
  EXPECT_EQ(Rename(Crc(20), "x.pce"), 1);
  EXPECT_EQ(Rename(UnknownCrc(), "u.pce"), 1);
  // A line is printed before each attempt, so a taken name gives two: first x.pce, then _x.pce.
  EXPECT_EQ(out, "Moving [x.pce] to [" + temp + "x.pce]\nMoving [x.pce] to [" + temp + "_x.pce]\n" +
                     "Moving [u.pce] to [" + temp + "u.pce]\n");
  EXPECT_EQ(Snapshot(home / "temp"), (FileMap{{"x.pce", "taken"}, {"_x.pce", "X"}, {"u.pce", "U"}}));
  EXPECT_EQ(FirstIdentified, 0);
  EXPECT_EQ(FoundCounts.total[20], 0);

  // Ten taken names, then the file stays and says so.
  WriteFile(start / "y.pce", "Y");
  // `temp` ends with a separator, so the underscores added to it become the start of the file
  // name. The ten attempts use zero to nine of them, and the last message names the ninth.
  std::string expected, prefix = temp;
  for (int i = 0; i < 10; ++i, prefix += "_") {
    WriteFile(prefix + "y.pce", "taken");
    expected += "Moving [y.pce] to [" + prefix + "y.pce]\n";
  }
  out.clear();
  // Stepping past a taken name, as x.pce did, is not a failure; only a file that could not be
  // moved sets this.
  EXPECT_FALSE(RunFailedInPart());
  Rename(Crc(21), "y.pce");
  EXPECT_EQ(out, expected + "Cannot move [y.pce] to [" + temp + "_________y.pce]\n");
  EXPECT_EQ(Files(), (FileMap{{"y.pce", "Y"}}));
  EXPECT_TRUE(RunFailedInPart());

  // A failure that is not a taken name is not tried again under other names.
  fs::remove_all(home / "temp");
  out.clear();
  // The folder was already dealt with earlier in this run and is not made again, so the first
  // attempt fails and is the only one.
  Rename(Crc(21), "y.pce");
  EXPECT_EQ(out, "Moving [y.pce] to [" + temp + "y.pce]\nCannot move [y.pce] to [" + temp + "y.pce]\n");
  EXPECT_EQ(Files(), (FileMap{{"y.pce", "Y"}}));
}

// The fixed folder on another file system (a home folder in /dev/shm;
// through Z: under Wine, where the folder is on another drive): each file
// crosses through a checked copy and the original goes. At the first move
// the temporary copy an ended run left there goes, and a whole copy that
// a run killed before removing the original left needs only the original
// to go.
TEST_F(RenameEngineTest, FixedFolderMoveAcrossFileSystemsEndsWhatKilledRunsLeft) {
  std::unique_ptr<TempFolder> other = FolderOnAnotherFileSystem(start);
  if (!other) GTEST_SKIP() << "no folder of another file system here";
  platform::SetHomeFolderForTesting(other->path().string());
  const fs::path temp = other->path() / "temp";
  fs::create_directories(temp);
  WriteFile(temp / "{Dorv}copy.Dorv2147483647.tmp", "partial");  // no process of that number runs
  WriteFile(temp / "w.pce", "W");
  WriteFile(start / "w.pce", "W");
  WriteFile(start / "x.pce", "X");
  RunOptions.fixedFolderMove = RunOptions.moveMode = RunOptions.scanMode = 1;
  Rename(Crc(20), "w.pce");
  Rename(UnknownCrc(), "x.pce");
  const std::string folder = temp.string() + platform::SeparatorText;
  EXPECT_EQ(out, "Moving [w.pce] to [" + folder + "w.pce]\nMoving [x.pce] to [" + folder + "x.pce]\n");
  EXPECT_EQ(Snapshot(temp), (FileMap{{"w.pce", "W"}, {"x.pce", "X"}}));
  EXPECT_EQ(Files(), FileMap{});
  EXPECT_FALSE(RunFailedInPart());
}

TEST_F(RenameEngineTest, FixedFolderMoveMakesItsFolderOnceAndSaysWhenItCannot) {
  const std::string temp = (home / "deeper" / "temp").string() + platform::SeparatorText;
  // Neither "deeper" nor "temp" exists yet, so the engine has to make both levels before the first
  // move.
  platform::SetHomeFolderForTesting((home / "deeper").string());
  WriteFile(start / "x.pce", "X");
  RunOptions.fixedFolderMove = RunOptions.moveMode = RunOptions.scanMode = 1;
  Rename(Crc(20), "x.pce");
  EXPECT_EQ(out, "Moving [x.pce] to [" + temp + "x.pce]\n");
  EXPECT_EQ(Snapshot(home / "deeper" / "temp"), (FileMap{{"x.pce", "X"}}));

  // An archive's further images find it gone: not a failure.
  out.clear();
  // x.pce has left the start folder, so there is no source. The call ends before the "Moving" line
  // and does not mark the run as failed.
  Rename(Crc(21), "x.pce");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(RunFailedInPart());

  // A folder that cannot be made: said once, then each file once.
  ResetRenameEngine();
  // A file stands where the home folder should be, so no folder can be made below it. The engine's
  // state had to be reset first, as it remembers that the folder was already made.
  WriteFile(home / "file", "in the way");
  platform::SetHomeFolderForTesting((home / "file").string());
  WriteFile(start / "a.pce", "A");
  WriteFile(start / "b.pce", "B");
  out.clear();
  Rename(Crc(20), "a.pce");
  Rename(Crc(20), "b.pce");
  const std::string blocked = (home / "file" / "temp").string() + platform::SeparatorText;
  // No "Moving" line appears, because no move is tried once the folder has failed; b.pce gets its
  // own message without the folder error being repeated.
  EXPECT_EQ(out, "Error creating dir: '" + blocked + "'\nCannot move [a.pce] to [" + blocked +
                     "a.pce]\nCannot move [b.pce] to [" + blocked + "b.pce]\n");
  EXPECT_EQ(Files(), (FileMap{{"a.pce", "A"}, {"b.pce", "B"}}));
  EXPECT_TRUE(RunFailedInPart());
}

}  // namespace
