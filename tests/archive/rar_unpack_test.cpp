#include "archive/rar_unpack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "archive/rar_stream_cases.h"
#include "archive/rar_unpack_support.h"

namespace {

using rartest::Bytes;
using rartest::Decoded;
using rartest::DecodeEntry;
using rartest::PackedFile;
using rartest::RarEncoder;

struct Built {
  std::vector<Bytes> packed, expected;
  std::vector<bool> continuations;
};

Built Build(const rartest::StreamCase& c) {
  RarEncoder e;
  c.build(e);
  Built b;
  b.packed = e.Finish();
  EXPECT_EQ(e.error, "") << c.name;
  b.expected = e.Expected();
  b.continuations = e.Continuations();
  return b;
}

// Every case byte for byte; a solid stream also with the output of all
// entries but the last discarded, as when a later entry is wanted.
TEST(RarUnpack, DecodesEveryKindOfStream) {
  RarUnpackStatePtr state(RarUnpackCreate());
  ASSERT_NE(state, nullptr);
  for (const rartest::StreamCase& c : rartest::StreamCases()) {
    SCOPED_TRACE(c.name);
    Built b = Build(c);
    ASSERT_EQ(b.packed.size(), b.expected.size());
    for (size_t i = 0; i < b.packed.size(); ++i) {
      Decoded d = DecodeEntry(*state, b.packed[i], static_cast<uint32_t>(b.expected[i].size()),
                              b.continuations[i]);
      EXPECT_TRUE(d.out == b.expected[i]) << "entry " << i << ": " << d.out.size() << " of "
                                          << b.expected[i].size() << " bytes";
      EXPECT_LE(d.consumed, static_cast<long>(b.packed[i].size())) << "entry " << i;
    }
    if (b.packed.size() < 2) continue;
    RarUnpackStatePtr solid(RarUnpackCreate());
    for (size_t i = 0; i + 1 < b.packed.size(); ++i) {
      PackedFile file(b.packed[i]);
      RarUnpack(*solid, file.get(), static_cast<uint32_t>(b.packed[i].size()),
                static_cast<uint32_t>(b.expected[i].size()), b.continuations[i], nullptr, nullptr);
    }
    uint32_t size = static_cast<uint32_t>(b.expected.back().size());
    EXPECT_TRUE(DecodeEntry(*solid, b.packed.back(), size, true).out == b.expected.back())
        << "last entry after discarded ones";
  }
}

// A fresh entry after a solid stream starts from an empty window again.
TEST(RarUnpack, FreshEntryResetsTheState) {
  RarEncoder e;
  e.BeginEntry(false);
  e.Tables();
  e.Compress(rartest::TextLike(5000, 1));
  e.EndEntry();
  e.BeginEntry(false);
  e.Tables();
  e.Match(100, 3000);  // before the entry's first byte: zeros
  e.EndEntry();
  std::vector<Bytes> packed = e.Finish();
  ASSERT_EQ(e.error, "");
  ASSERT_EQ(e.Expected()[1], Bytes(100, 0));
  RarUnpackStatePtr state(RarUnpackCreate());
  DecodeEntry(*state, packed[0], 5000, false);
  EXPECT_EQ(DecodeEntry(*state, packed[1], 100, false).out, Bytes(100, 0));
}

// Decoded bytes that would pass the unpacked size are not copied out.
TEST(RarUnpack, OutputNeverPassesTheUnpackedSize) {
  RarEncoder e;
  e.BeginEntry(false);
  e.Tables();
  e.Literal(9);
  e.Match(10, 1);
  e.EndEntry();
  Bytes small = e.Finish()[0];

  RarEncoder big;
  big.BeginEntry(false);
  big.Tables();
  big.Compress(rartest::ImageLike(2500000, 2));
  big.EndEntry();
  Bytes large = big.Finish()[0];
  const Bytes& whole = big.Expected()[0];

  struct Case {
    const char* name;
    const Bytes* packed;
    uint32_t unpackedSize;
    uint32_t produced;  // the whole window flushed before the size ran out, or nothing
  } cases[] = {
      {"match past the end", &small, 5, 0},
      {"one byte short", &small, 10, 0},
      {"after a full window", &large, 1500000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RarUnpackStatePtr state(RarUnpackCreate());
    Decoded d = DecodeEntry(*state, *c.packed, c.unpackedSize, false);
    EXPECT_LT(d.out.size(), c.unpackedSize);
    if (c.packed == &large) {
      // One flush of almost a whole window happened, then the size ran out.
      EXPECT_GT(d.out.size(), RarWindowSize - 270);
      EXPECT_LE(d.out.size(), RarWindowSize);
      EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), whole.begin()));
    } else {
      EXPECT_EQ(d.out.size(), c.produced);
    }
  }
}

// A cut stream, or a file shorter than the packed size, ends early with the
// bytes decoded before the cut.
TEST(RarUnpack, TruncatedStreamGivesAPrefix) {
  RarEncoder e;
  e.BeginEntry(false);
  e.Tables();
  e.Compress(rartest::TextLike(40000, 3));
  e.Tables(rartest::AudioTables(2));
  e.Audio(rartest::AudioLike(20000, 2, 4));
  e.EndEntry();
  Bytes packed = e.Finish()[0];
  const Bytes& whole = e.Expected()[0];
  for (size_t cut : {size_t{0}, size_t{3}, size_t{40}, packed.size() / 3, packed.size() - 3}) {
    SCOPED_TRACE(cut);
    Bytes part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
    for (bool fileEndsFirst : {false, true}) {
      RarUnpackStatePtr state(RarUnpackCreate());
      // Either the packed size says where the data ends, or the packed size
      // is the whole stream's and the file ends at the cut.
      Decoded d = fileEndsFirst
                      ? DecodeEntry(*state, part, static_cast<uint32_t>(whole.size()), false,
                                    static_cast<uint32_t>(packed.size()), 0)
                      : DecodeEntry(*state, part, static_cast<uint32_t>(whole.size()), false);
      EXPECT_LT(d.out.size(), whole.size());
      EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), whole.begin()));
      EXPECT_LE(d.consumed, static_cast<long>(cut));
    }
  }
}

// Bits written by hand, most significant first.
struct Bits {
  Bytes bytes;
  int used = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
      ++used;
    }
  }
};

// Table sets no encoder would send: the decoder stays inside its tables and
// ends the entry early.
TEST(RarUnpack, DamagedTableSets) {
  // A run code before any length exists: bit-length code 0 -> "0", 16 -> "1".
  Bits repeatFirst;
  repeatFirst.Put(0, 2);
  for (int i = 0; i < 19; ++i) repeatFirst.Put(i == 0 || i == 16 ? 1 : 0, 4);
  repeatFirst.Put(1, 1);
  repeatFirst.Put(3, 2);
  for (int i = 0; i < 60; ++i) repeatFirst.Put(0, 8);

  auto explicitLengths = [](uint8_t value) {
    RarEncoder e;
    e.BeginEntry(false);
    rartest::RarTableOptions t;
    t.lengths.assign(374, value);
    e.Tables(t);
    e.EndEntry();
    Bytes packed = e.Finish()[0];
    Bytes noise = rartest::RandomBytes(200, 5);
    packed.insert(packed.end(), noise.begin(), noise.end());
    return packed;
  };

  struct Case {
    const char* name;
    Bytes packed;
    size_t mostBytes;  // at most this many bytes come out
    uint8_t highest;   // and none above this value
  } cases[] = {
      {"run code first", repeatFirst.bytes, 0, 0},
      // Every code 1 bit long: symbols 0 and 1 only, one byte per bit.
      {"over-subscribed code", explicitLengths(1), 1700, 1},
      // No codes at all: each symbol is entry 0 of the list, literal 0.
      {"empty code", explicitLengths(0), 200 * 8 / 15 + 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RarUnpackStatePtr state(RarUnpackCreate());
    Decoded d = DecodeEntry(*state, c.packed, 100000, false);
    EXPECT_LE(d.out.size(), c.mostBytes);
    for (uint8_t b : d.out) ASSERT_LE(b, c.highest);
  }
}

// The audio case "audio weights at their limits" reaches both limits of
// the predictor's weights (-17 and 16), so the case table checks them.
TEST(RarUnpack, AudioWeightCaseReachesTheLimits) {
  RarEncoder e;
  for (const rartest::StreamCase& c : rartest::StreamCases())
    if (c.name == "audio weights at their limits") c.build(e);
  e.Finish();
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.lowestWeight, -17);
  EXPECT_EQ(e.highestWeight, 16);
}

}  // namespace
