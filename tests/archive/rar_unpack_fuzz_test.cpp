// Thousands of damaged copies of LZ, audio and solid streams: each decode
// ends, stays inside its buffers (the sanitizer build checks), reads no
// more than the packed size and never produces more than the unpacked size.
#include <gtest/gtest.h>

#include <random>

#include "archive/rar_stream_cases.h"
#include "archive/rar_unpack_support.h"

namespace {

using namespace rartest;

struct Stream {
  const char* name;
  std::vector<Bytes> packed, expected;
};

Stream Lz() {
  RarEncoder e;
  e.BeginEntry(false);
  e.Tables();
  RarLzOptions o;
  o.tablesEvery = 2500;
  o.tables.keepPrevious = true;
  e.Compress(Concat(TextLike(4000, 1), ImageLike(4000, 2)), o);
  e.Match(30, 9000);  // before the first byte
  e.EndEntry();
  Stream s{"lz", e.Finish(), e.Expected()};
  EXPECT_EQ(e.error, "");
  return s;
}

Stream Audio() {
  RarEncoder e;
  e.BeginEntry(false);
  e.Tables(AudioTables(4));
  e.Audio(AudioLike(3000, 4, 3));
  e.Tables(AudioTables(3, true));
  e.Audio(AudioLike(2000, 3, 4));
  e.Tables();
  e.Compress(TextLike(1000, 5));
  e.EndEntry();
  Stream s{"audio", e.Finish(), e.Expected()};
  EXPECT_EQ(e.error, "");
  return s;
}

Stream Solid() {
  RarEncoder e;
  Bytes a = TextLike(5000, 6);
  e.BeginEntry(false);
  e.Tables(AudioTables(2));
  e.Audio(AudioLike(2001, 2, 7));
  e.Tables();
  e.Compress(a);
  e.Tables();
  e.EndEntry();
  e.BeginEntry(true);
  e.Compress(Concat(a, ImageLike(3000, 8)));
  e.EndEntry();
  Stream s{"solid", e.Finish(), e.Expected()};
  EXPECT_EQ(e.error, "");
  return s;
}

Bytes Damage(const Bytes& good, std::mt19937& rng) {
  Bytes b = good;
  switch (rng() % 5) {
    case 0:  // flipped bits
      for (int n = 1 + rng() % 4; n > 0; --n)
        b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      break;
    case 1:  // overwritten bytes
      for (int n = 1 + rng() % 8; n > 0; --n) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      break;
    case 2:  // cut
      b.resize(rng() % b.size());
      break;
    case 3: {  // bytes taken out or put in
      auto at = b.begin() + static_cast<std::ptrdiff_t>(rng() % b.size());
      size_t n = 1 + rng() % 16;
      if (rng() % 2)
        b.erase(at, at + static_cast<std::ptrdiff_t>(std::min<size_t>(n, static_cast<size_t>(b.end() - at))));
      else
        b.insert(at, n, static_cast<uint8_t>(rng()));
      break;
    }
    default:  // the table set at the start damaged
      for (int n = 1 + rng() % 3; n > 0; --n)
        b[rng() % std::min<size_t>(b.size(), 40)] ^= static_cast<uint8_t>(rng());
      break;
  }
  return b;
}

TEST(RarUnpackFuzz, DamagedStreamsEndCleanly) {
  std::mt19937 rng(2026);
  RarUnpackStatePtr state(RarUnpackCreate());
  ASSERT_NE(state, nullptr);
  for (const Stream& s : {Lz(), Audio(), Solid()}) {
    SCOPED_TRACE(s.name);
    size_t last = s.packed.size() - 1;
    for (int copy = 0; copy < 1200; ++copy) {
      Bytes bad = Damage(s.packed[last], rng);
      // Sometimes the listed size is wrong as well.
      uint32_t size = static_cast<uint32_t>(s.expected[last].size());
      if (copy % 7 == 0) size = size / 2 + rng() % size;
      if (last > 0 && copy % 5 != 0)
        DecodeEntry(*state, s.packed[0], static_cast<uint32_t>(s.expected[0].size()), false);
      // The damaged continuation may also be the first entry decoded.
      Decoded d = DecodeEntry(*state, bad, size, last > 0);
      ASSERT_LE(d.out.size(), size);
      ASSERT_LE(d.consumed, static_cast<long>(bad.size()));
    }
  }
}

}  // namespace
