// The Win32 platform layer: listing order and snapshot, hidden folders, the
// move that never replaces, folder creation, the fallback folders.
#ifdef _WIN32
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef MoveFile

#include "support/test_support.h"

using namespace dorvtest;

namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetHomeFolderForTesting(""); }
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
  // Names that differ only in case are one name here: no ties.
  for (const char* n : {"b.pce", "A.pce", "C", "_x", "a", "Ab"}) WriteFile(dir / n, "x");
  EXPECT_EQ(Names(), (std::vector<std::string>{"_x", "a", "A.pce", "Ab", "b.pce", "C"}));
}

TEST_F(PlatformTest, ListingIsASnapshot) {
  WriteFile(dir / "one", "1");
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.string(), entries));
  WriteFile(dir / "two", "2");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "one");
}

// Windows: hidden is the attribute, not a leading dot; devices are never
// listed as files.
TEST_F(PlatformTest, KindsHiddenAndSizes) {
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / ".dotted");
  fs::create_directory(dir / "secret");
  ASSERT_TRUE(SetFileAttributesA((dir / "secret").string().c_str(), FILE_ATTRIBUTE_HIDDEN));
  WriteFile(dir / "file.pce", std::string(1234, 'x'));
  WriteFile(dir / "hidden.pce", std::string(12, 'x'));
  ASSERT_TRUE(SetFileAttributesA((dir / "hidden.pce").string().c_str(), FILE_ATTRIBUTE_HIDDEN));
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir.string(), entries));
  std::map<std::string, platform::FolderEntry> by;
  for (auto& e : entries) by[e.name] = e;
  ASSERT_EQ(by.size(), 5u);
  EXPECT_EQ(by["sub"].kind, platform::EntryKind::Folder);
  EXPECT_FALSE(by["sub"].hidden);
  EXPECT_EQ(by[".dotted"].kind, platform::EntryKind::Folder);
  EXPECT_FALSE(by[".dotted"].hidden);
  EXPECT_EQ(by["secret"].kind, platform::EntryKind::Folder);
  EXPECT_TRUE(by["secret"].hidden);
  EXPECT_EQ(by["file.pce"].kind, platform::EntryKind::File);
  EXPECT_EQ(by["file.pce"].size, 1234u);
  EXPECT_TRUE(by["hidden.pce"].hidden);
  EXPECT_EQ(by["hidden.pce"].size, 12u);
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
  EXPECT_EQ(platform::LastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(platform::NotFoundError(platform::LastError()));
}

// The system's own words, as a message of the tool's goes on after them:
// no full stop, no line end.
TEST_F(PlatformTest, ErrorTextIsTheSystemsSentenceWithoutItsEnd) {
  for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_FILE_NOT_FOUND}) {
    std::string text = platform::ErrorText(static_cast<int>(error));
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
  EXPECT_EQ(platform::ErrorText(platform::NotRegularFileError), "Not a regular file");
}

// A file held open by another without sharing cannot be read: the open says
// why, and a write that the handle refuses fails with its cause.
TEST_F(PlatformTest, FailuresOfOpeningAndAppendingKeepTheirCause) {
  const fs::path path = dir / "held.txt";
  HANDLE held = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  platform::InputFile in;
  EXPECT_FALSE(in.Open(path.string()));
  EXPECT_EQ(platform::LastError(), ERROR_SHARING_VIOLATION);
  platform::AppendFile out;
  bool wasLink = false;
  EXPECT_FALSE(out.Open(path.string(), wasLink));
  EXPECT_EQ(out.Error(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  ASSERT_TRUE(out.Open(path.string(), wasLink));
  EXPECT_TRUE(out.Append("a\nb\n", 4));
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(ReadBytes(path), "a\r\nb\r\n");  // text lines, as the C library writes them
}

// MoveFileExW without MOVEFILE_COPY_ALLOWED: a taken name and another
// drive (a folder of another file system, reached through drive Z:) are
// refused, never replaced or copied.
TEST_F(PlatformTest, MoveStepsNeverReplaceNorCopy) {
  WriteFile(dir / "a", "A");
  WriteFile(dir / "b", "B");
  auto p = [&](const char* n) { return (dir / n).string(); };
  EXPECT_EQ(platform::RenameNoReplace(p("a"), p("b")).error, platform::FsError::AlreadyExists);
  platform::FsResult missing = platform::RenameNoReplace(p("missing"), p("c"));
  EXPECT_EQ(missing.error, platform::FsError::Other);
  EXPECT_FALSE(platform::ErrorText(missing.code).empty());
  EXPECT_EQ(ReadFile(dir / "b"), "B");
  std::error_code ec;
  if (!fs::is_directory("Z:\\dev\\shm", ec)) GTEST_SKIP() << "no folder of another file system at Z:\\dev\\shm";
  TempFolder other("Z:\\dev\\shm");
  platform::FsResult across = platform::RenameNoReplace(p("a"), (other.path() / "a").string());
  if (across.ok()) GTEST_SKIP() << "Z:\\dev\\shm is on the same file system here";
  EXPECT_EQ(across.error, platform::FsError::OtherDevice);
  EXPECT_EQ(ReadFile(dir / "a"), "A");
  EXPECT_FALSE(Exists(other.path() / "a"));
}

// Root ignores access rights, so as root the move runs in a child that has
// given them up (the user "nobody").
TEST_F(PlatformTest, MoveIntoReadOnlyFolderIsAccessDenied) {
  GTEST_SKIP() << "folders carry no POSIX write rights on Windows; the read-only attribute does not refuse new files";
}

TEST_F(PlatformTest, MakeFolder) {
  auto p = (dir / "new").string();
  EXPECT_EQ(platform::MakeFolder(p), platform::FsError::None);
  EXPECT_EQ(platform::MakeFolder(p), platform::FsError::AlreadyExists);
  WriteFile(dir / "file", "x");
  EXPECT_EQ(platform::MakeFolder((dir / "file").string()), platform::FsError::AlreadyExists);
  EXPECT_EQ(platform::MakeFolder((dir / "no" / "deeper").string()), platform::FsError::Other);
}

// Windows: the fallback place is the user's profile folder (an ordinary
// user cannot write the root of drive C), and the fixed-folder move goes to
// h:\temp\ unless a test has replaced the home folder.
TEST_F(PlatformTest, HomeFolderCanBeReplacedForTests) {
  const std::string profile = getenv("USERPROFILE");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(platform::HomeFolder(), profile);
  EXPECT_EQ(platform::FixedMoveFolder(), "h:\\temp\\");
  EXPECT_EQ(platform::UserDataFolder(), std::string(getenv("APPDATA")));
  platform::SetHomeFolderForTesting(dir.string());
  EXPECT_EQ(platform::HomeFolder(), dir.string());
  EXPECT_EQ(platform::FixedMoveFolder(), dir.string() + "\\temp\\");
  platform::SetHomeFolderForTesting("");
  EXPECT_EQ(platform::HomeFolder(), profile);
}

// The fixed folder's drive may not exist; a folder is made at any depth.
TEST_F(PlatformTest, MissingDrivesAndFoldersAtEveryLevel) {
  EXPECT_FALSE(platform::DriveMissing("C:\\temp\\"));
  EXPECT_FALSE(platform::DriveMissing("relative\\temp\\"));
  // Wine has drives C: and Z: here; a letter near the end of the alphabet is free.
  EXPECT_TRUE(platform::DriveMissing("q:\\temp\\"));
  const std::string deep = (dir / "a" / "b" / "c").string() + "\\";
  EXPECT_EQ(platform::MakeFolders(deep), platform::FsError::None);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_EQ(platform::MakeFolders(deep), platform::FsError::None);
  WriteFile(dir / "file", "x");
  EXPECT_NE(platform::MakeFolders((dir / "file" / "below").string()), platform::FsError::None);
  EXPECT_TRUE(platform::FolderWritable(dir.string()));
  EXPECT_FALSE(platform::FolderWritable((dir / "nowhere").string()));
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
  EXPECT_EQ(fs::path(path).filename(), "platform_tests.exe");
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  EXPECT_TRUE(Exists(path));
}

}  // namespace

#endif
