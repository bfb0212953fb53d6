// Both bit orders of the CRC-32, the fast and the portable paths.
#include "scan/crc.h"

#include <gtest/gtest.h>

#include <random>

#include "scan/format_checks.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

Bytes RandomBytes(size_t n, std::mt19937& rng) {
  Bytes data(n);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

// Lengths around every block size the routines use (8, 16, 64, 256 bytes,
// 16 KiB pieces) and a few large ones.
std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4095u, 16383u, 16384u, 16385u, 32769u, 65536u, 262143u, 1000003u})
    lengths.push_back(n);
  return lengths;
}

TEST(Crc32, BitReversedCrcIsTheReversedMsbFirstCrcOfTheBytesAsTheyAre) {
  std::mt19937 rng(12);
  for (size_t n : Lengths()) {
    Bytes data = RandomBytes(n, rng);
    uint32_t copying = SwappedCrc32(data);  // a reversed copy through zlib
    EXPECT_EQ(ReverseBits32(Crc32MsbFirst(0, data.data(), n)), copying) << n;
    EXPECT_EQ(ReverseBits32(Crc32MsbFirstPortable(0, data.data(), n)), copying) << n;
    EXPECT_EQ(BitSwappedCrc(data.data(), static_cast<uint32_t>(n)), copying) << n;
    uint32_t msb = 0;
    EXPECT_EQ(Crc32BothOrders(data.data(), n, msb), Crc32(data)) << n;
    EXPECT_EQ(ReverseBits32(msb), copying) << n;
  }
}

TEST(Crc32, FastAndPortablePathsAgreeAndContinueAcrossPieces) {
  std::mt19937 rng(34);
  for (size_t n : Lengths()) {
    Bytes data = RandomBytes(n, rng);
    uint32_t whole = Crc32(data);  // zlib
    EXPECT_EQ(Crc32(0, data.data(), n), whole) << n;
    EXPECT_EQ(Crc32Portable(0, data.data(), n), whole) << n;
    uint32_t msbWhole = Crc32MsbFirstPortable(0, data.data(), n);
    EXPECT_EQ(Crc32MsbFirst(0, data.data(), n), msbWhole) << n;
    // Continued from a cut anywhere, in either path.
    size_t cut = n == 0 ? 0 : rng() % n;
    EXPECT_EQ(Crc32(Crc32Portable(0, data.data(), cut), data.data() + cut, n - cut), whole) << n;
    EXPECT_EQ(Crc32MsbFirstPortable(Crc32MsbFirst(0, data.data(), cut), data.data() + cut, n - cut), msbWhole)
        << n;
  }
  // A known value of each form: "123456789".
  const unsigned char check[] = "123456789";
  EXPECT_EQ(Crc32(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32MsbFirst(0, check, 9), 0xFC891918u);
  EXPECT_EQ(Crc32MsbFirstPortable(0, check, 9), 0xFC891918u);
}

TEST(Crc32, ReverseBits32) {
  EXPECT_EQ(ReverseBits32(0x00000001u), 0x80000000u);
  EXPECT_EQ(ReverseBits32(0x12345678u), 0x1E6A2C48u);
  EXPECT_EQ(ReverseBits32(ReverseBits32(0xDEADBEEFu)), 0xDEADBEEFu);
}

}  // namespace
