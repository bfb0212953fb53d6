// Identification of an image in ImageBuffer: size window, header fallback,
// split images by mode, and the scan listing line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "scan/format_checks.h"
#include "scan/walk.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// Fixture that feeds images to IdentifyImage straight from memory. Each test loads ImageBuffer
// through Identify, checks the console text it returns, and then checks the listing that builds up
// in the run's folder. SetUp allocates both buffers first because Identify copies into ImageBuffer
// without checking that it exists.
class IdentifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunOptions.scanMode = 1;
    platform::SetHomeFolderForTesting((run.root / "nohome").string());  // no fallback for the listing
    ASSERT_TRUE(GrowImageBuffer(InitialImageCapacity));
    ASSERT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
  }

  // Identifies `image` under `name` as a reader would, and returns what was
  // printed.
  std::string Identify(const Bytes& image, const std::string& name, uint64_t size = UINT64_MAX) {
    // The copy is capped at the buffer's capacity, while the size passed on is independent of it.
    // A test can therefore claim a size that differs from the bytes supplied; UINT64_MAX means the
    // image's own size.
    std::memcpy(ImageBuffer.data.get(), image.data(), std::min<size_t>(image.size(), InitialImageCapacity));
    testing::internal::CaptureStdout();
    IdentifyImage(size == UINT64_MAX ? image.size() : size, name.c_str());
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  ScratchRun run;
  // Must stay declared after run: members are initialised in declaration order, and this one reads
  // run.start.
  const fs::path dir = run.start;
};

TEST_F(IdentifyTest, SizeWindowEdges) {
  // Both edges are tested from either side: 12000 and 3146752 are accepted, 11999 and 3146753
  // refused. The last size is 4294987296, whose low 32 bits are 20000, so cutting it to 32 bits
  // would wrongly put it inside the window.
  const struct {
    uint64_t size;
    bool inWindow;
  } cases[] = {{11999, false}, {12000, true}, {3146752, true}, {3146753, false},
               {0, false}, {(uint64_t{1} << 32) + 20000, false}};
  Bytes image = MakeImage(3146753);
  std::string expected;
  for (const auto& c : cases) {
    std::string name = "s" + std::to_string(c.size) + ".pce";
    std::string out = Identify(image, name, c.size);
    if (c.inWindow) {
      EXPECT_EQ(out, "") << c.size;
      // The listing grows across the calls, so the expected text gathers one line per accepted
      // size, taken over just that many leading bytes.
      expected += ListingLine(Bytes(image.begin(), image.begin() + c.size), "s" + std::to_string(c.size));
    } else {
      EXPECT_EQ(out, "Unrecognized image size in " + name + "\n") << c.size;
    }
  }
  EXPECT_EQ(run.Listing(), expected);
}

TEST_F(IdentifyTest, TheWholeFileIsPreferredAndA512ByteHeaderIsTheFallback) {
  // Passes only without its first 512 bytes: listed by the CRC of the rest.
  Bytes header = MakeNonImage(512, 3), body = MakeImage(20000, 4);
  Bytes headed = header;
  headed.insert(headed.end(), body.begin(), body.end());
  EXPECT_EQ(Identify(headed, "headed.pce"), "");

  // Passes whole (and also without the first 512): taken whole.
  Bytes whole = MakeImage(20512, 5);
  // Guards the premise: unless the last 20000 bytes also pass alone, listing the whole image would
  // not show that it is preferred.
  ASSERT_EQ(CheckImageFormat(20000, whole.data() + 512), 1);
  EXPECT_EQ(Identify(whole, "whole.pce"), "");

  // 263,168 bytes with code only: refused whole, taken as header + 262,656.
  Bytes odd = MakeImage(263168, 6);
  // Offsets 600 and 601 lie beyond the 512-byte header, so these bytes are at 88 and 89 once it is
  // dropped and are present in both forms.
  odd[600] = 0x78;
  odd[601] = 0xA9;
  EXPECT_EQ(Identify(odd, "odd.pce"), "");

  // Passes in neither form.
  EXPECT_EQ(Identify(MakeNonImage(20000), "junk.pce"), "NOT in NEC PC Engine - TurboGrafx-16 Format --> junk.pce\n");

  EXPECT_EQ(run.Listing(), ListingLine(body, "headed") + ListingLine(whole, "whole") +
                               ListingLine(Bytes(odd.begin() + 512, odd.end()), "odd"));
}

TEST_F(IdentifyTest, ListingNamesLoseOnlyTheirLastExtensionAndAreNeverCut) {
  const std::string longStem(300, 'L');
  const struct {
    const char* name;
    std::string stem;
  } cases[] = {
      {"Some Game (J).pce", "Some Game (J)"},
      {"a.b.pce", "a.b"},
      {"noext", "noext"},
      {".pce", ".pce"},
      {"100%s %n%%.pce", "100%s %n%%"},
      {"caf\xc3\xa9 \xff.pce", "caf\xc3\xa9 \xff"},
  };
  // One image serves every name, so the expected lines differ only in the stem.
  Bytes image = MakeImage(12000);
  std::string expected;
  for (const auto& c : cases) {
    EXPECT_EQ(Identify(image, c.name), "") << c.name;
    expected += ListingLine(image, c.stem);
  }
  EXPECT_EQ(Identify(image, longStem + ".pce"), "");
  expected += ListingLine(image, longStem);
  EXPECT_EQ(run.Listing(), expected);
}

TEST_F(IdentifyTest, RefusalMessagesCarryOutsideTextUnchanged) {
  // 100 bytes fail the size check, while 20000 pass it and fail the format check, so each refusal
  // message meets the percent signs.
  EXPECT_EQ(Identify(MakeImage(100), "%s%n%d.pce"), "Unrecognized image size in %s%n%d.pce\n");
  EXPECT_EQ(Identify(MakeNonImage(20000), "%s%n%d.pce"),
            "NOT in NEC PC Engine - TurboGrafx-16 Format --> %s%n%d.pce\n");
}

TEST_F(IdentifyTest, SplitImagesAreJoinedOnlyForPlainFilesInListAndScanModes) {
  // Only the second part is written to disk; the first exists just in ImageBuffer. Joined they
  // make 12288 + 2048 = 14336 bytes.
  Bytes first = MakeImage(12288, 1), second = MakeNonImage(2048, 2);
  WriteFile(dir / "game.2", second);
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());

  const struct {
    const char* what;
    int scan, list, rename, fromArchive;
    bool joins;
  } cases[] = {
      {"scan", 1, 0, 0, 0, true},
      {"list", 0, 1, 1, 0, true},
      {"rename", 0, 0, 1, 0, false},
      {"scan, archive content", 1, 0, 0, 1, false},
  };
  for (const auto& c : cases) {
    // A joined file left by an earlier case would make the existence check below pass or fail
    // wrongly.
    fs::remove(dir / "game.smd");
    RunOptions.scanMode = c.scan;
    RunOptions.listMode = c.list;
    RunOptions.renameMode = c.rename;
    imageFromArchive = c.fromArchive;
    std::string out = Identify(first, "game.1");
    EXPECT_EQ(out, c.joins ? "Scanning Multipart file game.2\nlen: 2048\n" : "") << c.what;
    EXPECT_EQ(Exists(dir / "game.smd"), c.joins) << c.what;
  }
  // The scan runs list the joined image, and the archive's first part alone.
  EXPECT_EQ(run.Listing(), ListingLine(joined, "game") + ListingLine(first, "game"));
}

TEST_F(IdentifyTest, AListingThatCannotBeOpenedIsNamedOnceAndTriedAgain) {
  fs::create_directory(dir / "PCEScan.txt");  // cannot be opened as a file; no home fallback
  Bytes a = MakeImage(12000, 1), b = MakeImage(12000, 2);
  EXPECT_EQ(Identify(a, "a.pce"), "Cannot write " + (dir / "PCEScan.txt").string() + ": " + FolderAsFileReason() + "\n");
  // The image is still not listed, but the error is not repeated.
  EXPECT_EQ(Identify(a, "a.pce"), "");
  EXPECT_FALSE(ScanListing().IsOpen());
  // With the folder gone the next call can open the listing. Only b appears in it: the lines for a
  // were lost, not held back.
  fs::remove(dir / "PCEScan.txt");
  EXPECT_EQ(Identify(b, "b.pce"), "");
  EXPECT_EQ(run.Listing(), ListingLine(b, "b"));
}

}  // namespace
