// The decoder against a second, literal statement of the RAR 2.0 format,
// written here step by step as the format is described: an 8,192-byte input
// buffer refilled 8,160 bytes at a time, a read top that falls back to the
// read position when a refill finds nothing, the table rules, the LZ
// symbols, and the trailing-table test "read top at least position + 5".
// It is slow and plain on purpose and shares nothing with the decoder. LZ
// mode only: audio streams are left to the other decoder tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/rar_stream_cases.h"
#include "archive/rar_unpack_support.h"

namespace {

using rartest::Bytes;

struct ReferenceTable {
  int L[16] = {}, S[16] = {};
  std::vector<int> symbols;
};

class Reference {
 public:
  Reference() : window_(1u << 20, 0) {}

  // Decodes one entry; false when the stream uses what this model leaves
  // out (the audio mode).
  bool Unpack(const Bytes& packed, uint32_t unpackedSize, bool continuation, Bytes& out) {
    data_ = &packed;
    taken_ = 0;
    out_ = &out;
    out.clear();
    unpackedSize_ = unpackedSize;
    p_ = b_ = base_ = 0;
    if (!continuation) {
      recent_[0] = recent_[1] = recent_[2] = recent_[3] = 0;
      counter_ = lastDistance_ = lastLength_ = 0;
      std::fill(std::begin(previous_), std::end(previous_), 0);
      pos_ = 0;
      std::fill(window_.begin(), window_.end(), 0);
    }
    std::fill(std::begin(in_), std::end(in_), 0);
    size_t n = std::min<size_t>(8192, packed.size());
    std::copy(packed.begin(), packed.begin() + n, in_);
    taken_ = n;
    top_ = n;
    if (!continuation && !ReadTables()) return false;
    uint32_t decoded = 0;
    while (decoded < unpackedSize) {
      if (p_ > 8162) Refill();
      uint32_t s = Decode(main_);
      if (s < 256) {
        Put(static_cast<uint8_t>(s));
        ++decoded;
        continue;
      }
      if (s == 269) {
        if (!ReadTables()) return false;
        continue;
      }
      uint32_t length, distance;
      if (s >= 270) {
        int k = static_cast<int>(s) - 270;
        length = LengthBase[k] + 3 + Read(LengthBits[k]);
        int d = static_cast<int>(Decode(distance_));
        distance = DistanceBase(d) + 1 + Read(DistanceBits(d));
        if (distance >= 8192) ++length;
        if (distance >= 262144) ++length;
      } else if (s >= 261) {
        int k = static_cast<int>(s) - 261;
        distance = ShortBase[k] + 1 + Read(ShortBits[k]);
        length = 2;
      } else if (s >= 257) {
        distance = recent_[(counter_ - (s - 256)) & 3];
        int k = static_cast<int>(Decode(repeat_));
        length = LengthBase[k] + 2 + Read(LengthBits[k]);
        if (distance >= 257) ++length;
        if (distance >= 8192) ++length;
        if (distance >= 262144) ++length;
      } else {
        distance = lastDistance_;
        length = lastLength_;
      }
      recent_[counter_ & 3] = distance;
      ++counter_;
      lastDistance_ = distance;
      lastLength_ = length;
      decoded += length;
      for (uint32_t i = 0; i < length; ++i) Put(window_[(pos_ - distance) & 0xFFFFF]);
    }
    // The trailing tables.
    trailingLooked_ = top_ >= p_ + 5;
    bytesLeft_ = packed.size() * 8 > Bit() ? (packed.size() * 8 - Bit()) / 8 : 0;
    if (trailingLooked_ && Decode(main_) == 269 && !ReadTables()) return false;
    return true;
  }

  bool trailingLooked_ = false;  // the last entry looked for trailing tables
  size_t bytesLeft_ = 0;         // whole packed bytes after its last symbol

 private:
  static constexpr uint32_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                              24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static constexpr uint32_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  static constexpr uint32_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
  static constexpr uint32_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
  // Distance slots: two per number of extra bits from 0 to 15 after the
  // first four, then 16 bits for slots 34-47.
  static uint32_t DistanceBits(int d) { return d < 4 ? 0 : d < 34 ? static_cast<uint32_t>(d / 2 - 1) : 16; }
  static uint32_t DistanceBase(int d) {
    uint32_t base = 0;
    for (int i = 0; i < d; ++i) base += 1u << DistanceBits(i);
    return base;
  }

  void Put(uint8_t byte) {
    window_[pos_] = byte;
    pos_ = (pos_ + 1) & 0xFFFFF;
    if (out_->size() < unpackedSize_) out_->push_back(byte);
  }

  size_t Bit() const { return (base_ + p_) * 8 + b_; }  // in the packed data

  void Refill() {
    std::memmove(in_, in_ + 8160, 32);
    p_ -= 8160;
    base_ += 8160;
    size_t n = std::min<size_t>(8160, data_->size() - taken_);
    std::copy(data_->begin() + taken_, data_->begin() + taken_ + n, in_ + 32);
    taken_ += n;
    top_ = n > 0 ? 32 + n : p_;
  }

  uint32_t Peek() const {
    uint32_t v = static_cast<uint32_t>(in_[p_]) << 16 | static_cast<uint32_t>(in_[p_ + 1]) << 8 | in_[p_ + 2];
    return (v >> (8 - b_)) & 0xFFFF;
  }
  void Consume(uint32_t n) {
    b_ += n;
    p_ += b_ / 8;
    b_ %= 8;
  }
  uint32_t Read(uint32_t n) {
    if (n == 0) return 0;
    uint32_t v = Peek() >> (16 - n);
    Consume(n);
    return v;
  }

  static void Build(const uint8_t* l, int n, ReferenceTable& t) {
    int count[16] = {};
    for (int i = 0; i < n; ++i) count[l[i]]++;
    count[0] = 0;
    int c = 0;
    t.L[0] = t.S[0] = 0;
    for (int k = 1; k <= 15; ++k) {
      c = 2 * (c + count[k]);
      t.L[k] = std::min(c << (15 - k), 65535);
      t.S[k] = t.S[k - 1] + count[k - 1];
    }
    t.symbols.assign(n, 0);
    int next[16];
    std::copy(std::begin(t.S), std::end(t.S), next);
    for (int i = 0; i < n; ++i)
      if (l[i] != 0) t.symbols[next[l[i]]++] = i;
  }

  uint32_t Decode(const ReferenceTable& t) {
    int v = static_cast<int>(Peek() & 0xFFFE);
    int k = 15;
    for (int i = 1; i <= 14; ++i) {
      if (v < t.L[i]) {
        k = i;
        break;
      }
    }
    Consume(static_cast<uint32_t>(k));
    size_t j = static_cast<size_t>(t.S[k] + ((v - t.L[k - 1]) >> (16 - k)));
    if (j >= t.symbols.size()) j = 0;
    return static_cast<uint32_t>(t.symbols[j]);
  }

  bool ReadTables() {
    if (p_ > 8167) Refill();
    uint32_t v = Peek();
    if (v & 0x8000) return false;  // audio mode: not modelled
    if (!(v & 0x4000)) std::fill(std::begin(previous_), std::end(previous_), 0);
    Consume(2);
    const int size = 374;
    uint8_t bitLengths[19];
    for (uint8_t& l : bitLengths) l = static_cast<uint8_t>(Read(4));
    ReferenceTable bitTable;
    Build(bitLengths, 19, bitTable);
    uint8_t lengths[374] = {};
    int i = 0;
    while (i < size) {
      if (p_ > 8187) Refill();
      uint32_t s = Decode(bitTable);
      if (s <= 15) {
        lengths[i] = static_cast<uint8_t>((previous_[i] + s) & 15);
        ++i;
      } else if (s == 16) {
        if (i == 0) return false;  // nothing to repeat: left open by the format
        for (uint32_t n = 3 + Read(2); n > 0 && i < size; --n, ++i) lengths[i] = lengths[i - 1];
      } else {
        uint32_t n = s == 17 ? 3 + Read(3) : 11 + Read(7);
        for (; n > 0 && i < size; --n, ++i) lengths[i] = 0;
      }
    }
    Build(lengths, 298, main_);
    Build(lengths + 298, 48, distance_);
    Build(lengths + 346, 28, repeat_);
    std::copy(lengths, lengths + size, previous_);
    return true;
  }

  const Bytes* data_ = nullptr;
  size_t taken_ = 0;  // packed bytes copied into the buffer so far
  Bytes* out_ = nullptr;
  uint32_t unpackedSize_ = 0;
  uint8_t in_[8192 + 8] = {};
  size_t p_ = 0, b_ = 0, top_ = 0;
  size_t base_ = 0;  // offset in the packed data of in_[0]
  uint32_t recent_[4] = {}, counter_ = 0, lastDistance_ = 0, lastLength_ = 0;
  uint8_t previous_[1028] = {};
  ReferenceTable main_, distance_, repeat_;
  std::vector<uint8_t> window_;
  uint32_t pos_ = 0;
};

// The decoder and the reference give the same bytes for every LZ stream of
// the encoder's cases, solid streams entry after entry.
TEST(RarUnpackReference, EveryLzStreamDecodesAsTheReferenceDecodesIt) {
  int compared = 0;
  for (const rartest::StreamCase& c : rartest::StreamCases()) {
    SCOPED_TRACE(c.name);
    rartest::RarEncoder e;
    c.build(e);
    std::vector<Bytes> packed = e.Finish();
    ASSERT_EQ(e.error, "");
    Reference reference;
    RarUnpackStatePtr state(RarUnpackCreate());
    for (size_t i = 0; i < packed.size(); ++i) {
      uint32_t size = static_cast<uint32_t>(e.Expected()[i].size());
      Bytes want;
      if (!reference.Unpack(packed[i], size, e.Continuations()[i], want)) break;  // audio from here on
      rartest::Decoded got = rartest::DecodeEntry(*state, packed[i], size, e.Continuations()[i]);
      EXPECT_TRUE(got.out == want) << "entry " << i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 20);
}

// A solid entry that ends with a table switch in its last bytes: whether the
// next entry decodes with the new tables is the reference's read-top rule,
// not the number of bytes really left. The first entry's length is varied
// so that its end falls before, and just after, a refill of the reference's
// buffer that finds nothing; the second entry is coded for the tables the
// reference will use, so each decodes to its own bytes only by that rule.
TEST(RarUnpackReference, TrailingTablesFollowTheReadTopRule) {
  const Bytes second = [] {
    Bytes b;
    for (int i = 0; i < 3000; ++i) b.push_back(static_cast<uint8_t>(0x11 * (1 + i % 3)));  // 11 22 33 ...
    return b;
  }();
  // The first entry's tables, fixed so that both encodings below share
  // them: every literal and the table switch.
  rartest::RarTableOptions fixed;
  fixed.lengths.assign(374, 0);
  for (int i = 0; i < 256; ++i) fixed.lengths[i] = i < 254 ? 8 : 9;
  fixed.lengths[256] = fixed.lengths[269] = 9;
  rartest::RarTableOptions small;  // only the second entry's three literals
  int fellBack = 0, read = 0;
  std::vector<size_t> lengths;
  // Around the end of the first buffer, and of the first refill.
  for (size_t l = 8060; l < 8200; l += 10) lengths.push_back(l);
  for (size_t l = 16220; l < 16340; l += 10) lengths.push_back(l);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    Bytes first = rartest::RandomBytes(length, 90);
    // With the trailing set, and the second entry coded for it; and without
    // it, the second entry coded for the first entry's tables.
    std::vector<Bytes> with, without;
    for (bool trailing : {true, false}) {
      rartest::RarEncoder e;
      e.BeginEntry(false);
      e.Tables(fixed);
      e.Compress(first, rartest::LiteralsOnly());
      if (trailing) e.Tables(small);
      e.EndEntry();
      e.BeginEntry(true);
      e.Compress(second, rartest::LiteralsOnly());
      e.EndEntry();
      (trailing ? with : without) = e.Finish();
      ASSERT_EQ(e.error, "");
    }
    Reference probe;
    Bytes out;
    ASSERT_TRUE(probe.Unpack(with[0], static_cast<uint32_t>(first.size()), false, out));
    ASSERT_TRUE(out == first);
    bool looks = probe.trailingLooked_;
    if (!looks && probe.bytesLeft_ >= 5) ++fellBack;  // bytes are left, yet the rule says no
    if (looks) ++read;
    const Bytes& next = looks ? with[1] : without[1];

    Reference reference;
    Bytes a, b;
    ASSERT_TRUE(reference.Unpack(with[0], static_cast<uint32_t>(first.size()), false, a));
    ASSERT_TRUE(reference.Unpack(next, static_cast<uint32_t>(second.size()), true, b));
    ASSERT_TRUE(b == second) << "the reference itself";

    RarUnpackStatePtr state(RarUnpackCreate());
    EXPECT_TRUE(rartest::DecodeEntry(*state, with[0], static_cast<uint32_t>(first.size()), false).out == first);
    Bytes got = rartest::DecodeEntry(*state, next, static_cast<uint32_t>(second.size()), true).out;
    EXPECT_TRUE(got == second) << (looks ? "tables read" : "tables kept") << "; first bytes "
                               << (got.empty() ? -1 : got[0]);
  }
  // Both sides of the rule were reached.
  EXPECT_GT(fellBack, 0);
  EXPECT_GT(read, 0);
}

}  // namespace
