// Messages, output file placement and the small text and buffer helpers.
#include "run/messages.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "run/run_state.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// dir/start is the start folder, dir/prog the program's, dir/home the home folder.
class MessagesTest : public ::testing::Test {
 protected:
  ScratchRun run;
  const fs::path dir = run.root;
};

TEST_F(MessagesTest, OutputFilesArePlacedByName) {
  struct Case {
    const char* name;
    const char* expected;  // relative to dir
  } cases[] = {
      {"PCEScan", "start/PCEScan.txt"},
      {"PCEScan.txt", "start/PCEScan.txt"},
      {"Dorv_ZIP", "start/Dorv_ZIP.txt"},
      {"DorvPCE.db", "prog/DorvPCE.db"},
      {"x.db.tmp", "prog/x.db.tmp"},
  };
  for (const auto& c : cases) {
    FILE* f = OpenOutputFile(c.name, "w");
    ASSERT_NE(f, nullptr) << c.name;
    fclose(f);
    EXPECT_TRUE(Exists(dir / c.expected)) << c.name;
    fs::remove(dir / c.expected);
  }
}

TEST_F(MessagesTest, RootStartFolderGetsOneSeparator) {
#ifdef _WIN32
  StartFolder = "C:\\";
  EXPECT_EQ(OutputFilePath("PCEScan"), "C:\\PCEScan.txt");
#else
  StartFolder = "/";
  EXPECT_EQ(OutputFilePath("PCEScan"), "/PCEScan.txt");
#endif
}

TEST_F(MessagesTest, FallsBackToTheHomeFolderWithANotice) {
  fs::create_directory(dir / "start" / "PCEScan.txt");  // cannot be opened as a file
  testing::internal::CaptureStdout();
  FILE* f = OpenOutputFile("PCEScan", "a");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(out, "Using default log: " + (dir / "home" / "PCEScan.txt").string() + "\n");
  EXPECT_TRUE(Exists(dir / "home" / "PCEScan.txt"));

  // A folder never opens as a file, for reading either.
  fs::create_directory(dir / "start" / "PCEHave.txt");
  WriteFile(dir / "home" / "PCEHave.txt", "x");
  testing::internal::CaptureStdout();
  f = OpenOutputFile("PCEHave", "r");
  out = testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(out, "Using default log: " + (dir / "home" / "PCEHave.txt").string() + "\n");

  // The found-set file has no fallback, and neither does a missing home.
  // A file to be written that no place takes is named once, and the run
  // has failed in part; one read back is not.
  fs::remove_all(dir / "prog");
  EXPECT_EQ(OpenOutputFile("DorvPCE.db", "rb"), nullptr);
  EXPECT_FALSE(RunFailedInPart());
  platform::SetHomeFolderForTesting((dir / "nohome").string());
  testing::internal::CaptureStdout();
  EXPECT_EQ(OpenOutputFile("PCEScan", "a"), nullptr);
  EXPECT_EQ(OpenOutputFile("PCEScan", "a"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot write " + (dir / "start" / "PCEScan.txt").string() + ": " + FolderAsFileReason() + "\n");
  EXPECT_TRUE(RunFailedInPart());
}

// A start folder that could not be read (empty) or is the root folder is no
// place for output files: they go to the home folder, never to the root.
TEST_F(MessagesTest, NoOutputFileGoesToTheRootFolder) {
  for (const char* start : {"", "/"}) {
    StartFolder = start;
    testing::internal::CaptureStdout();
    FILE* f = OpenOutputFile("PCEScan", "a");
    ReplacedOutputFile list;
    bool opened = list.Open("PCEMiss", false);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(f, nullptr) << start;
    fclose(f);
    ASSERT_TRUE(opened) << start;
    list.Write("x");
    EXPECT_TRUE(list.Finish());
    EXPECT_EQ(out, "Using default log: " + (dir / "home" / "PCEScan.txt").string() + "\n" +
                       "Using default log: " + (dir / "home" / "PCEMiss.txt").string() + "\n");
    EXPECT_EQ(ReadFile(dir / "home" / "PCEMiss.txt"), "x");
    fs::remove(dir / "home" / "PCEScan.txt");
  }
  platform::SetHomeFolderForTesting("/");
  ReplacedOutputFile list;
  EXPECT_EQ(OpenOutputFile("PCEScan", "a"), nullptr);
  EXPECT_FALSE(list.Open("PCEMiss", false));
}

TEST_F(MessagesTest, LogGoesToTheFileBeforeTheConsoleAndQuietSilencesOnlyTheConsole) {
  RunOptions.logMessages = 1;
  testing::internal::CaptureStdout();
  LogMessage("one %d\n", 1);
  RunOptions.quiet = 1;
  LogMessage("%s\n", "two %s");
  std::string out = testing::internal::GetCapturedStdout();
  CloseCachedOutputFiles();
  EXPECT_EQ(out, "one 1\n");
  EXPECT_EQ(ReadFile(dir / "start" / "PCEMsgs.txt"), "one 1\ntwo %s\n");
}

TEST_F(MessagesTest, MessageLogFallbackNoticeReachesOnlyTheConsole) {
  fs::create_directory(dir / "start" / "PCEMsgs.txt");
  RunOptions.logMessages = 1;
  testing::internal::CaptureStdout();
  LogMessage("hello\n");
  LogMessage("again\n");
  std::string out = testing::internal::GetCapturedStdout();
  CloseCachedOutputFiles();
  std::string home = (dir / "home" / "PCEMsgs.txt").string();
  EXPECT_EQ(out, "Using default log: " + home + "\nhello\nagain\n");
  EXPECT_EQ(ReadFile(home), "hello\nagain\n");
}

// Rows go to the end of the file whoever else appends meanwhile, and a last
// line that a killed run cut short is ended, in the same write as the row.
TEST_F(MessagesTest, AppendedRowsGoToTheEndAndATornLastLineIsEndedFirst) {
  WriteFile(dir / "start" / "PCELog.txt", "cut sho");
  AppendedOutput one, two;
  ASSERT_TRUE(one.Open("PCELog"));
  ASSERT_TRUE(two.Open("PCELog"));
  one.Append("one 1\n");
  two.Append(std::string("two 1\n"));
  one.Append("one 2\n", 6);
  one.Close();
  two.Close();
  EXPECT_EQ(ReadFile(dir / "start" / "PCELog.txt"), "cut sho\none 1\ntwo 1\none 2\n");
  EXPECT_FALSE(RunFailedInPart());
}

TEST_F(MessagesTest, LongMessagesAreNotCut) {
  std::string name(5000, 'n');
  testing::internal::CaptureStdout();
  LogMessage("Cannot open %s\n", name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open " + name + "\n");
}

TEST(TextHelpers, FileExtensionAndLowerCopy) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {{"Game (J).pce", ".pce"}, {"a.b.zip", ".zip"}, {"README", ""},
               {".pce", ""},             {"x.", "."},         {"", ""}};
  for (const auto& c : cases) EXPECT_STREQ(FileExtension(c.name), c.ext) << c.name;
  EXPECT_STREQ(LowerCopy(".ZiP"), ".zip");
  EXPECT_STREQ(LowerCopy(".VeryLongExtensionOfThirtyChars"), ".verylongextensionofthirtychars");
}

TEST(ImageBufferTest, GrowsOnlyWhenNeededAndKeepsSlack) {
  ReleaseImageBuffer();
  ASSERT_TRUE(GrowImageBuffer(100000));
  unsigned char* first = ImageBuffer.data.get();
  EXPECT_EQ(ImageBuffer.capacity, 100000u);
  first[100000 + ImageBufferSlack - 1] = 1;  // slack is usable
  ASSERT_TRUE(GrowImageBuffer(99999));
  EXPECT_EQ(ImageBuffer.data.get(), first);
  ASSERT_TRUE(GrowImageBuffer(100000));  // equal capacity reallocates
  EXPECT_EQ(ImageBuffer.capacity, 100000u);
  ASSERT_TRUE(GrowImageBuffer(200000));
  EXPECT_EQ(ImageBuffer.capacity, 200000u);
  ReleaseImageBuffer();
  EXPECT_EQ(ImageBuffer.capacity, 0u);
}

}  // namespace
