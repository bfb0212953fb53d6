// The platform layer: listing order and snapshot, hidden and linked folders,
// the move that never replaces, folder creation, the home folder hook.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
}

TEST_F(PlatformTest, MoveNeverReplacesAndMapsErrors) {
  WriteFile(dir / "a", "A");
  WriteFile(dir / "b", "B");
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "full");
  WriteFile(dir / "full" / "x", "x");
  auto p = [&](const char* n) { return (dir / n).string(); };

  EXPECT_EQ(platform::MoveFile(p("a"), p("b")), platform::FsError::AlreadyExists);
  EXPECT_EQ(platform::MoveFile(p("a"), p("folder")), platform::FsError::AlreadyExists);
  EXPECT_EQ(platform::MoveFile(p("folder"), p("full")), platform::FsError::AlreadyExists);
  EXPECT_EQ(platform::MoveFile(p("a"), p("nofolder/a")), platform::FsError::Other);
  EXPECT_EQ(platform::MoveFile(p("missing"), p("c")), platform::FsError::Other);
  EXPECT_EQ(ReadFile(dir / "a"), "A");
  EXPECT_EQ(ReadFile(dir / "b"), "B");

  EXPECT_EQ(platform::MoveFile(p("a"), p("a")), platform::FsError::None);
  EXPECT_EQ(platform::MoveFile(p("a"), (dir / "." / "folder" / ".." / "a").string()), platform::FsError::None);
  EXPECT_EQ(ReadFile(dir / "a"), "A");
  fs::create_hard_link(dir / "a", dir / "alink");  // another name of the same file is taken
  EXPECT_EQ(platform::MoveFile(p("a"), p("alink")), platform::FsError::AlreadyExists);
  fs::remove(dir / "alink");
  EXPECT_EQ(platform::MoveFile(p("a"), p("folder/a2")), platform::FsError::None);
  EXPECT_FALSE(Exists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "folder" / "a2"), "A");
}

// Root ignores access rights, so as root the move runs in a child that has
// given them up (the user "nobody").
TEST_F(PlatformTest, MoveIntoReadOnlyFolderIsAccessDenied) {
  WriteFile(dir / "a", "A");
  fs::create_directory(dir / "ro");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_all);
  fs::permissions(dir / "a", fs::perms::owner_all | fs::perms::others_all);
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  auto move = [&] { return platform::MoveFile((dir / "a").string(), (dir / "ro" / "a").string()); };
  if (geteuid() != 0) {
    EXPECT_EQ(move(), platform::FsError::AccessDenied);
  } else {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(setuid(65534) == 0 && move() == platform::FsError::AccessDenied ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ReadFile(dir / "a"), "A");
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
