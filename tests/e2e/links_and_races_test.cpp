// A start folder that was downloaded or is changed by others while the tool
// runs: links under the tool's own output names, runs started together, a
// tree renamed between the read of a file and its move, torn log lines,
// names that would break a row, and the tool's own outputs among the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "rename/safe_move.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using FileMap = std::map<std::string, std::string>;
constexpr size_t SmallImage = 12288;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string N(int entry) { return EntryName(entry); }
std::string Image(int entry, uint32_t seed = 1) { return Text(MakeCatalogueImage(entry, SmallImage, seed)); }

}  // namespace

#ifndef _WIN32

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string LinkLine(const fs::path& path) {
  return path.string() + " is a link, not followed: a regular file takes its place\n";
}

// Every output name of the start folder, and the temporary names older
// versions used, as links to files outside the tree: no file a link leads
// to is ever written, each link written at is replaced by a regular file
// and named once.
TEST(Links, OutputNamesThatAreLinksNeverWriteWhereTheyLead) {
  World w;
  const fs::path outside = w.root / "outside";
  fs::create_directory(outside);
  const std::vector<std::string> names = {"PCEMiss.txt.tmp", "PCEHave.txt.tmp", "PCEHave.txt", "PCEMiss.txt",
                                          "PCEScan.txt",     "PCELog.txt",      "PCEMsgs.txt", "Dorv_ZIP.txt",
                                          "Dorv_RAR.txt",    "PCEDupesG.txt",   "PCEDupesL.txt"};
  for (const std::string& name : names) {
    WriteFile(outside / name, "keep " + name + "\n");
    fs::create_symlink(outside / name, w.start / name);
  }
  WriteFile(w.start / "a.pce", Image(10, 1));
  WriteFile(w.start / "b.pce", Image(10, 2));  // a duplicate: both duplicate lists
  WriteFile(w.start / "bad.zip", std::string("PK\3\4 not really"));
  WriteFile(w.bin / "DorvPCE.db", std::string("DORV\0\0\0\6", 8) + std::string({'\x00', '\x00', '\x00', '\x00'}));
  RunResult r = w.Run({"list", "changes", "logmsgs"});
  ASSERT_EQ(r.status, 0);
  r.out += w.Run({"scan", "logmsgs"}).out;
  r.out += w.Run({"list"}).out;  // the second Have list

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(outside / name), "keep " + name + "\n");
    // No longer names the tool writes, and a log these runs have no line for.
    bool unwritten = (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) || name == "Dorv_RAR.txt";
    if (unwritten) {
      EXPECT_TRUE(fs::is_symlink(w.start / name));
      continue;
    }
    EXPECT_FALSE(fs::is_symlink(w.start / name));
    EXPECT_TRUE(fs::is_regular_file(w.start / name));
    // Once per run that came upon it; the message log's own link is named on
    // the console only (the log cannot hold it before it exists).
    EXPECT_EQ(Count(r.out, LinkLine(w.start / name)), 1u) << r.out;
  }
  EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find(N(10)), std::string::npos);
  EXPECT_NE(ReadFile(w.start / "PCELog.txt").find("New: \"" + N(10)), std::string::npos);
  EXPECT_NE(ReadFile(w.start / "Dorv_ZIP.txt"), "");
}

// PCERen, PCEDupes and a sort folder that are links to folders outside:
// no image is moved into any of them, each is named once, and the images
// stay where they were.
TEST(Links, FolderLinksAreNeverMovedInto) {
  struct Case {
    const char* what;
    std::string link;  // below the start folder
    FileMap before;
    std::vector<std::string> args;
  } cases[] = {
      {"rename folder", "PCERen", {{"a.pce", Image(10, 1)}, {"b.pce", Image(11, 2)}}, {"rename"}},
      {"duplicates folder", "PCEDupes", {{"a.pce", Image(10, 1)}, {"b.pce", Image(10, 2)}}, {"rename"}},
      {"sort folder", "PCERen/Sorted", {{"a.pce", Image(10, 1)}}, {"rename", "dirs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const fs::path outside = w.root / "outside";
    fs::create_directory(outside);
    fs::create_directories((w.start / c.link).parent_path());
    fs::create_directory_symlink(outside, w.start / c.link);
    WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\n*:Sorted/\n");
    for (const auto& [name, content] : c.before) WriteFile(w.start / name, content);
    RunResult r = w.Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(Count(r.out, Native(c.link) + " is a link, not followed: no image is moved into it\n"), 1u) << r.out;
    for (const auto& [name, content] : c.before) {
      bool moved = c.link == "PCEDupes" && name == "a.pce";  // the first copy has its name
      EXPECT_EQ(Exists(w.start / name), !moved) << name;
      if (!moved) {
        EXPECT_EQ(ReadFile(w.start / name), content) << name;
      }
    }
  }
}

// Two list runs of one executable started together, in one folder and in
// two folders, many times: no run fails to write, every list is whole, the
// Have list and the record agree, and the record holds every run's finds.
TEST(ConcurrentRuns, RunsStartedTogetherLoseNoFindAndNoList) {
  World w;
  const fs::path other = w.root / "other";
  fs::create_directory(other);
  std::set<uint32_t> all;
  for (int i = 0; i < 60; ++i) {
    WriteFile(w.start / ("g" + std::to_string(i) + ".pce"), MakeCatalogueImage(100 + i, 12000, i));
    WriteFile(other / ("g" + std::to_string(i) + ".pce"), MakeCatalogueImage(300 + i, 12000, i));
    all.insert(EntryCrc(100 + i));
    all.insert(EntryCrc(300 + i));
  }
  auto records = [&] {
    std::string db = ReadFile(w.bin / "DorvPCE.db");
    std::set<uint32_t> crcs;
    for (size_t at = 8; at + 4 <= db.size(); at += 4) {
      crcs.insert(uint32_t{static_cast<uint8_t>(db[at])} << 24 | uint32_t{static_cast<uint8_t>(db[at + 1])} << 16 |
                  uint32_t{static_cast<uint8_t>(db[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(db[at + 3])});
    }
    return crcs;
  };
  auto haveNames = [](const fs::path& folder) {
    std::string text = ReadFile(folder / "PCEHave.txt");
    size_t body = text.find("\n\n");
    return body == std::string::npos ? std::string() : text.substr(body + 2);
  };
  const std::string exe = w.exe().string();
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(w.bin / "DorvPCE.db");
    fs::remove(w.start / "PCEHave.txt");
    fs::remove(other / "PCEHave.txt");
    // Two runs in the start folder and one in the other folder, together.
    std::string script = "cd '" + w.start.string() + "' && { '" + exe + "' list >../o1 2>&1 & '" + exe +
                         "' list >../o2 2>&1 & cd '" + other.string() + "' && '" + exe + "' list >../o3 2>&1 & wait; }";
    RunResult r = RunCommand(w.root, {"sh", "-c", script});
    ASSERT_EQ(r.status, 0);
    for (const char* out : {"o1", "o2", "o3"}) {
      std::string text = ReadFile(w.root / out);
      EXPECT_EQ(text.find("Cannot write"), std::string::npos) << out << ": " << text;
      EXPECT_EQ(text.find("Cannot lock"), std::string::npos) << out << ": " << text;
    }
    EXPECT_EQ(records(), all);
    // The last list in each folder was written with the record as it was
    // then: it holds at least its own folder's finds, each name once, whole.
    for (const fs::path& folder : {w.start, other}) {
      std::string names = haveNames(folder);
      EXPECT_TRUE(!names.empty() && names.back() == '\n') << folder;
      std::set<std::string> seen;
      size_t start = 0;
      for (size_t end = names.find('\n'); end != std::string::npos; start = end + 1, end = names.find('\n', start))
        EXPECT_TRUE(seen.insert(names.substr(start, end - start)).second);
      int base = folder == w.start ? 100 : 300;
      for (int i = 0; i < 60; ++i) EXPECT_TRUE(seen.count(N(base + i))) << N(base + i);
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  for (const fs::path& folder : {w.start, other, w.bin})
    for (const auto& e : fs::directory_iterator(folder))
      for (const char* kind : {".tmp", ".jnl", ".lock"}) EXPECT_NE(e.path().extension(), kind) << e.path();
}

// A run that cannot have the record's lock (another process holds it) says
// so after a few seconds and still writes its lists; the record is left, and
// the run's finds wait in its journal for the next run.
TEST(ConcurrentRuns, ARunWithoutTheLockWritesItsListsAndKeepsItsFindsForTheNext) {
  World w;
  WriteFile(w.start / "a.pce", Image(10));
  const std::string before = std::string("DORV\0\0\0\6", 8);
  WriteFile(w.bin / "DorvPCE.db", before);
  {
    platform::FileLock held;
    ASSERT_EQ(held.Take((w.bin / "DorvPCE.db.lock").string(), 0), platform::FileLock::State::Held);
    RunSettings holding;
    holding.singleRun = true;
    RunResult r = w.Run({"list"}, holding);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Cannot lock " + (w.bin / "DorvPCE.db.lock").string() +
                         " within 5 seconds; lists written, finds kept for the next run\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find(N(10)), std::string::npos);
    EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), before);
  }
  fs::remove(w.start / "a.pce");
  fs::remove(w.start / "PCEHave.txt");
  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(ReadFile(w.start / "PCEHave.txt").find(N(10)), std::string::npos);
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db").size(), 12u);
  for (const auto& e : fs::directory_iterator(w.bin)) EXPECT_NE(e.path().extension(), ".jnl") << e.path();
}

// A log whose last line a kill cut short gets its line end before the next
// line, and a name with a double quote, a line feed or a carriage return is
// escaped in the rows of the scan listing and the changes log (the file
// itself keeps its name).
TEST(Rows, TornLinesAreEndedAndNamesThatWouldBreakARowAreEscaped) {
  World w;
  const std::string quoted = "quo\"te.pce", lined = "li\nne.pce", returned = "re\rturn.pce", slashed = "back\\s.pce";
  const Bytes a = MakeCatalogueImage(10, SmallImage, 1), b = MakeCatalogueImage(11, SmallImage, 2);
  const Bytes c = MakeCatalogueImage(12, SmallImage, 3), d = MakeCatalogueImage(13, SmallImage, 4);
  WriteFile(w.start / quoted, a);
  WriteFile(w.start / lined, b);
  WriteFile(w.start / returned, c);
  WriteFile(w.start / slashed, d);
  WriteFile(w.start / "PCEScan.txt", std::string("\"0000 torn"));
  WriteFile(w.start / "PCELog.txt", std::string("New: \"Tricky"));
  ASSERT_EQ(w.Run({"scan"}).status, 0);
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"),
            "\"0000 torn\n" + ListingLine(d, "back\\\\s") + ListingLine(b, "li\\nne") + ListingLine(a, "quo\\\"te") +
                ListingLine(c, "re\\rturn"));
  RunResult r = w.Run({"rename", "changes"});
  EXPECT_EQ(r.status, 0);
  const std::string ren = NativeInRow("PCERen/");
  const std::string log = "New: \"Tricky\n" + ("New: \"" + ren + N(13) + ".pce\"  Old: \"back\\\\s.pce\"\n") +
                          ("New: \"" + ren + N(11) + ".pce\"  Old: \"li\\nne.pce\"\n") +
                          ("New: \"" + ren + N(10) + ".pce\"  Old: \"quo\\\"te.pce\"\n") +
                          ("New: \"" + ren + N(12) + ".pce\"  Old: \"re\\rturn.pce\"\n");
  EXPECT_EQ(ReadFile(w.start / "PCELog.txt"), log);
  EXPECT_EQ(Collection(w), (FileMap{{"PCERen/" + N(10) + ".pce", Text(a)},
                                    {"PCERen/" + N(11) + ".pce", Text(b)},
                                    {"PCERen/" + N(12) + ".pce", Text(c)},
                                    {"PCERen/" + N(13) + ".pce", Text(d)}}));
}

// A link to an image of the same folder, where the image comes first: its
// turn moves the image, and the link is dangling at its own turn ("Cannot
// open"). Read ahead before that, the link fares the same, whatever the
// number of threads: it is looked at again at its turn and read again.
TEST(Links, ALinkToAnImageMovedBeforeItsTurnFaresAsWithOneThread) {
  for (const char* mode : {"rename", "inplace", "movein"}) {
    SCOPED_TRACE(mode);
    World w;
    // Earlier turns, each a move, give the workers time to read the link.
    for (int i = 0; i < 12; ++i) WriteFile(w.start / ("a" + std::to_string(10 + i) + ".pce"), Image(i));
    WriteFile(w.start / "m.pce", Image(20));
    fs::create_symlink("m.pce", w.start / "n.pce");
    RunResult r = RunComparingThreads(w, w.start, {mode}, 8);
    EXPECT_NE(r.out.find("Cannot open n.pce"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("n.pce changed"), std::string::npos) << r.out;
  }
}

}  // namespace

#else

TEST(Links, OnlyOnPosix) { GTEST_SKIP() << "symbolic links, a shell running runs together, and names with quotes are POSIX"; }

#endif

namespace {

// A journal whose last entry a kill cut short, and one with a damaged
// entry: the whole entries count, the rest is ignored.
TEST(Journal, ATornLastEntryAndADamagedOneAreIgnored) {
  World w;
  // The CRC, the place among rows sharing it (0: the first), the check.
  auto entry = [](uint32_t crc) {
    std::string e;
    for (int shift = 24; shift >= 0; shift -= 8) e.push_back(static_cast<char>(crc >> shift));
    uint16_t check = static_cast<uint16_t>(~(crc ^ (crc >> 16)));
    e += std::string{'\0', '\0', static_cast<char>(check >> 8), static_cast<char>(check)};
    return e;
  };
  std::string damaged = entry(EntryCrc(12));
  damaged[7] ^= 1;
  WriteFile(w.bin / "DorvPCE.db.999999999.jnl", entry(EntryCrc(10)) + damaged + entry(EntryCrc(11)).substr(0, 5));
  WriteFile(w.bin / "DorvPCE.db.999999998.jnl", entry(EntryCrc(13)));
  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(w.start / "PCEHave.txt"),
            " You have 2 of 429 known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n" + N(10) + "\n" + N(13) + "\n");
  for (const auto& e : fs::directory_iterator(w.bin)) EXPECT_NE(e.path().extension(), ".jnl") << e.path();
}

// With every extension accepted, the tool's own lists, logs and temporary
// files in the start folder are never read as candidates.
TEST(OwnOutputs, AreNeverCandidates) {
  World w;
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.\n");
  for (const char* name : {"PCEMiss.txt", "PCEHave.txt", "PCEScan.txt", "PCELog.txt", "PCEMsgs.txt",
                           "PCEDupesG.txt", "PCEDupesL.txt", "Dorv_ZIP.txt", "Dorv_RAR.txt", "Dorv_7Z.txt",
                           "PCEHave.txt.Dorv4242.tmp", "PCEMiss.txt.Dorv4242-1.tmp", "DorvPCE.db", "DorvPCE.db.7.jnl"})
    WriteFile(w.start / name, std::string(13000, 'x'));
  WriteFile(w.start / "other.txt", std::string(13000, 'x'));
  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(WalkOutput(r.out, "."), "NOT in NEC PC Engine - TurboGrafx-16 Format --> other.txt\n");
}

// A racer renames files between the read of a file and its move: at the
// look that checks the name (the platform's test hook runs it there) or in
// the instant after it, just before the rename (the safe move's hook). The
// name now leads to another file, which is left where it is with a
// message, never named after the image read, in every mode that moves;
// and the changes log holds no row for a change that did not happen.
const char* racedName = nullptr;
// On Windows a file that a worker reads ahead cannot be renamed until it is
// closed, a moment later: the racer tries again, as one would.
void RenameWhenFree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    fs::rename(from, to, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "cannot rename " << from << ": " << ec.message();
}
void SwapInAnotherFile(const std::string& path) {
  if (!racedName || path != racedName) return;
  racedName = nullptr;
  RenameWhenFree(path, "moved-away.pce");
  RenameWhenFree("other.pce", path);
}

TEST(Racer, AFileRenamedBetweenTheReadAndTheMoveIsLeftAlone) {
  for (const char* mode : {"rename", "inplace", "movein"}) {
    for (bool afterTheLook : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (afterTheLook ? ", after the look" : ", at the look"));
      ScratchRun run;
      ASSERT_TRUE(GrowImageBuffer(InitialImageCapacity));
      ASSERT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
      if (std::string(mode) == "movein") {
        RunOptions.fixedFolderMove = RunOptions.moveMode = RunOptions.scanMode = 1;
      } else {
        RunOptions.renameMode = RunOptions.changesLog = 1;
        RunOptions.inPlace = std::string(mode) == "inplace";
      }
      const std::string a = Image(10, 1), b = Image(11, 2);
      WriteFile(run.start / "a.pce", a);
      WriteFile(run.start / "other.pce", b);
      racedName = "a.pce";
      if (afterTheLook) {
        SetBeforeMoveForTesting(SwapInAnotherFile);
      } else {
        platform::SetBeforeSameFileCheckForTesting(SwapInAnotherFile);
      }
      std::string out = Console([] { WalkFolder("."); });
      ResetSafeMove();
      platform::SetBeforeSameFileCheckForTesting(nullptr);
      EXPECT_NE(out.find("a.pce changed since it was read; left where it is\n"), std::string::npos) << out;
      FileMap files = Snapshot(run.start);
      EXPECT_EQ(files["a.pce"], b);
      EXPECT_EQ(files["moved-away.pce"], a);
      for (const auto& [path, content] : files) {
        if (path.find(N(10)) != std::string::npos) ADD_FAILURE() << path << " is named after an image it may not hold";
      }
      EXPECT_EQ(ReadFile(run.start / "PCELog.txt").find(N(10)), std::string::npos);
      EXPECT_FALSE(Exists(run.home / "temp" / "a.pce"));
    }
  }
}

}  // namespace
