// The format test, the bit-reversed CRC and the joining of split images.
#include "scan/format_checks.h"
#include "scan/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "run/messages.h"
#include "run/run_state.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// Writes the bytes one after another from `offset` on, without a range check, so the caller keeps
// the last one inside the image: offset 510 with two bytes fills 510 and 511.
void Put(Bytes& image, size_t offset, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) image[offset++] = b;
}
// Copies the characters without their terminating zero, so the byte after the text keeps the value
// of the base image.
void PutText(Bytes& image, size_t offset, const char* text) {
  std::memcpy(image.data() + offset, text, std::strlen(text));
}
// `count` bytes of `value` from offset 100 on, inside the first 512.
void Fill(Bytes& image, uint8_t value, size_t count) { std::memset(image.data() + 100, value, count); }

// One row of the table below. `shape` edits a base image of `size` bytes in place, and `expected`
// is the exact return value, 1 for accepted and 0 for refused.
struct FormatCase {
  const char* what;
  size_t size;
  std::function<void(Bytes&)> shape;
  int expected;
};

// Many rows come in pairs that differ by one byte, count or offset, to hold both sides of a limit:
// 200 filler bytes of FF still pass when 78 and A9 are present, 201 do not. When a limit moves,
// both rows of its pair have to move.
TEST(CheckImageFormat, SignaturesMarkersAndHeuristic) {
  // The base is upper-case letters: no signature, no code byte in either
  // bit order, so only what a case adds can decide.
  const FormatCase cases[] = {
      {"letters alone", 20000, [](Bytes&) {}, 0},
      {"1E 2A 95", 20000, [](Bytes& b) { Put(b, 0, {0x1E, 0x2A, 0x95}); }, 1},
      {"12 E0 .. 4A", 20000, [](Bytes& b) { Put(b, 0, {0x12, 0xE0}); b[16] = 0x4A; }, 1},
      {"20 81 .. 81", 20000, [](Bytes& b) { Put(b, 0, {0x20, 0x81}); b[16] = 0x81; }, 1},
      {"03 03 .. 02", 20000, [](Bytes& b) { Put(b, 0, {0x03, 0x03}); b[16] = 0x02; }, 1},
      {"03 03 .. 03", 20000, [](Bytes& b) { Put(b, 0, {0x03, 0x03}); b[16] = 0x03; }, 0},
      {"7C E3 E6 at 32", 20000, [](Bytes& b) { Put(b, 32, {0x7C, 0xE3, 0xE6}); }, 1},
      {"C7 E9 A1 at 16/48/80", 20000, [](Bytes& b) { b[16] = 0xC7; b[48] = 0xE9; b[80] = 0xA1; }, 1},
      {"!BM FORMAT!", 20000, [](Bytes& b) { PutText(b, 0, "!BM FORMAT!"); }, 1},
      {"PUSH RUN BUTTON", 20000, [](Bytes& b) { PutText(b, 0, "PUSH RUN BUTTON"); }, 1},
      {"Push run button", 20000, [](Bytes& b) { PutText(b, 0, "Push run button"); }, 0},

      // 263,168 bytes: only a first-byte signature accepts.
      {"263,168 with code", 263168, [](Bytes& b) { Put(b, 300, {0x78, 0xA9, 0x85}); }, 0},
      {"263,167 with code", 263167, [](Bytes& b) { Put(b, 300, {0x78, 0xA9, 0x85}); }, 1},
      {"263,168 with 1E 2A 95", 263168, [](Bytes& b) { Put(b, 0, {0x1E, 0x2A, 0x95}); }, 1},
      {"263,168 with 7C E3 E6", 263168, [](Bytes& b) { Put(b, 32, {0x7C, 0xE3, 0xE6}); }, 0},

      // The markers count only from a minimum size on.
      {"tile marker, 65,001", 65001, [](Bytes& b) { PutText(b, 30704, "JGGKGKGGGGGGJGJG"); }, 1},
      {"tile marker, 65,000", 65000, [](Bytes& b) { PutText(b, 30704, "JGGKGKGGGGGGJGJG"); }, 0},
      {"tile marker one off", 65001, [](Bytes& b) { PutText(b, 30705, "JGGKGKGGGGGGJGJG"); }, 0},
      {"CD marker, 262,088", 262088, [](Bytes& b) { PutText(b, 262070, "PC Engine CD-ROM"); }, 1},
      {"CD marker, 262,087", 262087, [](Bytes& b) { PutText(b, 262070, "PC Engine CD-ROM"); }, 0},

      // Code heuristic over the first 512 bytes.
      {"200 FF, 78, A9", 20000, [](Bytes& b) { Fill(b, 0xFF, 200); Put(b, 400, {0x78, 0xA9}); }, 1},
      {"201 FF, 78, A9", 20000, [](Bytes& b) { Fill(b, 0xFF, 201); Put(b, 400, {0x78, 0xA9}); }, 0},
      {"200 zero, A9, 85", 20000, [](Bytes& b) { Fill(b, 0x00, 200); Put(b, 400, {0xA9, 0x85}); }, 1},
      {"201 zero, A9, 85", 20000, [](Bytes& b) { Fill(b, 0x00, 201); Put(b, 400, {0xA9, 0x85}); }, 0},
      {"201 zero, 78, A9", 20000, [](Bytes& b) { Fill(b, 0x00, 201); Put(b, 400, {0x78, 0xA9}); }, 1},
      {"85 and 8D alone", 20000, [](Bytes& b) { Put(b, 400, {0x85, 0x8D}); }, 0},
      {"78 and 8D", 20000, [](Bytes& b) { Put(b, 400, {0x78, 0x8D}); }, 1},
      {"78 alone", 20000, [](Bytes& b) { Put(b, 400, {0x78, 0x78}); }, 0},
      {"code at 510..511 counts", 20000, [](Bytes& b) { Put(b, 510, {0x78, 0xA9}); }, 1},
      {"code at 511..512 does not", 20000, [](Bytes& b) { Put(b, 511, {0x78, 0xA9}); }, 0},

      // The same tests on the bit-reversed form.
      {"reversed code", 20000, [](Bytes& b) { Put(b, 400, {0x1E, 0x95, 0xA1}); }, 1},
      {"reversed 12 E0 .. 4A", 20000, [](Bytes& b) { Put(b, 0, {0x48, 0x07}); b[16] = 0x52; }, 1},
      {"78 54 A9 (reads 1E 2A 95 reversed)", 20000, [](Bytes& b) { Put(b, 0, {0x78, 0x54, 0xA9}); }, 1},
      {"reversed tile marker, 65,001", 65001,
       [](Bytes& b) {
         // Reversal works inside each byte and leaves the byte order alone, so the marker keeps
         // its offset and its reading direction: 'J' is 0x4A, 01001010, and becomes 01010010,
         // 0x52.
         Bytes text(16);
         for (int i = 0; i < 16; ++i) text[i] = ReverseBits(static_cast<uint8_t>("JGGKGKGGGGGGJGJG"[i]));
         std::memcpy(b.data() + 30704, text.data(), 16);
       },
       1},
      {"reversed code, 263,168", 263168, [](Bytes& b) { Put(b, 400, {0x1E, 0x95, 0xA1}); }, 0},
  };
  for (const FormatCase& c : cases) {
    // A new base for each row keeps the bytes added by one case from deciding the next.
    Bytes image = MakeNonImage(c.size);
    c.shape(image);
    EXPECT_EQ(CheckImageFormat(static_cast<uint32_t>(image.size()), image.data()), c.expected) << c.what;
  }
}

// Other tests take for granted that MakeImage passes and MakeNonImage fails. Checking it here
// tells a changed helper from a changed format check.
TEST(CheckImageFormat, ImagesOfTheTestHelpersDecideAsIntended) {
  EXPECT_EQ(CheckImageFormat(20000, MakeImage(20000).data()), 1);
  EXPECT_EQ(CheckImageFormat(20000, MakeNonImage(20000).data()), 0);
}

TEST(BitSwappedCrc, SmallInputs) {
  // With length 0 there is no byte to read, so a null pointer has to be accepted, and the CRC-32
  // of no data is 0.
  EXPECT_EQ(BitSwappedCrc(nullptr, 0), 0u);
  const uint8_t one = 0x01, eighty = 0x80;
  EXPECT_EQ(BitSwappedCrc(&one, 1), Crc32(&eighty, 1));
  const uint8_t code[] = {0x78, 0xA9, 0x01, 0x02, 0x04, 0x08};
  // The expected bytes are reversed by hand, so the check does not lean on ReverseBits: 0x78 is
  // 01111000 and becomes 00011110, 0x1E; 0x01 becomes 0x80.
  EXPECT_EQ(BitSwappedCrc(code, sizeof code), 0u + Crc32(Bytes{0x1E, 0x95, 0x80, 0x40, 0x20, 0x10}));
}

TEST(BitSwappedCrc, ReversingTwiceGivesTheInputAndLeavesItUntouched) {
  // The length is 64 * 15,625 + 3, so work in blocks of 8, 16 or 64 bytes leaves a tail of three.
  Bytes image = MakeImage(1000003, 5);
  for (size_t i = 0; i < 256; ++i) image[1000 + i] = static_cast<uint8_t>(i);  // every byte value
  const Bytes before = image;
  EXPECT_EQ(BitSwappedCrc(image.data(), static_cast<uint32_t>(image.size())), SwappedCrc32(image));
  EXPECT_EQ(image, before);
  Bytes reversed(image.size());
  for (size_t i = 0; i < image.size(); ++i) reversed[i] = ReverseBits(image[i]);
  // Reversal is its own inverse: the routine turns the reversed bytes back, so the result must be
  // the plain CRC of the original image.
  EXPECT_EQ(BitSwappedCrc(reversed.data(), static_cast<uint32_t>(reversed.size())), Crc32(image));
}

TEST(BitSwappedCrc, NeedsNoWorkBuffer) {
  ReleaseSwapBuffer();
  // The swap buffer has just been released and the image is longer than the first capacity. A
  // routine that needed the buffer would have to allocate it, and its size would no longer be 0
  // below.
  Bytes image = MakeImage(InitialImageCapacity + 5000, 9);
  EXPECT_EQ(BitSwappedCrc(image.data(), static_cast<uint32_t>(image.size())), SwappedCrc32(image));
  EXPECT_EQ(SwapBuffer.size, 0u);
}

// Joining runs in a fresh folder with the real buffers.
class JoinTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test copies into a buffer
  // that could not be allocated.
  void SetUp() override {
    ASSERT_TRUE(GrowImageBuffer(InitialImageCapacity));
    ASSERT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
  }

  // Puts the first part into ImageBuffer (and on disk, as the walk would find it).
  uint32_t LoadFirst(const std::string& name, const Bytes& data) {
    WriteFile(dir / name, data);
    // Nothing grows the buffer here, so a first part must fit the capacity it has at this point.
    std::memcpy(ImageBuffer.data.get(), data.data(), data.size());
    return static_cast<uint32_t>(data.size());
  }
  // `length` is how much of ImageBuffer counts as the first part, so LoadFirst must have run; as
  // an argument of the call it has. The result is the length after joining, or `length` itself
  // when no part was added.
  uint32_t Join(const std::string& name, uint32_t length, std::string& out) {
    testing::internal::CaptureStdout();
    uint32_t joined = JoinMultipart(name.c_str(), length);
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    return joined;
  }
  Bytes Buffer(uint32_t length) const { return Bytes(ImageBuffer.data.get(), ImageBuffer.data.get() + length); }

  ScratchRun run;
  // Initialised from `run`, so it has to stay declared after it: members are built in order of
  // declaration.
  const fs::path dir = run.start;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// `to` is exclusive and must not pass the end: 512 to 1536 gives 1,024 bytes.
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

TEST_F(JoinTest, AnExistingJoinedFileIsNeverReplaced) {
  Bytes first = MakeImage(16384, 1), p2 = MakeNonImage(2048, 2);
  WriteFile(dir / "game.2", p2);
  WriteFile(dir / "game.smd", std::string("the user's own file"));
  std::string out;
  uint32_t length = Join("game.1", LoadFirst("game.1", first), out);
  EXPECT_EQ(length, first.size() + p2.size());  // the join itself still counts
  EXPECT_EQ(ReadFile(dir / "game.smd"), "the user's own file");
}

// A joined file that cannot be written whole (here the file-size limit
// stands for a full disk) is not left behind cut short.
TEST_F(JoinTest, AJoinedFileCutShortIsRemoved) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX file-size limit";
#else
  // The parts make 32,768 bytes together, so the joined file cannot fit under the limit of 20,000
  // set below.
  Bytes first = MakeImage(16384, 1), p2 = MakeNonImage(16384, 2);
  uint32_t length = LoadFirst("game.1", first);
  WriteFile(dir / "game.2", p2);
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  fflush(stdout);
  // The limit is set in a child because it holds for a whole process, and an ordinary user cannot
  // raise a lowered hard limit again.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // an error that the join can handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{20000, 20000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    // The join must still return 32,768 although its file failed. Status 3 means another length, 2
    // above a limit that could not be set. _exit keeps the child from running the test program's
    // exit handlers.
    _exit(JoinMultipart("game.1", length) == first.size() + p2.size() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Exists(dir / "game.smd"));
  // With room to write it, the same join is made.
  std::string out;
  // The child joined in its own copy of the memory, so ImageBuffer here still holds the first part
  // alone and needs no reload.
  EXPECT_EQ(Join("game.1", length, out), first.size() + p2.size());
  EXPECT_EQ(ReadFile(dir / "game.smd"), ReadFile(dir / "game.1") + ReadFile(dir / "game.2"));
#endif
}

// The parts add 1,024, 1,024, 0 and 2,048 bytes to the first 16,384, which makes 20,480. A
// remainder of exactly 512 is dropped from the front as a header, any other remainder from the
// end: 1,500 leaves 476 over, so its last 476 bytes go.
TEST_F(JoinTest, NumberedPartsAreAppendedInWholeKilobytesAndWrittenOut) {
  Bytes first = MakeImage(16384, 1);
  Bytes p2 = MakeNonImage(1536, 2), p3 = MakeNonImage(1500, 3), p4 = MakeNonImage(512, 4),
        p5 = MakeNonImage(2048, 5);
  WriteFile(dir / "game.2", p2);  // 512 over a kilobyte multiple: a header is skipped
  WriteFile(dir / "game.3", p3);  // rounded down to 1,024
  WriteFile(dir / "game.4", p4);  // adds nothing, the next part is still tried
  WriteFile(dir / "game.5", p5);
  WriteFile(dir / "game.7", MakeNonImage(4096, 7));  // after the gap: not reached
  std::string out;
  uint32_t length = Join("game.1", LoadFirst("game.1", first), out);

  Bytes expected = Cat({first, Slice(p2, 512, 1536), Slice(p3, 0, 1024), p5});
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(Buffer(length), expected);
  EXPECT_EQ(ReadFile(dir / "game.smd"), std::string(expected.begin(), expected.end()));
  // The lengths printed are the file sizes before anything is skipped or rounded. The missing
  // game.6 ends the joining without a message.
  EXPECT_EQ(out, "Scanning Multipart file game.2\nlen: 1536\nlen: 1500\nlen: 512\nlen: 2048\n");
}

TEST_F(JoinTest, LetteredPartsNeedAnSfNameAndDropTheLetterFromTheOutputName) {
  Bytes first = MakeImage(12288, 1), second = MakeNonImage(3072, 2);
  WriteFile(dir / "SFGAMEB.078", second);
  WriteFile(dir / "sfgameb.078", second);
  // This part exists, so the refusal below can come only from the name.
  WriteFile(dir / "XXGAMEB.078", second);
  std::string out;
  uint32_t length = Join("SFGAMEA.078", LoadFirst("SFGAMEA.078", first), out);
  EXPECT_EQ(length, 12288u + 3072u);
  EXPECT_EQ(ReadFile(dir / "SFGAME.smd"), ReadFile(dir / "SFGAMEA.078") + ReadFile(dir / "SFGAMEB.078"));
  EXPECT_EQ(out, "Scanning Multipart file SFGAMEB.078\nlen: 3072\n");

  // The next part's letter keeps the case of the first: "a" leads to "b", and the output name
  // stays in lower case.
  EXPECT_EQ(Join("sfgamea.078", LoadFirst("sfgamea.078", first), out), 12288u + 3072u);
  EXPECT_TRUE(Exists(dir / "sfgame.smd"));

  EXPECT_EQ(Join("XXGAMEA.078", LoadFirst("XXGAMEA.078", first), out), 12288u);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(Exists(dir / "XXGAME.smd"));
}

TEST_F(JoinTest, WithoutASecondPartNothingIsJoinedOrWritten) {
  Bytes first = MakeImage(12000, 1);
  std::string out;
  for (const char* name : {"solo.1", "solo.078", "SFSOLOA.078"}) {
    EXPECT_EQ(Join(name, LoadFirst(name, first), out), 12000u) << name;
    EXPECT_EQ(out, "") << name;
  }
  // Each round left its own first part in the folder, so a fourth entry would be an output file
  // written without a join.
  EXPECT_EQ(Snapshot(dir).size(), 3u);  // only the first parts
}

TEST_F(JoinTest, TheImageBufferGrowsPastItsFirstCapacityKeepingTheImage) {
  Bytes first = MakeImage(MaxImageSize, 1);
  Bytes p2 = MakeNonImage(1 << 20, 2), p3 = MakeNonImage(1 << 20, 3);
  WriteFile(dir / "big.2", p2);
  WriteFile(dir / "big.3", p3);
  std::string out;
  uint32_t length = Join("big.1", LoadFirst("big.1", first), out);
  // Fatal on a mismatch, because the lines below read `length` bytes from the buffer.
  ASSERT_EQ(length, MaxImageSize + (2u << 20));
  EXPECT_GE(ImageBuffer.capacity, length);
  EXPECT_EQ(Buffer(length), Cat({first, p2, p3}));
  EXPECT_EQ(fs::file_size(dir / "big.smd"), length);
  // The grown buffer is usable for the whole joined image.
  EXPECT_EQ(BitSwappedCrc(ImageBuffer.data.get(), length), SwappedCrc32(Cat({first, p2, p3})));
}

TEST_F(JoinTest, AJoinThatWouldPassTheCeilingStopsWithOneMessage) {
  // The first part plus the second reach the ceiling exactly; the third
  // would pass it, and the fourth is not tried.
  Bytes first = MakeImage(12288, 1);
  // Both 12,288 and the ceiling are multiples of 1,024, so this part is too, and no byte of it is
  // skipped or rounded away.
  const uint64_t fill = JoinCeiling - 12288;
  WriteFile(dir / "huge.2", std::string());
  fs::resize_file(dir / "huge.2", fill);  // sparse: zeros
  WriteFile(dir / "huge.3", MakeNonImage(1024, 3));
  WriteFile(dir / "huge.4", MakeNonImage(1024, 4));
  std::string out;
  uint32_t length = Join("huge.1", LoadFirst("huge.1", first), out);
  EXPECT_EQ(length, JoinCeiling);
  // The third part's length is printed before the check that refuses it; a length line for huge.4
  // would show that joining had gone on.
  EXPECT_EQ(out, "Scanning Multipart file huge.2\nlen: " + std::to_string(fill) +
                     "\nlen: 1024\nMultipart image would exceed 67108864 bytes: joining stopped at huge.3\n");
  EXPECT_EQ(fs::file_size(dir / "huge.smd"), JoinCeiling);
  // The start and the last byte stand for the whole, which spares a second buffer of the ceiling's
  // size.
  EXPECT_EQ(0, std::memcmp(ImageBuffer.data.get(), first.data(), first.size()));
  EXPECT_EQ(ImageBuffer.data[JoinCeiling - 1], 0);
}

}  // namespace
