// The platform layer: listing order and snapshot, hidden and linked folders,
// the steps of a move, opening files that never blocks, replacing files through links, the way back from a subfolder,
// folder creation, the home folder hook.
#ifndef _WIN32
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "support/test_support.h"

using namespace dorvtest;

namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ResetTestHooks(); }
  std::vector<std::string> Names() {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(platform::ListFolder(dir.string(), entries));
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    return names;
  }
  TempFolder temp;
  const fs::path dir = temp.path();
};

TEST_F(PlatformTest, ListsInCaseInsensitiveNameOrderWithTiesByBytes) {
  for (const char* n : {"b.pce", "A.pce", "a.pce", "C", "_x", "a", "ab", "Ab"}) WriteFile(dir / n, "x");
  // Letters fold to lower case (0x61..), so '_' (0x5F) comes first.
  EXPECT_EQ(Names(), (std::vector<std::string>{"_x", "a", "A.pce", "a.pce", "Ab", "ab", "b.pce", "C"}));
}

TEST_F(PlatformTest, ListingIsASnapshot) {
  WriteFile(dir / "one", "1");
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.string(), entries));
  WriteFile(dir / "two", "2");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "one");
}

TEST_F(PlatformTest, KindsHiddenAndSizes) {
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / ".hidden");
  WriteFile(dir / "file.pce", std::string(1234, 'x'));
  fs::create_directory_symlink(dir, dir / "loop");
  fs::create_symlink(dir / "file.pce", dir / "link.pce");
  fs::create_symlink(dir / "missing", dir / "dangling.pce");
  ASSERT_EQ(mkfifo((dir / "pipe.pce").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe.pce", dir / "pipelink.pce");
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.string(), entries));
  std::map<std::string, platform::FolderEntry> by;
  for (auto& e : entries) by[e.name] = e;
  EXPECT_EQ(by["sub"].kind, platform::EntryKind::Folder);
  EXPECT_FALSE(by["sub"].hidden);
  EXPECT_EQ(by[".hidden"].kind, platform::EntryKind::Folder);
  EXPECT_TRUE(by[".hidden"].hidden);
  EXPECT_EQ(by["loop"].kind, platform::EntryKind::FolderLink);
  EXPECT_EQ(by["link.pce"].kind, platform::EntryKind::File);
  EXPECT_EQ(by["link.pce"].size, 1234u);
  EXPECT_EQ(by["file.pce"].size, 1234u);
  EXPECT_EQ(by["dangling.pce"].kind, platform::EntryKind::File);
  EXPECT_EQ(by["dangling.pce"].size, 0u);
  EXPECT_EQ(by["pipe.pce"].kind, platform::EntryKind::Special);
  EXPECT_EQ(by["pipelink.pce"].kind, platform::EntryKind::Special);
}

TEST_F(PlatformTest, SizesAreSixtyFourBit) {
  fs::path big = dir / "big.pce";
  WriteFile(big, "");
  fs::resize_file(big, (uint64_t{1} << 32) + 5);  // sparse
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.string(), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, (uint64_t{1} << 32) + 5);
}

TEST_F(PlatformTest, UnlistableFolderIsReported) {
  std::vector<platform::FolderEntry> entries{{}};
  EXPECT_FALSE(platform::ListFolder((dir / "nope").string(), entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(platform::NotFoundError(platform::LastError()));
  EXPECT_EQ(platform::ErrorText(platform::LastError()), "No such file or directory");
}

// The steps a move is made of do what they say, and say why in the
// system's words: a taken name, another file system, a missing source.
TEST_F(PlatformTest, MoveStepsReportTheSystemsAnswer) {
  WriteFile(dir / "a", "A");
  WriteFile(dir / "b", "B");
  auto p = [&](const char* n) { return (dir / n).string(); };
  EXPECT_EQ(platform::RenameNoReplace(p("a"), p("b")).error, platform::FsError::AlreadyExists);
  EXPECT_EQ(platform::LinkFile(p("a"), p("b")).error, platform::FsError::AlreadyExists);
  platform::FsResult missing = platform::RenameNoReplace(p("missing"), p("c"));
  EXPECT_EQ(missing.error, platform::FsError::Other);
  EXPECT_EQ(platform::ErrorText(missing.code), "No such file or directory");
  EXPECT_EQ(ReadFile(dir / "b"), "B");
  EXPECT_TRUE(platform::RenameReplacing(p("a"), p("b")).ok());
  EXPECT_EQ(ReadFile(dir / "b"), "A");

  struct stat here, shm;
  if (stat("/dev/shm", &shm) == 0 && stat(dir.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
    TempFolder other("/dev/shm");
    EXPECT_EQ(platform::RenameNoReplace(p("b"), (other.path() / "b").string()).error, platform::FsError::OtherDevice);
    EXPECT_EQ(ReadFile(dir / "b"), "A");
  }

  platform::FileIdentity identity;
  platform::EntryType type;
  fs::create_symlink(dir / "b", dir / "link");
  ASSERT_TRUE(platform::IdentifyEntry(p("link"), identity, type));
  EXPECT_EQ(type, platform::EntryType::Link);
  ASSERT_TRUE(platform::IdentifyEntry(p("b"), identity, type));
  EXPECT_EQ(type, platform::EntryType::File);
  EXPECT_EQ(identity.size, 1u);
  EXPECT_FALSE(platform::IdentifyEntry(p("missing"), identity, type));
  EXPECT_TRUE(platform::ProcessAlive(getpid()));
  EXPECT_FALSE(platform::ProcessAlive(999999999));
}

// Pipes, devices and folders are refused at once, whatever the mode; a
// refused name is never truncated.
TEST_F(PlatformTest, OpenFileTakesOnlyRegularFilesAndNeverBlocks) {
  WriteFile(dir / "file", "old");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "pipe", dir / "pipelink");
  struct Case {
    const char* name;
    bool opens;
  } cases[] = {{"file", true},  {"link", true},     {"folder", false},
               {"pipe", false}, {"pipelink", false}, {"/dev/null", false}};
  for (const Case& c : cases) {
    std::string path = c.name[0] == '/' ? c.name : (dir / c.name).string();
    for (const char* mode : {"r", "rb", "a", "r+"}) {
      FILE* f = platform::OpenFile(path, mode);
      EXPECT_EQ(f != nullptr, c.opens) << c.name << " " << mode;
      if (f) fclose(f);
    }
    gzFile gz = platform::OpenGzFile(path);
    EXPECT_EQ(gz != nullptr, c.opens) << c.name << " gz";
    if (gz) gzclose(gz);
  }
  EXPECT_EQ(ReadFile(dir / "file"), "old");
  for (const char* name : {"folder", "pipe", "pipelink"}) {
    EXPECT_EQ(platform::OpenFile((dir / name).string(), "w"), nullptr) << name;
    EXPECT_EQ(platform::OpenFile((dir / name).string(), "wb"), nullptr) << name;
  }
  EXPECT_EQ(platform::OpenFile("/dev/null", "w"), nullptr);

  // The modes keep their meaning: "w" truncates, "a" appends, "x" never replaces.
  FILE* f = platform::OpenFile((dir / "file").string(), "a");
  ASSERT_NE(f, nullptr);
  fputs("+", f);
  fclose(f);
  EXPECT_EQ(ReadFile(dir / "file"), "old+");
  EXPECT_EQ(platform::OpenFile((dir / "file").string(), "wbx"), nullptr);
  f = platform::OpenFile((dir / "file").string(), "w");
  ASSERT_NE(f, nullptr);
  fputs("new", f);
  fclose(f);
  EXPECT_EQ(ReadFile(dir / "file"), "new");
  f = platform::OpenFile((dir / "created").string(), "wbx");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(Exists(dir / "created"));
}

// Replacing a name that is a symbolic link replaces the file it leads to,
// in that file's folder, and keeps its permission bits.
TEST_F(PlatformTest, ReplacementGoesThroughLinksAndKeepsPermissions) {
  fs::create_directory(dir / "elsewhere");
  WriteFile(dir / "elsewhere" / "real.db", "old");
  fs::permissions(dir / "elsewhere" / "real.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("elsewhere/real.db", dir / "hop");  // relative to the link's folder
  fs::create_symlink(dir / "hop", dir / "found.db");     // a chain of links
  fs::create_symlink(dir / "nowhere", dir / "dangling.db");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "pipe.db");
  fs::create_directory(dir / "folder.db");

  std::string target;
  ASSERT_TRUE(platform::ReplacementTarget((dir / "found.db").string(), target));
  EXPECT_TRUE(fs::equivalent(target, dir / "elsewhere" / "real.db"));
  EXPECT_EQ(fs::path(target).parent_path(), dir / "elsewhere");
  ASSERT_TRUE(platform::ReplacementTarget((dir / "plain.db").string(), target));
  EXPECT_EQ(target, (dir / "plain.db").string());
  ASSERT_TRUE(platform::ReplacementTarget((dir / "dangling.db").string(), target));
  EXPECT_EQ(target, (dir / "nowhere").string());
  EXPECT_FALSE(platform::ReplacementTarget((dir / "pipe.db").string(), target));
  EXPECT_FALSE(platform::ReplacementTarget((dir / "folder.db").string(), target));

  auto temporary = [](const std::string& path, const char* text) {
    FILE* f = platform::CreateOwnedFile(path, true);
    if (f) fputs(text, f);
    return f;
  };
  ASSERT_TRUE(platform::ReplacementTarget((dir / "found.db").string(), target));
  FILE* f = temporary(target + ".tmp", "new");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(platform::ReplaceFile(f, target + ".tmp", target));
  EXPECT_EQ(ReadFile(dir / "found.db"), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "found.db"));
  EXPECT_TRUE(fs::is_symlink(dir / "hop"));
  EXPECT_EQ(fs::status(dir / "elsewhere" / "real.db").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(Exists(target + ".tmp"));

  // A name that is no regular file is never replaced.
  for (const char* name : {"pipe", "folder.db"}) {
    f = temporary((dir / "x.tmp").string(), "x");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(platform::ReplaceFile(f, (dir / "x.tmp").string(), (dir / name).string())) << name;
    EXPECT_EQ(ReadFile(dir / "x.tmp"), "x");
    fs::remove(dir / "x.tmp");
  }
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));

  // A link given as the target itself (a list, whose link is not followed)
  // is replaced as a link; the file it leads to stays as it was.
  WriteFile(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "list.txt");
  f = temporary((dir / "list.tmp").string(), "list");
  ASSERT_TRUE(platform::ReplaceFile(f, (dir / "list.tmp").string(), (dir / "list.txt").string()));
  EXPECT_FALSE(fs::is_symlink(dir / "list.txt"));
  EXPECT_EQ(ReadFile(dir / "list.txt"), "list");
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");
}

// Output files of the start folder never write through a link: for writing
// and appending the link goes and a regular file takes its place, for
// reading the link is not opened; either way the caller is told.
TEST_F(PlatformTest, OpeningWithoutFollowingNeverTouchesWhatALinkLeadsTo) {
  WriteFile(dir / "victim", "keep\n");
  fs::create_directory(dir / "folder");
  for (const char* mode : {"w", "wb", "a", "a+", "r", "rb"}) {
    SCOPED_TRACE(mode);
    fs::create_symlink(dir / "victim", dir / "out");
    fs::create_symlink(dir / "folder", dir / "outdir");
    bool wasLink = false;
    for (const char* name : {"out", "outdir"}) {
      FILE* f = platform::OpenFileNoFollow((dir / name).string(), mode, wasLink);
      EXPECT_TRUE(wasLink) << name;
      EXPECT_EQ(f != nullptr, mode[0] != 'r') << name;
      if (f) {
        fputs("mine", f);
        fclose(f);
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(ReadFile(dir / name), "mine") << name;
      }
      fs::remove(dir / name);
    }
    EXPECT_EQ(ReadFile(dir / "victim"), "keep\n");
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
  }
  bool wasLink = true;
  FILE* f = platform::OpenFileNoFollow((dir / "victim").string(), "a", wasLink);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(wasLink);
  fclose(f);
}

// A temporary file a live process holds is never removed by another run's
// clean-up; once its owner has let go (a killed run), it is.
TEST_F(PlatformTest, TemporaryFilesAreRemovedOnlyWhenNoLiveRunOwnsThem) {
  const std::string path = (dir / ("x.txt." + platform::ProcessToken() + ".tmp")).string();
  FILE* f = platform::CreateOwnedFile(path, false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(platform::CreateOwnedFile(path, false), nullptr);  // exclusive
  EXPECT_FALSE(platform::RemoveUnownedFile(path));
  EXPECT_TRUE(Exists(path));
  fclose(f);
  EXPECT_TRUE(platform::RemoveUnownedFile(path));
  EXPECT_FALSE(Exists(path));

  // The name of another live process, even unlocked (the instant between
  // making the file and locking it), and a link, are left alone.
  const std::string other = (dir / ("x.txt." + std::to_string(getppid()) + ".tmp")).string();
  WriteFile(other, "");
  EXPECT_FALSE(platform::RemoveUnownedFile(other, getppid()));
  WriteFile(dir / "x.txt.999999999.tmp", "");  // no such process
  EXPECT_TRUE(platform::RemoveUnownedFile((dir / "x.txt.999999999.tmp").string(), 999999999));
  fs::create_symlink(dir / "victim", dir / "x.txt.1.tmp");
  WriteFile(dir / "victim", "keep");
  EXPECT_FALSE(platform::RemoveUnownedFile((dir / "x.txt.1.tmp").string()));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");

  std::vector<std::string> names;
  platform::ListNames(dir.string(), "x.txt.", ".tmp", names);
  std::vector<std::string> expected = {"x.txt." + std::to_string(getppid()) + ".tmp", "x.txt.1.tmp"};
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// The lock beside the record: one holder at a time, a second one waits and
// then reports it busy; the lock file goes with the holder.
TEST_F(PlatformTest, FileLockHasOneHolderAndGoesWithIt) {
  const std::string path = (dir / "rec.lock").string();
  platform::FileLock first, second;
  EXPECT_EQ(first.Take(path, 0), platform::FileLock::State::Held);
  EXPECT_EQ(second.Take(path, 60), platform::FileLock::State::Busy);
  first.Release();
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(second.Take(path, 0), platform::FileLock::State::Held);
  EXPECT_EQ(platform::FileLock().Take((dir / "none" / "rec.lock").string(), 0),
            platform::FileLock::State::Unavailable);
}

// The way back from a subfolder is the hold on the folder, wherever the walk
// went below; with no handle to be had, ".." is taken and checked.
TEST_F(PlatformTest, HeldFolderLeadsBack) {
  fs::create_directories(dir / "sub" / "deeper");
  std::string before;
  ASSERT_TRUE(platform::GetCurrentFolder(before));
  ASSERT_TRUE(platform::SetCurrentFolder(dir.string()));
  {
    platform::HeldFolder held;
    ASSERT_TRUE(platform::SetCurrentFolder("sub/deeper"));
    EXPECT_TRUE(held.Return());
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir));
  }
  // Out of descriptors: in a child, so that the limit stays there.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit limit = {32, 32};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    platform::HeldFolder held;
    if (!platform::SetCurrentFolder("sub") || !held.Return()) _exit(3);
    if (!fs::equivalent(fs::current_path(), dir)) _exit(4);
    if (!platform::SetCurrentFolder("sub/deeper") || held.Return()) _exit(5);  // ".." leads elsewhere
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(platform::SetCurrentFolder(before));
}

TEST_F(PlatformTest, MakeFolder) {
  auto p = (dir / "new").string();
  EXPECT_EQ(platform::MakeFolder(p), platform::FsError::None);
  EXPECT_EQ(platform::MakeFolder(p), platform::FsError::AlreadyExists);
  WriteFile(dir / "file", "x");
  EXPECT_EQ(platform::MakeFolder((dir / "file").string()), platform::FsError::AlreadyExists);
  EXPECT_EQ(platform::MakeFolder((dir / "no" / "deeper").string()), platform::FsError::Other);
}

TEST_F(PlatformTest, HomeFolderCanBeReplacedForTests) {
  std::string real = platform::HomeFolder();
  EXPECT_FALSE(real.empty());
  platform::SetHomeFolderForTesting(dir.string() + "/");
  EXPECT_EQ(platform::HomeFolder(), dir.string());
  EXPECT_EQ(platform::FixedMoveFolder(), dir.string() + "/temp/");
  platform::SetHomeFolderForTesting("");
  EXPECT_EQ(platform::HomeFolder(), real);
  platform::SetHomeFolderForTesting(dir.string());
  platform::ResetTestHooks();
  EXPECT_EQ(platform::HomeFolder(), real);
}

TEST_F(PlatformTest, CurrentFolderRoundTrip) {
  std::string before;
  ASSERT_TRUE(platform::GetCurrentFolder(before));
  ASSERT_TRUE(platform::SetCurrentFolder(dir.string()));
  std::string now;
  ASSERT_TRUE(platform::GetCurrentFolder(now));
  EXPECT_EQ(fs::canonical(now), fs::canonical(dir));
  EXPECT_FALSE(platform::SetCurrentFolder((dir / "missing").string()));
  ASSERT_TRUE(platform::SetCurrentFolder(before));
}

TEST_F(PlatformTest, ExecutablePathIsThisProgram) {
  std::string path;
  ASSERT_TRUE(platform::ExecutablePath(path));
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(PosixPlatform, OnlyOnPosix) {
  GTEST_SKIP() << "the POSIX platform layer: FIFOs, symbolic links, descriptors, access rights; "
                  "the Win32 layer has platform_win32_test.cpp";
}

#endif
