// The Win32 platform layer: listing order and snapshot, hidden folders, the
// move that never replaces, folder creation, the fallback folders; names
// outside the ANSI code page, text that is not UTF-8 and paths past MAX_PATH.
#ifdef _WIN32
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// This program runs without the manifest, in the system's ANSI code page
// (1252 under Wine), which holds none of the Japanese names: each call of
// the layer must take and give them through the wide calls.
const std::string Racing = "\xe3\x83\xac\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xb3\xe3\x82\xb0\xe9\xad\x82";  // レーシング魂
const std::string Small = "\xe3\x81\x81";                                                                // ぁ (0x81: no 1252 character)
const std::string Cafe = "Caf\xc3\xa9 \xc3\x9c";                                                         // Café Ü
const std::string Pad = "\xf0\x9f\x8e\xae";                                                              // 🎮, a surrogate pair

TEST_F(PlatformTest, NamesOutsideTheCodePageGoThroughEveryCall) {
  EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8)) << "runs without the manifest, so the ANSI calls could not do this";
  auto p = [&](const std::string& name) { return dir.string() + "\\" + name; };
  for (const std::string& name : {Racing + Small, Cafe, Pad}) {
    SCOPED_TRACE(U8Name(U8(name)));
    const std::string file = name + ".pce";
    FILE* out = platform::OpenFile(p(file), "wb");
    ASSERT_NE(out, nullptr);
    fputs("image", out);
    fclose(out);
    EXPECT_EQ(ReadFile(dir / U8(file)), "image");  // under its own name on the disk
    EXPECT_EQ(Names(), std::vector<std::string>{file});
    std::vector<std::string> listed;
    platform::ListNames(dir.string(), name, ".pce", listed);
    EXPECT_EQ(listed, std::vector<std::string>{file});

    platform::InputFile in;
    ASSERT_TRUE(in.Open(p(file)));
    char got[5] = {};
    EXPECT_EQ(in.ReadAt(0, got, 5), 5u);
    in.Close();
    uint64_t size = 0;
    bool folder = true;
    EXPECT_TRUE(platform::EntrySize(p(file), size, folder));
    EXPECT_EQ(size, 5u);
    platform::FileIdentity identity;
    EXPECT_TRUE(platform::IdentifyPath(p(file), identity));
    gzFile_s* gz = platform::OpenGzFile(p(file));
    EXPECT_NE(gz, nullptr);
    if (gz) gzclose(gz);

    EXPECT_EQ(platform::MakeFolder(p(name)), platform::FsError::None);
    EXPECT_TRUE(fs::is_directory(dir / U8(name)));
    EXPECT_TRUE(platform::RenameNoReplace(p(file), p(name + "\\" + file)).ok());
    EXPECT_EQ(ReadFile(dir / U8(name) / U8(file)), "image");
    bool wasLink = true;
    FILE* log = platform::OpenFileNoFollow(p(name + "\\" + name + ".txt"), "a", wasLink);
    ASSERT_NE(log, nullptr);
    fclose(log);
    FILE* owned = platform::CreateOwnedFile(p(name + "\\" + name + ".tmp"), true);
    ASSERT_NE(owned, nullptr);
    fclose(owned);
    EXPECT_TRUE(platform::RemoveUnownedFile(p(name + "\\" + name + ".tmp")));

    std::string before, now;
    ASSERT_TRUE(platform::GetCurrentFolder(before));
    ASSERT_TRUE(platform::SetCurrentFolder(p(name)));
    EXPECT_TRUE(platform::GetCurrentFolder(now));
    EXPECT_EQ(fs::canonical(U8(now)), fs::canonical(dir / U8(name)));
    EXPECT_EQ(ReadFile(fs::current_path() / U8(file)), "image");
    ASSERT_TRUE(platform::SetCurrentFolder(before));
    fs::remove_all(dir / U8(name));
  }
  ASSERT_TRUE(SetEnvironmentVariableW(L"DORV_TEST_NAME", (U8(Racing)).wstring().c_str()));
  EXPECT_EQ(platform::EnvironmentValue("DORV_TEST_NAME"), Racing);
  SetEnvironmentVariableW(L"DORV_TEST_NAME", nullptr);
}

// A name that is not UTF-8 is an error in every call, never a U+FFFD that
// names another file; nor does a wildcard match one.
TEST_F(PlatformTest, TextThatIsNotUtf8IsRefusedNotReplaced) {
  const std::string other = "bad\xef\xbf\xbd.pce";  // bad�.pce
  WriteFile(dir / U8(other), "other");
  const std::vector<std::string> before = Names();
  for (const std::string& bad : std::vector<std::string>{"bad\xff.pce", "bad\xc3.pce", "bad\xc0\xaf.pce", "bad\xed\xa0\x80.pce", "bad?.pce",
                                "bad*.pce", std::string("bad\0.pce", 8)}) {
    const std::string path = dir.string() + "\\" + bad;
    SCOPED_TRACE(path);
    EXPECT_EQ(platform::OpenFile(path, "rb"), nullptr);
    EXPECT_EQ(platform::OpenFile(path, "wb"), nullptr);
    EXPECT_EQ(platform::OpenFile(path, "wbx"), nullptr);
    EXPECT_FALSE(platform::OpenFailureReason(path).empty());
    platform::InputFile in;
    EXPECT_FALSE(in.Open(path));
    bool wasLink = false;
    EXPECT_EQ(platform::OpenFileNoFollow(path, "a", wasLink), nullptr);
    EXPECT_EQ(platform::CreateOwnedFile(path, true), nullptr);
    EXPECT_FALSE(platform::RemoveUnownedFile(path));
    uint64_t size = 0;
    bool folder = false;
    EXPECT_FALSE(platform::EntrySize(path, size, folder));
    platform::FileIdentity identity;
    EXPECT_FALSE(platform::IdentifyPath(path, identity));
    EXPECT_NE(platform::MakeFolder(path), platform::FsError::None);
    EXPECT_FALSE(platform::RenameNoReplace(dir.string() + "\\" + other, path).ok());
    EXPECT_FALSE(platform::SetCurrentFolder(path));
  }
  EXPECT_EQ(platform::OpenFailureReason(dir.string() + "\\bad\xff.pce"), strerror(EILSEQ));
  EXPECT_EQ(Names(), before);
  EXPECT_EQ(ReadFile(dir / U8(other)), "other");
}

// A character the system cannot give in UTF-8 (an unpaired surrogate, or
// U+FFFD, which Wine gives for bytes of a Linux name that are not UTF-8)
// is listed as '?': the name shows, but never opens, nor opens another.
TEST_F(PlatformTest, ANameWithACharacterLostIsListedButNeverOpened) {
  const std::wstring folder = dir.wstring();
  HANDLE h = CreateFileW((folder + L"\\lost\xFFFD.pce").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  WriteFile(dir / "lostA.pce", "another");  // what "lost?.pce" would match as a pattern
  std::vector<std::string> expected = {"lost?.pce", "lostA.pce"};
  // Windows keeps an unpaired surrogate in a name; Wine cannot make one.
  h = CreateFileW((folder + L"\\half\xD800.pce").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    expected.insert(expected.begin(), "half?.pce");
  }
  EXPECT_EQ(Names(), expected);
  for (const std::string& name : expected) {
    if (name == "lostA.pce") continue;
    EXPECT_EQ(platform::OpenFile((dir / name).string(), "rb"), nullptr) << name;
    platform::InputFile in;
    EXPECT_FALSE(in.Open((dir / name).string(), true)) << name;
  }
  std::vector<std::string> listed;
  platform::ListNames(dir.string(), "lost", ".pce", listed);
  EXPECT_EQ(listed, std::vector<std::string>{"lostA.pce"});
}

// The journals of a record are found by its name, which a DAT's name
// outside ASCII makes (the letter case of ASCII aside, as the file system
// compares names).
TEST_F(PlatformTest, ListNamesMatchesAPrefixOutsideAscii) {
  const std::string record = "DorvPCE-" + Racing + " " + Small + ".db";
  for (const std::string& name :
       {record, record + ".12.jnl", "DORVPCE-" + Racing + " " + Small + ".DB.7.JNL", record + ".3.tmp",
        "DorvPCE-" + Racing + " \xe3\x82\xa1.db.4.jnl" /* ァ, not ぁ */, "x" + record + ".5.jnl"})
    WriteFile(dir / U8(name), "j");
  std::vector<std::string> names;
  platform::ListNames(dir.string(), record + ".", ".jnl", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DORVPCE-" + Racing + " " + Small + ".DB.7.JNL", record + ".12.jnl"}));
}

// Past MAX_PATH (260 characters), within what Wine's names take (Linux's
// 4,096 bytes): every call, "." and ".." and "/" in such a path, and a
// current folder longer than the system's can be.
TEST_F(PlatformTest, PathsPastMaxPath) {
  const std::string level(120, 'p');
  std::string deep = dir.string();
  for (int i = 0; i < 4; ++i) deep += "\\" + level;
  ASSERT_GT(deep.size(), 480u);
  EXPECT_EQ(platform::MakeFolders(deep + "\\"), platform::FsError::None);
  EXPECT_EQ(platform::MakeFolder(deep + "\\" + Racing), platform::FsError::None);
  const std::string file = deep + "\\" + Racing + "\\x.pce";
  FILE* out = platform::OpenFile(file, "wbx");
  ASSERT_NE(out, nullptr);
  fputs("image", out);
  fclose(out);
  uint64_t size = 0;
  bool folder = true;
  EXPECT_TRUE(platform::EntrySize(file, size, folder));
  EXPECT_EQ(size, 5u);
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(deep + "\\" + Racing, entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "x.pce");
  EXPECT_TRUE(platform::RenameNoReplace(file, deep + "/" + Racing + "/./y.pce").ok());
  platform::InputFile in;
  EXPECT_TRUE(in.Open(deep + "\\" + Racing + "\\..\\" + Racing + "\\y.pce"));
  in.Close();
  EXPECT_TRUE(platform::RenameNoReplace(deep + "\\" + Racing + "\\y.pce", deep + "\\" + level + "\\..\\" + Racing + "\\Y.PCE")
                  .ok());  // the same name, in another letter case

  // The walk's way: into the long folder, relative names from there, back up.
  std::string start, now;
  ASSERT_TRUE(platform::GetCurrentFolder(start));
  ASSERT_TRUE(platform::SetCurrentFolder(deep));
  ASSERT_TRUE(platform::GetCurrentFolder(now));
  EXPECT_EQ(now, deep);
  {
    platform::HeldFolder held;
    ASSERT_TRUE(platform::SetCurrentFolder("." + std::string("\\") + Racing));
    ASSERT_TRUE(platform::GetCurrentFolder(now));
    EXPECT_EQ(now, deep + "\\" + Racing);
    entries.clear();
    ASSERT_TRUE(platform::ListFolder(".", entries));
    ASSERT_EQ(entries.size(), 1u);
    FILE* again = platform::OpenFile(entries[0].name, "rb");
    ASSERT_NE(again, nullptr);
    fclose(again);
    std::vector<std::string> names;
    platform::ListNames(".", "y", ".pce", names);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_TRUE(held.Return());
  }
  ASSERT_TRUE(platform::GetCurrentFolder(now));
  EXPECT_EQ(now, deep);
  ASSERT_TRUE(platform::SetCurrentFolder(".."));
  ASSERT_TRUE(platform::GetCurrentFolder(now));
  EXPECT_EQ(now, deep.substr(0, deep.size() - level.size() - 1));
  // A short folder is the system's own current folder again.
  ASSERT_TRUE(platform::SetCurrentFolder(dir.string()));
  EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(dir));
  ASSERT_TRUE(platform::SetCurrentFolder(start));
  RemoveLongTree(dir / level);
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
