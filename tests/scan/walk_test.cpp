// The extension test, the noscan markers and the way back of the walk.
#include "scan/walk.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "archive/libarchive_reader.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"
#include "support/test_support.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef MoveFile
#undef ReplaceFile
#endif

using namespace dorvtest;

namespace {

TEST(ExtensionInList, MatchesNameEndingsCaseInsensitively) {
  const struct {
    const char* list;
    const char* name;
    bool expected;
  } cases[] = {
      {".pce.sgx.tgx.csc", "Game.PCE", true},
      {".pce.sgx.tgx.csc", "game.csc", true},
      {".pce.sgx.tgx.csc", "game.pce.bak", false},
      {".pce.sgx.tgx.csc", "gamepce", false},
      {".pce", "pce", false},  // shorter than the element
      {".pce", ".pce", true},
      {".zip", "foozip", false},
      {".zip", "x.ZIP", true},
      {".rar", "x.Rar", true},
      {".zip", "x.zip.pce", false},
      {".gz", "x.tar.gz", true},
      {".1.078", "game.1", true},
      {".1.078", "SFGAMEA.078", true},
      {".1.078", "game.11", false},
      {".1.078", "game.0781", false},
      {".pce.", "readme.txt", true},  // a lone "." takes every name
      {".", "", true},
      {".pce", "", false},
      {"", "game.pce", false},
      {".PCE", "game.pce", true},
      {".p\xc9", "x.P\xc9", true},  // bytes above 0x7F are safe to compare
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtensionInList(c.list, c.name), c.expected) << "list \"" << c.list << "\", name \"" << c.name << "\"";
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GrowImageBuffer(InitialImageCapacity));
    ASSERT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
  }
  std::string Walk() {
    testing::internal::CaptureStdout();
    WalkFolder(".");
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  std::string CurrentFolder() {
    std::string now;
    EXPECT_TRUE(platform::GetCurrentFolder(now));
    return now;
  }

  ScratchRun run;
  const fs::path dir = run.start;
};

TEST_F(WalkTest, NoScanMarkersAreFilesOfEitherName) {
  EXPECT_FALSE(NoScanMarkerPresent());
  WriteFile(dir / "_noscan.dorv", std::string());
#ifdef _WIN32
  EXPECT_TRUE(NoScanMarkerPresent());  // names are one in any letter case
  fs::remove(dir / "_noscan.dorv");
#else
  EXPECT_FALSE(NoScanMarkerPresent());  // names are exact on this system
#endif
  WriteFile(dir / "_noscan.Dorv", std::string());
  EXPECT_TRUE(NoScanMarkerPresent());
  fs::remove(dir / "_noscan.Dorv");
  WriteFile(dir / "_noscan.DorvPCE", std::string());
  EXPECT_TRUE(NoScanMarkerPresent());
}

// Levels of 200-character names. POSIX: 24, so that the absolute path
// passes 4,096 characters and the way back cannot be an absolute path.
// Windows: 6, past MAX_PATH, so that the current folder is one the system
// cannot hold, and within what Wine takes (4,096 bytes of a Linux path).
TEST_F(WalkTest, ComesBackFromATreeDeeperThanThePathLimit) {
#ifdef _WIN32
  const int levels = 6;
#else
  const int levels = 24;
#endif
  RunOptions.scanMode = 1;
  RunOptions.scanRecurse = 1;
  const std::string level(200, 'd');
  // Every level holds an image named after its depth, found after the
  // walk has come back from the level below.
  Bytes image = MakeImage(12000, 3);
  // Each Scanning line names its folder from the start folder.
  std::string expected, listing, path = ".";
  for (int i = 0; i <= levels; ++i) {
    FILE* file = platform::OpenFile("z" + std::to_string(i) + ".pce", "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(image.data(), 1, image.size(), file), image.size());
    fclose(file);
    if (i < levels) {
      ASSERT_EQ(platform::MakeFolder(level), platform::FsError::None);
      ASSERT_TRUE(platform::SetCurrentFolder(level));
      path += "/" + level;
      expected += Native("Scanning " + path + "/*.pce.sgx.tgx.csc\n");
    }
  }
  for (int i = levels; i >= 0; --i) listing += ListingLine(image, "z" + std::to_string(i));
  ASSERT_TRUE(platform::SetCurrentFolder(dir.string()));

  EXPECT_EQ(Walk(), expected);
  EXPECT_EQ(CurrentFolder(), dir.string());
  EXPECT_EQ(run.Listing(), listing);
#ifdef _WIN32
  RemoveLongTree(dir / level);
#else
  // Remove the tree level by level (its paths are too long for one call).
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (int depth = levels; depth > 0; --depth) {
    for (int i = 0; i < depth - 1; ++i) ASSERT_EQ(chdir(level.c_str()), 0);
    fs::remove_all(level);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
#endif
}

// Thousands of levels, past the path limit: the walk comes back through its
// hold on each folder, and where descriptors run out (a low limit, in a
// child) by a checked "..".
TEST_F(WalkTest, ComesBackFromThousandsOfLevelsWithOrWithoutDescriptors) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses a current folder longer than MAX_PATH (260 characters), and has no descriptor limit to lower";
#else
  RunOptions.scanMode = 1;
  RunOptions.scanRecurse = 1;
  RunOptions.quiet = 1;
  const int depth = 2500;  // "d/" each: 5,000 characters below the start folder
  Bytes top = MakeImage(12000, 1), bottom = MakeImage(12000, 2);
  WriteFile(dir / "z.pce", top);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdir("d", 0777), 0);
    ASSERT_EQ(chdir("d"), 0);
  }
  WriteFile("bottom.pce", bottom);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  for (rlim_t limit : {rlim_t{0}, rlim_t{64}}) {
    SCOPED_TRACE(limit);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit few = {limit, limit};
      if (limit && setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
      WalkFolder(".");
      CloseCachedOutputFiles();
      struct stat here, start;
      if (stat(".", &here) != 0 || stat(dir.c_str(), &start) != 0) _exit(3);
      _exit(here.st_ino == start.st_ino && here.st_dev == start.st_dev ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(dir / "PCEScan.txt"), ListingLine(bottom, "bottom") + ListingLine(top, "z"));
    fs::remove(dir / "PCEScan.txt");
  }
  // Remove the tree from the bottom up (its paths are too long for one call).
  for (int i = 0; i < depth; ++i) ASSERT_EQ(chdir("d"), 0);
  ASSERT_EQ(unlink("bottom.pce"), 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir("d"), 0);
  }
  ASSERT_EQ(chdir(dir.c_str()), 0);
#endif
}

TEST_F(WalkTest, FolderLinksAreNeverEnteredAndTheWalkReturnsHome) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX symbolic links to folders; on Windows a reparse point is never entered";
#endif
  RunOptions.scanMode = 1;
  RunOptions.scanRecurse = 1;
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink("..", dir / "sub" / "up");
  fs::create_directory_symlink(dir / "sub", dir / "again");
  WriteFile(dir / "sub" / "in.pce", MakeImage(12000, 1));
  EXPECT_EQ(Walk(), Native("Scanning ./sub/*.pce.sgx.tgx.csc\n"));
  EXPECT_EQ(CurrentFolder(), dir.string());
  std::string listing = run.Listing();
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1) << listing;
}

TEST_F(WalkTest, TheSecondWalkHandsOnOnlyParkedFiles) {
  RunOptions.scanMode = 1;
  secondPass = 1;
  Bytes parked = MakeImage(12000, 1);
  WriteFile(dir / "{Dorv}Parked.pce", parked);
  WriteFile(dir / "other.pce", MakeImage(12000, 2));
  WriteFile(dir / "junk.pce", MakeNonImage(12000));
  EXPECT_EQ(Walk(), "");
  secondPass = 0;
  EXPECT_EQ(run.Listing(), ListingLine(parked, "{Dorv}Parked"));
}

TEST_F(WalkTest, DispatchSendsRarFilesToTheirReaderAndStartsEachFileAsAPlainOne) {
  RunOptions.scanMode = 1;
  ExtensionList = ".";  // every plain file is read
  testing::internal::CaptureStdout();
  DispatchFile("missing.RAR");  // the RAR reader's own open says why
  // A split image after an archive's content is joined again.
  WriteFile(dir / "game.1", MakeImage(12288, 1));
  WriteFile(dir / "game.2", MakeNonImage(1024, 2));
  imageFromArchive = 1;
  DispatchFile("game.1");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot open missing.RAR: " + MissingFileReason() + "\nScanning Multipart file game.2\nlen: 1024\n");
  EXPECT_EQ(imageFromArchive, 0);
}

// A listed file that became a pipe before it was read (the walk passes over
// pipes it lists) is a file that cannot be opened, for every reader.
TEST_F(WalkTest, AFileThatBecameAPipeAfterTheListingIsNotOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a FIFO, which Windows folders do not hold";
#else
  RunOptions.scanMode = 1;
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"x.pce", "Cannot open x.pce: Not a regular file\n"},
      {"x.zip", "Error in zipfile x.zip\nYour filesystem seems to be corrupt, please check it\nx.zip is not a ZIP file\n"},
      {"x.gz", "Cannot open x.gz: Not a regular file\n"},
      {"x.rar", "Cannot open x.rar: Not a regular file\n"},
      {"x.7z", "Cannot open x.7z: Not a regular file\n"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "x.7z" && !LibarchiveBuiltIn()) continue;  // then a plain file of no image kind
    ASSERT_EQ(mkfifo((dir / c.name).c_str(), 0600), 0);
    testing::internal::CaptureStdout();
    DispatchFile(c.name);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.name;
  }
  EXPECT_EQ(run.ZipLog(), "Error in zipfile x.zip: Opening for reading\n");
#endif
}

// A file another program holds without sharing cannot be read: each reader
// says why, and the run has left part of its work undone.
TEST_F(WalkTest, AFileHeldByAnotherProgramSaysWhyItCannotBeOpened) {
#ifndef _WIN32
  GTEST_SKIP() << "needs a file opened without sharing, which POSIX does not refuse";
#else
  RunOptions.scanMode = 1;
  for (const char* name : {"held.pce", "held.gz", "held.rar"}) {
    WriteFile(dir / name, MakeImage(12000, 1));
    HANDLE held = CreateFileA((dir / name).string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    testing::internal::CaptureStdout();
    DispatchFile(name);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("Cannot open ") + name + ": " + platform::ErrorText(ERROR_SHARING_VIOLATION) + "\n");
    CloseHandle(held);
  }
  EXPECT_TRUE(RunFailedInPart());
#endif
}

TEST_F(WalkTest, FilesOutsideTheWindowAreOpenedButNeitherReadNorMadeRoomFor) {
  const unsigned char* storage = ImageBuffer.data.get();
  WriteFile(dir / "big.pce", std::string());
  fs::resize_file(dir / "big.pce", 5000000);  // larger than the buffer
  WriteFile(dir / "huge.pce", std::string());
  fs::resize_file(dir / "huge.pce", (uint64_t{1} << 32) + 12000);
  testing::internal::CaptureStdout();
  ScanPlainFile("big.pce");
  ScanPlainFile("huge.pce");
  ScanPlainFile("gone.pce");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unrecognized image size in big.pce\nUnrecognized image size in huge.pce\nCannot open gone.pce: " +
                MissingFileReason() + "\n");
  EXPECT_EQ(ImageBuffer.capacity, InitialImageCapacity);
  EXPECT_EQ(ImageBuffer.data.get(), storage);
}

}  // namespace
