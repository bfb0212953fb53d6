// The safe move: never a replaced file in any way of moving, the stale
// reservation rule, the identity check before and after each move, and the
// checked copy to another file system with what a killed run left there.
#include "rename/safe_move.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "support/test_support.h"

using namespace dorvtest;

namespace {

using platform::FsError;
using Kind = MoveOutcome::Kind;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class SafeMoveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetSafeMove();
    platform::ResetTestHooks();
  }
  std::string P(const char* name) const { return (dir / name).string(); }
  platform::FileIdentity Read(const char* name) const {
    platform::FileIdentity identity;
    EXPECT_TRUE(platform::IdentifyPath(P(name), identity));
    return identity;
  }
  TempFolder temp;
  const fs::path dir = temp.path();
};

// Every way of moving keeps the same promises; tests make the move start
// at each way, as on a file system without what the earlier ways need.
class EveryWay : public SafeMoveTest, public ::testing::WithParamInterface<MoveWay> {
 protected:
  void SetUp() override { SetMoveWayForTesting(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Ways, EveryWay,
                         ::testing::Values(MoveWay::NoReplaceRename, MoveWay::HardLink, MoveWay::Reservation),
                         [](const ::testing::TestParamInfo<MoveWay>& way) {
                           return way.param == MoveWay::NoReplaceRename ? "NoReplaceRename"
                                  : way.param == MoveWay::HardLink      ? "HardLink"
                                                                        : "Reservation";
                         });

TEST_P(EveryWay, NeverReplacesAndMapsErrors) {
  WriteFile(dir / "a", "A");
  WriteFile(dir / "b", "B");
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "full");
  WriteFile(dir / "full" / "x", "x");

  EXPECT_EQ(SafeMove(P("a"), P("b")).error, FsError::AlreadyExists);
  EXPECT_EQ(SafeMove(P("a"), P("folder")).error, FsError::AlreadyExists);
  EXPECT_EQ(SafeMove(P("folder"), P("full")).error, FsError::AlreadyExists);
  EXPECT_EQ(SafeMove(P("a"), P("nofolder/a")).error, FsError::Other);
  EXPECT_EQ(SafeMove(P("missing"), P("c")).error, FsError::Other);
  EXPECT_EQ(ReadFile(dir / "a"), "A");
  EXPECT_EQ(ReadFile(dir / "b"), "B");
  EXPECT_FALSE(Exists(dir / "c"));  // no reservation is left behind

  EXPECT_TRUE(SafeMove(P("a"), P("a")).ok());
  EXPECT_TRUE(SafeMove(P("a"), (dir / "." / "folder" / ".." / "a").string()).ok());
  EXPECT_EQ(ReadFile(dir / "a"), "A");
  fs::create_hard_link(dir / "a", dir / "alink");
  if (platform::MovesMayReserve && GetParam() == MoveWay::HardLink) {
    // What a move through a hard link stopped halfway leaves: it is finished.
    EXPECT_TRUE(SafeMove(P("a"), P("alink")).ok());
    fs::rename(dir / "alink", dir / "a");
  } else {
    // Another name of the same file is taken.
    EXPECT_EQ(SafeMove(P("a"), P("alink")).error, FsError::AlreadyExists);
    fs::remove(dir / "alink");
  }
  EXPECT_TRUE(SafeMove(P("a"), P("folder/a2")).ok());
  EXPECT_FALSE(Exists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "folder" / "a2"), "A");

  // A folder moves too, and a folder never replaces an empty one.
  fs::create_directory(dir / "empty");
  EXPECT_EQ(SafeMove(P("folder"), P("empty")).error, FsError::AlreadyExists);
  EXPECT_TRUE(SafeMove(P("folder"), P("moved")).ok());
  EXPECT_EQ(ReadFile(dir / "moved" / "a2"), "A");
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
}

#ifdef _WIN32

// A name in another letter case is the same file, so the move changes its
// spelling; another file's name in any case is taken.
TEST_F(SafeMoveTest, ChangesOnlyTheLetterCase) {
  WriteFile(dir / "game.pce", "G");
  WriteFile(dir / "other.pce", "O");
  EXPECT_TRUE(SafeMove(P("game.pce"), P("Game.PCE")).ok());
  EXPECT_EQ(SafeMove(P("Game.PCE"), P("OTHER.pce")).error, FsError::AlreadyExists);
  EXPECT_EQ(ReadFile(dir / "Game.PCE"), "G");
}

#else

// Root ignores access rights, so as root fn runs in a child that has given
// them up (the user "nobody"). True when fn returned true.
bool AsNobody(const fs::path& dir, const std::function<bool()>& fn) {
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_all);
  if (geteuid() != 0) return fn();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && fn() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that cannot be written refuses the move: "access denied", not
// a taken name; a name that is there in it is taken all the same.
TEST_P(EveryWay, IntoAReadOnlyFolderIsAccessDeniedUnlessTheNameIsTaken) {
  WriteFile(dir / "a", "A");
  fs::create_directory(dir / "ro");
  WriteFile(dir / "ro" / "held", "H");
  fs::permissions(dir / "a", fs::perms::owner_all | fs::perms::others_all);
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  EXPECT_TRUE(AsNobody(dir, [&] {
    platform::FsResult refused = SafeMove(P("a"), P("ro/a"));
    return refused.error == FsError::AccessDenied && platform::ErrorText(refused.code) == "Permission denied" &&
           SafeMove(P("a"), P("ro/held")).error == FsError::AlreadyExists;
  }));
  EXPECT_EQ(ReadFile(dir / "a"), "A");
  EXPECT_EQ(ReadFile(dir / "ro" / "held"), "H");
  EXPECT_FALSE(Exists(dir / "ro" / "a"));
}

// link() refuses a file of another owner where hard links are protected
// (EPERM); that is no reason to refuse the move, which a rename can make.
TEST_P(EveryWay, AHardLinkRefusedForItsOwnerIsNoAccessDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another owner";
  if (ReadFile("/proc/sys/fs/protected_hardlinks") != "1\n") GTEST_SKIP() << "hard links are not protected here";
  WriteFile(dir / "a", "A");
  fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::permissions(dir, fs::perms::all);  // anyone may rename in it
  EXPECT_TRUE(AsNobody(dir, [&] { return SafeMove(P("a"), P("b")).ok(); }));
  EXPECT_EQ(ReadFile(dir / "b"), "A");
  EXPECT_FALSE(Exists(dir / "a"));
}

// The number of a process that has ended.
long EndedProcess() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string Reservation(long process) { return ReservationMarker + std::to_string(process) + "\n"; }

// Only a reservation of a run that has ended, held by nobody, is taken
// over, in every way; a user's empty file, a file with content, a
// reservation of a live run, one that is locked and one with anything after
// it are taken names.
TEST_P(EveryWay, OnlyAStaleReservationIsTakenOver) {
  const long ended = EndedProcess();
  struct Case {
    const char* what;
    std::string content;
    bool locked;
    bool takenOver;
  } cases[] = {
      {"a killed run's reservation", Reservation(ended), false, true},
      {"a user's empty file", "", false, false},
      {"a user's file", "IMPORTANT DATA", false, false},
      {"a live run's reservation", Reservation(getppid()), false, false},
      {"a reservation being taken over", Reservation(ended), true, false},
      {"a reservation with more after it", Reservation(ended) + "more", false, false},
      {"the marker alone", std::string(ReservationMarker) + "\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "image", "image");
    WriteFile(dir / "target", c.content);
    FILE* holder = fopen(P("target").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    if (c.locked) {
      ASSERT_EQ(flock(fileno(holder), LOCK_EX), 0);
    }
    platform::FsResult moved = SafeMove(P("image"), P("target"));
    fclose(holder);
    if (c.takenOver) {
      EXPECT_TRUE(moved.ok());
      EXPECT_EQ(ReadFile(dir / "target"), "image");
      EXPECT_FALSE(Exists(dir / "image"));
    } else {
      EXPECT_EQ(moved.error, FsError::AlreadyExists);
      EXPECT_EQ(ReadFile(dir / "target"), c.content);
      EXPECT_EQ(ReadFile(dir / "image"), "image");
    }
  }
}

#endif

// A racer swaps another file in at the name in the instant between the look
// and the move: the move takes it along, sees so at the target and brings
// it back. The name's own file is never named after the image read.
const char* racedFrom = nullptr;
void SwapInAnotherFile(const std::string& from) {
  if (!racedFrom || from != racedFrom) return;
  racedFrom = nullptr;
  fs::rename(from, fs::path(from).parent_path() / "read-file-moved-away");
  fs::rename(fs::path(from).parent_path() / "other", from);
}

TEST_F(SafeMoveTest, AFileSwappedInBeforeTheMoveIsBroughtBack) {
  WriteFile(dir / "a", "read");
  WriteFile(dir / "other", "other");
  ReadFileMove move(P("a"), Read("a"));
  ASSERT_TRUE(move.StillTheFileRead());
  const std::string from = P("a");
  racedFrom = from.c_str();
  SetBeforeMoveForTesting(SwapInAnotherFile);
  MoveOutcome outcome = move.MoveTo(P("target"));
  EXPECT_EQ(outcome.kind, Kind::Changed);
  EXPECT_EQ(ReadFile(dir / "a"), "other");
  EXPECT_EQ(ReadFile(dir / "read-file-moved-away"), "read");
  EXPECT_FALSE(Exists(dir / "target"));

  // A file that is still the one read moves; one changed since, or whose
  // identity was never taken, does not.
  WriteFile(dir / "b", "B");
  ReadFileMove same(P("b"), Read("b"));
  ASSERT_TRUE(same.StillTheFileRead());
  EXPECT_EQ(same.MoveTo(P("target")).kind, Kind::Moved);
  EXPECT_EQ(ReadFile(dir / "target"), "B");
  platform::FileIdentity before = Read("a");
  WriteFile(dir / "a", "other, longer");
  EXPECT_FALSE(ReadFileMove(P("a"), before).StillTheFileRead());
  EXPECT_FALSE(ReadFileMove(P("a"), platform::FileIdentity{}).StillTheFileRead());
}

std::string WithSeparator(const fs::path& folder) { return folder.string() + platform::SeparatorText; }

// Across file systems the file is copied, checked and put in place, and the
// original goes; a taken name keeps the one copy for the next name; what a
// run killed after putting its copy in place left (a whole copy at the name)
// only needs the original to go.
TEST_F(SafeMoveTest, IntoAFolderOnAnotherFileSystemTheCopyIsCheckedFirst) {
  std::unique_ptr<TempFolder> other = FolderOnAnotherFileSystem(dir);
  if (!other) GTEST_SKIP() << "no folder of another file system here";
  const fs::path there = other->path();
  const std::string image = Text(MakeImage(300000, 3));
  WriteFile(dir / "a.pce", image);
  WriteFile(there / "a.pce", "taken");
  const auto made = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(dir / "a.pce", made);
  {
    MoveIntoFolder move(P("a.pce"), Read("a.pce"), WithSeparator(there));
    EXPECT_TRUE(move.MoveTo((there / "a.pce").string()).Taken());
    EXPECT_EQ(move.MoveTo((there / "_a.pce").string()).kind, Kind::Moved);
  }
  EXPECT_EQ(Snapshot(there), (std::map<std::string, std::string>{{"a.pce", "taken"}, {"_a.pce", image}}));
#ifdef _WIN32
  // Wine keeps the whole seconds of the time it is given.
  EXPECT_LT(std::chrono::abs(fs::last_write_time(there / "_a.pce") - made), std::chrono::seconds(1));
#else
  EXPECT_EQ(fs::last_write_time(there / "_a.pce"), made);  // as a move keeps it
#endif
  EXPECT_FALSE(Exists(dir / "a.pce"));

  // A killed run's whole copy at the name: the original only goes. A file
  // of the same size with other bytes is a taken name.
  WriteFile(dir / "b.pce", image);
  WriteFile(there / "b.pce", image);
  std::string other1 = image;
  other1[7] ^= 1;
  WriteFile(dir / "c.pce", image);
  WriteFile(there / "c.pce", other1);
  EXPECT_EQ(MoveIntoFolder(P("b.pce"), Read("b.pce"), WithSeparator(there)).MoveTo((there / "b.pce").string()).kind,
            Kind::Moved);
  EXPECT_TRUE(MoveIntoFolder(P("c.pce"), Read("c.pce"), WithSeparator(there)).MoveTo((there / "c.pce").string()).Taken());
  EXPECT_FALSE(Exists(dir / "b.pce"));
  EXPECT_EQ(ReadFile(dir / "c.pce"), image);
  EXPECT_EQ(Snapshot(there), (std::map<std::string, std::string>{
                                 {"a.pce", "taken"}, {"_a.pce", image}, {"b.pce", image}, {"c.pce", other1}}));

  // A file changed since it was read is not copied.
  WriteFile(dir / "d.pce", image);
  platform::FileIdentity read = Read("d.pce");
  WriteFile(dir / "d.pce", image + "x");
  EXPECT_EQ(MoveIntoFolder(P("d.pce"), read, WithSeparator(there)).MoveTo((there / "d.pce").string()).kind,
            Kind::Changed);
  EXPECT_FALSE(Exists(there / "d.pce"));
}

// Temporary copies that killed runs left are removed, by this tool's own
// names exactly; a live run's and any other name stay.
TEST_F(SafeMoveTest, StaleCopiesAreRemovedByTheirExactNamesOnly) {
  const std::string own = platform::ProcessToken();
#ifdef _WIN32
  const std::string ended = "2147483647";  // no process has that number
#else
  const std::string ended = std::to_string(EndedProcess());
#endif
  const std::vector<std::string> stale = {"{Dorv}copy.Dorv" + ended + ".tmp", "{Dorv}copy.Dorv" + ended + "-3.tmp",
                                          "{Dorv}0.tmp", "{Dorv}42.tmp"};
  const std::vector<std::string> kept = {"{Dorv}copy.Dorv" + own + ".tmp", "{Dorv}copy.x.tmp", "{Dorv}copy..tmp",
                                         "{Dorv}copy.Dorv.tmp", "{Dorv}copy." + ended + ".tmp",
                                         "{Dorv}123.tmp", "{Dorv}my notes.tmp", "{Dorv}copy.Dorv" + ended + ".tmp.pce",
                                         "notes.tmp"};
  for (const std::string& name : stale) WriteFile(dir / name, "partial");
  for (const std::string& name : kept) WriteFile(dir / name, "keep");
  RemoveStaleCopies(WithSeparator(dir));
  for (const std::string& name : stale) EXPECT_FALSE(Exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(dir / name)) << name;
}

}  // namespace
