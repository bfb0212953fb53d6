/*
 * Encodes bytes into RAR's LZ and audio bit streams, giving tests control over each symbol and
 * code table. The work has two phases. Between BeginEntry and EndEntry, calls such as Literal,
 * Match, Audio and Compress record operations in ops_ and append the plain bytes to history_ and
 * expected_. Finish then derives Huffman lengths from the symbols recorded under each table set
 * and writes the bits, one buffer per entry. Tables must come before the first symbol of a fresh
 * stream, and misuse is reported through the error string, not by an exception.
 */
#include "support/rar_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <queue>

namespace rartest {

namespace {

constexpr uint32_t WindowSize = 1u << 20;
constexpr int MainSymbols = 298, DistanceSymbols = 48, RepeatSymbols = 28, AudioSymbols = 257;
// An LZ table set is sent as one run of 374 lengths: 298 main, 48 distance and 28 repeat. Finish
// cuts it up again at these offsets.
constexpr int LzTableSize = MainSymbols + DistanceSymbols + RepeatSymbols;

const uint32_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t DistanceBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const uint8_t DistanceBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                  7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                  15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint32_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The slot whose range holds value (value >= base[0]).
template <size_t N>
int SlotOf(const uint32_t (&base)[N], uint32_t value) {
  // Moves up while the next slot's base is still within value, so the last slot takes all larger
  // values. Callers range-check first. In ShortBase, 19 stops at slot 3, since 16 <= 19 < 32.
  int slot = 0;
  while (slot + 1 < static_cast<int>(N) && base[slot + 1] <= value) ++slot;
  return slot;
}

// Far distances imply extra length that is not coded: 1 from 8192 and 2 from 262144. The encoder
// subtracts it before choosing a length slot, so the shortest codable match grows by the same
// amount.
uint32_t LongBonus(uint32_t distance) { return (distance >= 8192) + (distance >= 262144); }

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    // The highest bit goes out first, which a prefix code needs, because the reader decides bit by
    // bit from the top of the code.
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<uint8_t>(current_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) {
        bytes_.push_back(current_);
        current_ = 0;
        used_ = 0;
      }
    }
  }
  Bytes Take() {
    // A partial last byte is filled with zero bits at its low end: after the three bits 101 it
    // becomes 0xA0. Resetting the state makes the next entry start on a byte boundary.
    if (used_ != 0) bytes_.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
    Bytes out;
    out.swap(bytes_);
    current_ = 0;
    used_ = 0;
    return out;
  }

 private:
  Bytes bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

// Huffman code lengths of at most maxLength bits; symbols with count 0 get
// no code. Counts are halved until the longest code fits.
std::vector<uint8_t> HuffmanLengths(std::vector<uint32_t> counts, int maxLength = 15) {
  size_t n = counts.size();
  std::vector<uint8_t> lengths(n, 0);
  for (;;) {
    std::vector<int> used;
    for (size_t i = 0; i < n; ++i)
      if (counts[i] != 0) used.push_back(static_cast<int>(i));
    if (used.empty()) return lengths;
    // A lone symbol has no pair to join and would come out with depth 0, which means no code, so
    // it is given one bit.
    if (used.size() == 1) {
      lengths[used[0]] = 1;
      return lengths;
    }
    // Nodes 0..n-1 are symbols, later ones are joined pairs.
    std::vector<int> parent(n + used.size(), -1);
    using Item = std::pair<uint64_t, int>;
    // The smallest count comes out first, and ties go to the lower node number, so the same counts
    // give the same lengths on each run.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (int s : used) queue.push({counts[s], s});
    int next = static_cast<int>(n);
    while (queue.size() > 1) {
      Item a = queue.top();
      queue.pop();
      Item b = queue.top();
      queue.pop();
      parent[a.second] = parent[b.second] = next;
      queue.push({a.first + b.first, next++});
    }
    int longest = 0;
    for (int s : used) {
      int depth = 0;
      // A symbol's code length is its number of steps up to the root, the one node whose parent is
      // still -1.
      for (int p = s; parent[p] != -1; p = parent[p]) ++depth;
      lengths[s] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= maxLength) return lengths;
    for (uint32_t& c : counts)
      if (c != 0) c = (c + 1) / 2;
  }
}

// Canonical codes in the order the decoder assigns them: by length, then by
// symbol value.
std::vector<uint32_t> CanonicalCodes(const uint8_t* lengths, size_t n) {
  uint32_t count[16] = {};
  for (size_t i = 0; i < n; ++i) count[lengths[i] & 15]++;
  // Symbols without a code must not push the first code of length 1 upwards.
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int k = 1; k < 16; ++k) {
    // The first code of a length follows the last one of the length before, with a zero bit added.
    // Lengths 2, 1, 3, 3 give the codes 10, 0, 110 and 111.
    code = (code + count[k - 1]) << 1;
    next[k] = code;
  }
  std::vector<uint32_t> codes(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  return codes;
}

// One table ready for writing. The codes are derived from the lengths in Set, so the two vectors
// stay the same size and in step.
struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  void Set(const uint8_t* l, size_t n) {
    lengths.assign(l, l + n);
    codes = CanonicalCodes(l, n);
  }
};

// At least two codes per table: a one-code table is not a complete code.
void PadCounts(std::vector<uint32_t>& counts) {
  size_t used = 0;
  for (uint32_t c : counts) used += c != 0;
  // Fills in from the lowest unused symbols and stops at two, so a table that already has two or
  // more codes is left as it is.
  for (size_t i = 0; used < 2 && i < counts.size(); ++i)
    if (counts[i] == 0) {
      counts[i] = 1;
      ++used;
    }
}

}  // namespace

void RarEncoder::BeginEntry(bool solidContinuation) {
  if (inEntry_) error = "BeginEntry inside an entry";
  inEntry_ = true;
  expected_.emplace_back();
  continuations_.push_back(solidContinuation);
  // A solid continuation keeps the history, tables, recent distances and audio predictors, so its
  // matches may reach into earlier entries. Anything below is reset for a fresh stream alone.
  if (solidContinuation) return;
  history_.clear();
  haveTables_ = false;
  currentChannel_ = 0;
  channelDelta_ = 0;
  for (Channel& c : channels_) c = Channel{};
  std::memset(recent_, 0, sizeof recent_);
  recentCount_ = 0;
  lastDistance_ = lastLength_ = 0;
}

void RarEncoder::Tables(const RarTableOptions& options) {
  if (!inEntry_) error = "Tables outside an entry";
  TableSet set;
  set.options = options;
  // Once a stream has tables, the decoder learns of new ones through a switch symbol in the old
  // code. The first set of a stream has no such symbol.
  set.announced = haveTables_;
  // The channel and mode are noted before this call changes them, because the switch symbol
  // belongs to the old tables and to the channel whose turn it is.
  set.switchChannel = static_cast<uint8_t>(currentChannel_);
  set.switchFromAudio = audioMode_;
  if (options.audio && (options.channels < 1 || options.channels > 4)) error = "channel count";
  size_t size = options.audio ? AudioSymbols * static_cast<size_t>(options.channels) : LzTableSize;
  if (!options.lengths.empty() && options.lengths.size() != size) error = "explicit lengths size";
  Op op{Op::TableSet};
  op.tables = static_cast<int>(tableSets_.size());
  tableSets_.push_back(set);
  ops_.push_back(op);
  haveTables_ = true;
  audioMode_ = options.audio;
  if (audioMode_) {
    channelCount_ = options.channels;
    // With fewer channels than before, the turn may point past the last one, so it starts over at
    // the first.
    if (currentChannel_ >= channelCount_) currentChannel_ = 0;
  }
}

// Gate for the LZ operations. On failure the caller returns before it records an operation or
// appends a byte, so ops_ and history_ stay in step.
bool RarEncoder::NeedLz(const char* what) {
  if (!inEntry_ || !haveTables_ || audioMode_) {
    error = std::string(what) + " needs LZ tables";
    return false;
  }
  return true;
}

void RarEncoder::Append(uint8_t byte) {
  history_.push_back(byte);
  // The entry's own bytes are kept apart from history_, which runs on through solid entries and
  // serves as the match window.
  expected_.back().push_back(byte);
}

void RarEncoder::RememberMatch(uint32_t length, uint32_t distance) {
  // A ring of four distances: the count selects the slot, so the fifth match overwrites the first.
  // Repeats and short matches are entered too, which means the ring can hold the same distance
  // more than once.
  recent_[recentCount_ & 3] = distance;
  recentCount_++;
  lastDistance_ = distance;
  lastLength_ = length;
}

// The window holds the last 2^20 bytes, zeros before the stream's first.
void RarEncoder::CopyMatch(uint32_t length, uint32_t distance) {
  uint64_t back = distance == 0 ? WindowSize : distance;
  // Goes byte by byte because a match may overlap its own output: length 5 at distance 1 repeats
  // the last byte five times, reading bytes this loop has just appended.
  for (uint32_t i = 0; i < length; ++i) {
    uint64_t n = history_.size();
    Append(n >= back ? history_[n - back] : 0);
  }
}

void RarEncoder::Literal(uint8_t byte) {
  if (!NeedLz("Literal")) return;
  Op op{Op::Main};
  op.symbol = byte;
  ops_.push_back(op);
  Append(byte);
}

void RarEncoder::Match(uint32_t length, uint32_t distance) {
  if (!NeedLz("Match")) return;
  uint32_t bonus = LongBonus(distance);
  if (distance < 1 || distance > WindowSize || length < 3 + bonus || length > 258 + bonus) {
    error = "Match out of range";
    return;
  }
  Op op{Op::Main};
  // Length 21 at distance 10000 has bonus 1, so code is 17: slot 12, symbol 282, with extra value
  // 1 in two bits. Distance minus 1 is 9999, which falls in distance slot 26 with 1807 left for
  // its 12 extra bits.
  uint32_t code = length - bonus - 3;
  int slot = SlotOf(LengthBase, code);
  op.symbol = static_cast<uint16_t>(270 + slot);
  op.extraBits = LengthBits[slot];
  op.extra = code - LengthBase[slot];
  int d = SlotOf(DistanceBase, distance - 1);
  op.second = static_cast<int16_t>(d);
  op.secondBits = DistanceBits[d];
  op.secondExtra = distance - 1 - DistanceBase[d];
  ops_.push_back(op);
  RememberMatch(length, distance);
  CopyMatch(length, distance);
}

void RarEncoder::RepeatLast() {
  if (!NeedLz("RepeatLast")) return;
  Op op{Op::Main};
  // Symbol 256 carries neither length nor distance; the last match's values supply both.
  op.symbol = 256;
  ops_.push_back(op);
  uint32_t length = lastLength_, distance = lastDistance_;
  RememberMatch(length, distance);
  CopyMatch(length, distance);
}

void RarEncoder::Recent(int index, uint32_t length) {
  if (!NeedLz("Recent")) return;
  if (index < 0 || index > 3) {
    error = "Recent index";
    return;
  }
  // Index 0 is the newest distance. With six matches remembered it sits in slot 5 & 3 = 1, and
  // index 3 in slot 2.
  uint32_t distance = recent_[(recentCount_ - 1 - index) & 3];
  // The minimum length here is 2, with one more byte implied from distance 257 on top of the
  // long-distance bonus. At distance 300, length 10 is therefore coded as 10 - 1 - 2 = 7.
  uint32_t bonus = (distance >= 257) + LongBonus(distance);
  if (length < 2 + bonus || length > 257 + bonus) {
    error = "Recent length out of range";
    return;
  }
  Op op{Op::Main};
  op.symbol = static_cast<uint16_t>(257 + index);
  uint32_t code = length - bonus - 2;
  int slot = SlotOf(LengthBase, code);
  op.second = static_cast<int16_t>(slot);
  // The length goes through the repeat table, not the distance table; both Finish's counting and
  // its writing go by this flag.
  op.secondIsRepeat = true;
  op.secondBits = LengthBits[slot];
  op.secondExtra = code - LengthBase[slot];
  ops_.push_back(op);
  RememberMatch(length, distance);
  CopyMatch(length, distance);
}

void RarEncoder::Short(uint32_t distance) {
  if (!NeedLz("Short")) return;
  if (distance < 1 || distance > 256) {
    error = "Short distance out of range";
    return;
  }
  // The length is fixed at 2, so the symbol and its extra bits describe the distance alone.
  // Distance 20 gives slot 3, symbol 264 and extra value 3 in four bits.
  int slot = SlotOf(ShortBase, distance - 1);
  Op op{Op::Main};
  op.symbol = static_cast<uint16_t>(261 + slot);
  op.extraBits = ShortBits[slot];
  op.extra = distance - 1 - ShortBase[slot];
  ops_.push_back(op);
  RememberMatch(2, distance);
  CopyMatch(2, distance);
}

// The same adaptive predictor as the decoder, run forwards: the error is
// what makes the decoder's prediction come out as the wanted byte.
uint8_t RarEncoder::AudioError(uint8_t byte) {
  Channel& v = channels_[currentChannel_];
  v.byteCount++;
  // Shifts from the oldest entry to the newest, since each line reads a value the next one
  // overwrites. d[0] is the last delta, and the entries after it are successive changes of the
  // delta.
  v.d[3] = v.d[2];
  v.d[2] = v.d[1];
  v.d[1] = v.lastDelta - v.d[0];
  v.d[0] = v.lastDelta;
  int32_t sum = 8 * static_cast<int32_t>(v.lastByte) + v.k[0] * v.d[0] + v.k[1] * v.d[1] +
                v.k[2] * v.d[2] + v.k[3] * v.d[3] + v.k[4] * channelDelta_;
  // The weights count in eighths, which is why the last byte enters the sum times 8 and the shift
  // by 3 takes that out again.
  uint32_t predicted = static_cast<uint32_t>(sum >> 3) & 0xFF;
  uint8_t e = static_cast<uint8_t>(predicted - byte);

  int32_t d = static_cast<int8_t>(e) * 8;
  // channelDelta_ still belongs to the byte coded just before, from the neighbouring channel when
  // there are several. It must be read here, before it is replaced by this byte's delta.
  int32_t against[5] = {v.d[0], v.d[1], v.d[2], v.d[3], channelDelta_};
  v.errors[0] += static_cast<uint32_t>(std::abs(d));
  for (int i = 0; i < 5; ++i) {
    // Slot 0 totals the error with the weights as they are. Each weight has two further slots, the
    // first estimating the error if it were one lower, the second if it were one higher.
    v.errors[1 + 2 * i] += static_cast<uint32_t>(std::abs(d - against[i]));
    v.errors[2 + 2 * i] += static_cast<uint32_t>(std::abs(d + against[i]));
  }
  v.lastDelta = channelDelta_ = static_cast<int8_t>(static_cast<uint8_t>(byte - v.lastByte));
  v.lastByte = byte;
  // Each 32 bytes of a channel, at most one weight moves by one step. If slot 4 is smallest, (4 -
  // 1) / 2 = 1 and the slot is even, so k[1] goes up. As the limits are tested on the old value,
  // weights run from -17 to 16.
  if (v.byteCount % 32 == 0) {
    int best = 0;
    for (int i = 1; i < 11; ++i)
      if (v.errors[i] < v.errors[best]) best = i;
    std::memset(v.errors, 0, sizeof v.errors);
    if (best != 0) {
      int32_t& k = v.k[(best - 1) / 2];
      if (best % 2 == 1 && k >= -16) --k;
      if (best % 2 == 0 && k < 16) ++k;
      lowestWeight = std::min(lowestWeight, k);
      highestWeight = std::max(highestWeight, k);
    }
  }
  return e;
}

void RarEncoder::Audio(const Bytes& data) {
  if (!inEntry_ || !haveTables_ || !audioMode_) {
    error = "Audio needs audio tables";
    return;
  }
  for (uint8_t byte : data) {
    // Each byte goes to the next channel in turn, and the operation stores its channel because
    // Finish needs it to pick the table. The turn is kept between calls, so a later call carries
    // on where this one stopped.
    Op op{Op::AudioError};
    op.channel = static_cast<uint8_t>(currentChannel_);
    op.symbol = AudioError(byte);
    ops_.push_back(op);
    Append(byte);
    if (++currentChannel_ == channelCount_) currentChannel_ = 0;
  }
}

void RarEncoder::Compress(const Bytes& data, const RarLzOptions& options) {
  // Tables must already have been set, as this method starts new ones only at the tablesEvery
  // interval.
  if (!NeedLz("Compress")) return;
  // Hash chains over the stream so far and the new data.
  Bytes buf = history_;
  size_t base = buf.size();
  buf.insert(buf.end(), data.begin(), data.end());
  constexpr int HashBits = 18;
  // Both heads hold the newest position, or -1 for none: head by a hash of three bytes, pairHead
  // by the exact two bytes. chain links a position to the previous one with the same hash.
  std::vector<int64_t> head(1u << HashBits, -1), pairHead(1u << 16, -1);
  std::vector<int64_t> chain(buf.size(), -1);
  auto hash = [&](size_t p) {
    uint32_t v = buf[p] | buf[p + 1] << 8 | buf[p + 2] << 16;
    return (v * 2654435761u) >> (32 - HashBits);
  };
  auto insert = [&](size_t p) {
    // A pair needs two bytes and a hash three, so the last positions of the buffer enter fewer
    // tables, or none, and nothing is read past its end.
    if (p + 1 < buf.size()) pairHead[buf[p] | buf[p + 1] << 8] = static_cast<int64_t>(p);
    if (p + 2 >= buf.size()) return;
    uint32_t h = hash(p);
    chain[p] = head[h];
    head[h] = static_cast<int64_t>(p);
  };
  // Earlier positions are out of reach of any match, so just the last window of the history is
  // indexed.
  for (size_t p = base > WindowSize ? base - WindowSize : 0; p < base; ++p) insert(p);

  auto matchLength = [&](size_t p, uint64_t distance, size_t limit) -> uint32_t {
    // Never reaches before the first byte of the stream, although CopyMatch would supply zeros
    // there. Zero distances, as in recent slots not yet filled, are turned down as well.
    if (distance == 0 || distance > p || distance > options.maxDistance) return 0;
    uint32_t n = 0;
    while (n < limit && buf[p + n] == buf[p - distance + n]) ++n;
    return n;
  };

  uint32_t sinceTables = 0;
  size_t p = base;
  while (p < buf.size()) {
    // The interval is counted in plain bytes and tested between symbols, so a long match can
    // overshoot it before new tables start.
    if (options.tablesEvery != 0 && sinceTables >= options.tablesEvery) {
      Tables(options.tables);
      sinceTables = 0;
    }
    size_t limit = std::min<size_t>(258, buf.size() - p);
    uint32_t bestLength = 0, bestDistance = 0;
    if (options.matches && limit >= 3) {
      int depth = options.chainDepth;
      for (int64_t c = head[hash(p)]; c >= 0 && depth-- > 0; c = chain[c]) {
        uint64_t distance = p - static_cast<size_t>(c);
        // A chain runs from newest to oldest, so the distance grows with each step and the rest
        // would be too far as well.
        if (distance > options.maxDistance) break;
        uint32_t n = matchLength(p, distance, limit);
        // A shared hash is no proof of equal bytes, so the real length decides. The strict
        // comparison keeps the nearest of equally long candidates, and the second test drops those
        // too short for Match to accept at that distance.
        if (n > bestLength && n >= 3 + LongBonus(static_cast<uint32_t>(distance))) {
          bestLength = n;
          bestDistance = static_cast<uint32_t>(distance);
        }
      }
    }
    uint32_t produced = 0;
    // The last match again, when it is at least as good.
    uint32_t lastRun = options.repeatLast && lastLength_ >= 2 ? matchLength(p, lastDistance_, limit) : 0;
    int recentIndex = -1;
    uint32_t recentLength = 0;
    if (options.recent) {
      for (int i = 0; i < 4; ++i) {
        uint32_t distance = recent_[(recentCount_ - 1 - i) & 3];
        uint32_t bonus = (distance >= 257) + LongBonus(distance);
        // Capped at the longest length Recent accepts for this distance.
        uint32_t n = std::min<uint32_t>(matchLength(p, distance, limit), 257 + bonus);
        if (n >= 2 + bonus && n > recentLength) {
          recentLength = n;
          recentIndex = i;
        }
      }
    }
    // Symbol 256 repeats the last length in full, so that many bytes must match here, and no other
    // candidate may be longer.
    if (lastRun >= lastLength_ && lastLength_ >= std::max<uint32_t>(bestLength, recentLength) &&
        lastLength_ >= 2) {
      RepeatLast();
      produced = lastLength_;
    } else if (recentIndex >= 0 && recentLength + 1 >= bestLength) {
      Recent(recentIndex, recentLength);
      produced = recentLength;
    } else if (bestLength >= 3) {
      Match(bestLength, bestDistance);
      produced = bestLength;
    } else if (options.shortMatches && limit >= 2) {
      int64_t c = pairHead[buf[p] | buf[p + 1] << 8];
      if (c >= 0 && p - static_cast<size_t>(c) <= 256 && p - static_cast<size_t>(c) <= options.maxDistance) {
        Short(static_cast<uint32_t>(p - static_cast<size_t>(c)));
        produced = 2;
      }
    }
    if (produced == 0) {
      Literal(buf[p]);
      produced = 1;
    }
    // Positions inside a match are indexed too, so later data can refer to them. This happens
    // after the search, so a position does not find itself.
    for (uint32_t i = 0; i < produced; ++i) insert(p + i);
    p += produced;
    sinceTables += produced;
  }
  // The calls above rebuilt the plain bytes in history_ from the chosen symbols, so comparing its
  // tail with the input checks every choice made.
  if (!std::equal(data.begin(), data.end(), history_.end() - static_cast<std::ptrdiff_t>(data.size())))
    error = "Compress did not reproduce its input";
}

void RarEncoder::EndEntry() {
  if (!inEntry_) error = "EndEntry outside an entry";
  inEntry_ = false;
  ops_.push_back(Op{Op::EntryEnd});
}

std::vector<Bytes> RarEncoder::Finish() {
  if (inEntry_) EndEntry();
  std::vector<Bytes> entries;

  // Code lengths of every table set, from the symbols coded with it.
  std::vector<std::vector<uint8_t>> setLengths(tableSets_.size());
  for (size_t i = 0; i < ops_.size(); ++i) {
    if (ops_[i].kind != Op::TableSet) continue;
    const TableSet& set = tableSets_[ops_[i].tables];
    const RarTableOptions& o = set.options;
    // Explicit lengths are taken as given, unpadded. A symbol they leave without a code is
    // reported later, when it is due to be written.
    if (!o.lengths.empty()) {
      setLengths[ops_[i].tables] = o.lengths;
      continue;
    }
    int channels = o.audio ? o.channels : 0;
    std::vector<std::vector<uint32_t>> counts;
    if (o.audio) {
      counts.assign(channels, std::vector<uint32_t>(AudioSymbols, 0));
    } else {
      counts = {std::vector<uint32_t>(MainSymbols, 0), std::vector<uint32_t>(DistanceSymbols, 0),
                std::vector<uint32_t>(RepeatSymbols, 0)};
    }
    for (auto& c : counts) {
      if (o.allSymbols)
        for (uint32_t& x : c) x = 1;
    }
    // The switch symbol always has a code, so the set can be replaced.
    if (o.audio) {
      for (auto& c : counts) c[256]++;
    } else {
      counts[0][269]++;
    }
    // Counting runs past entry ends up to the next table set, because a solid continuation goes on
    // using the tables of the entry before it.
    for (size_t j = i + 1; j < ops_.size() && ops_[j].kind != Op::TableSet; ++j) {
      const Op& op = ops_[j];
      if (op.kind == Op::AudioError && o.audio) counts[op.channel][op.symbol]++;
      if (op.kind == Op::Main && !o.audio) {
        counts[0][op.symbol]++;
        if (op.second >= 0) counts[op.secondIsRepeat ? 2 : 1][op.second]++;
      }
    }
    std::vector<uint8_t> lengths;
    for (auto& c : counts) {
      PadCounts(c);
      std::vector<uint8_t> l = HuffmanLengths(c);
      lengths.insert(lengths.end(), l.begin(), l.end());
    }
    setLengths[ops_[i].tables] = lengths;
  }

  BitWriter out;
  // The lengths sent last, against which the next set is coded as differences. It is sized for
  // four audio channels, 1028 lengths, which also holds the 374 of an LZ set.
  uint8_t previous[4 * AudioSymbols] = {};
  Code main, distance, repeat, audio[4];
  bool audioMode = false;
  auto put = [&](const Code& code, uint32_t symbol) {
    if (symbol >= code.lengths.size() || code.lengths[symbol] == 0) {
      error = "symbol " + std::to_string(symbol) + " has no code";
      return;
    }
    out.Put(code.codes[symbol], code.lengths[symbol]);
  };

  for (const Op& op : ops_) {
    switch (op.kind) {
      case Op::Main:
        put(main, op.symbol);
        out.Put(op.extra, op.extraBits);
        if (op.second >= 0) {
          put(op.secondIsRepeat ? repeat : distance, static_cast<uint32_t>(op.second));
          out.Put(op.secondExtra, op.secondBits);
        }
        break;
      case Op::AudioError:
        put(audio[op.channel], op.symbol);
        break;
      case Op::EntryEnd:
        // Extractors read ahead past the last code; two spare bytes stay
        // below what makes the decoder look for trailing tables.
        out.Put(0, 16);
        entries.push_back(out.Take());
        break;
      case Op::TableSet: {
        const TableSet& set = tableSets_[op.tables];
        const RarTableOptions& o = set.options;
        // The switch symbol has to be written while the old codes are still loaded; they are
        // replaced at the end of this case.
        if (set.announced) {
          if (set.switchFromAudio) {
            put(audio[set.switchChannel], 256);
          } else {
            put(main, 269);
          }
        } else {
          std::memset(previous, 0, sizeof previous);
        }
        const std::vector<uint8_t>& lengths = setLengths[op.tables];
        int size = static_cast<int>(lengths.size());
        out.Put(o.audio, 1);
        out.Put(o.keepPrevious, 1);
        if (o.audio) out.Put(static_cast<uint32_t>(o.channels - 1), 2);
        if (!o.keepPrevious) std::memset(previous, 0, sizeof previous);

        // The lengths as bit-length symbols with their extra bits.
        std::vector<std::pair<int, uint32_t>> seq;
        bool overlongSent = false;
        int i = 0;
        while (i < size) {
          if (o.runCodes && lengths[i] == 0) {
            int run = 1;
            while (i + run < size && lengths[i + run] == 0) ++run;
            // Announces 138 zeros however few remain, so that with 20 left the run claims to go
            // 118 lengths past the table's end.
            if (o.overlongFinalRun && i + run == size && run >= 3 && run <= 138) {
              seq.push_back({18, 127});
              i = size;
              overlongSent = true;
              continue;
            }
            if (run >= 11) {
              // Symbol 18 covers 11 to 138 zeros. A run of 200 becomes 138 and then 62, while of
              // 140 the last two are left to the difference codes.
              int take = std::min(run, 138);
              seq.push_back({18, static_cast<uint32_t>(take - 11)});
              i += take;
              continue;
            }
            if (run >= 3) {
              seq.push_back({17, static_cast<uint32_t>(run - 3)});
              i += run;
              continue;
            }
          }
          // Symbol 16 repeats the length just before it in this same table, 3 to 6 times, so it
          // cannot be the first symbol. Eight repeats become one of six and two single
          // differences.
          if (o.runCodes && i > 0 && lengths[i] == lengths[i - 1]) {
            int run = 1;
            while (i + run < size && lengths[i + run] == lengths[i - 1]) ++run;
            if (run >= 3) {
              int take = std::min(run, 6);
              seq.push_back({16, static_cast<uint32_t>(take - 3)});
              i += take;
              continue;
            }
          }
          // The difference is taken modulo 16: a length of 3 after a previous 5 is sent as 14, and
          // 5 + 14 modulo 16 is 3 again.
          seq.push_back({(lengths[i] - previous[i]) & 15, 0});
          ++i;
        }
        if (o.overlongFinalRun && !overlongSent) error = "no zero run at the table's end";
        std::vector<uint32_t> counts(19, 0);
        for (auto& s : seq) counts[s.first]++;
        PadCounts(counts);
        std::vector<uint8_t> bitLengths = HuffmanLengths(counts);
        // These 19 lengths go out raw in four bits each, which fits because HuffmanLengths stops
        // at 15 by default.
        for (uint8_t l : bitLengths) out.Put(l, 4);
        Code bl;
        bl.Set(bitLengths.data(), bitLengths.size());
        static const int extraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
        for (auto& s : seq) {
          put(bl, static_cast<uint32_t>(s.first));
          out.Put(s.second, extraBits[s.first]);
        }
        // Kept for every set, so that a later one with keepPrevious has these lengths to build on.
        std::memcpy(previous, lengths.data(), lengths.size());

        audioMode = o.audio;
        if (audioMode) {
          // The channels' lengths lie end to end, so channel c starts at 257 * c.
          for (int c = 0; c < o.channels; ++c) audio[c].Set(lengths.data() + AudioSymbols * c, AudioSymbols);
        } else {
          main.Set(lengths.data(), MainSymbols);
          distance.Set(lengths.data() + MainSymbols, DistanceSymbols);
          repeat.Set(lengths.data() + MainSymbols + DistanceSymbols, RepeatSymbols);
        }
        break;
      }
    }
  }
  (void)audioMode;
  // The recorded operations are used up here, whereas expected_ keeps the plain bytes for
  // comparison.
  ops_.clear();
  tableSets_.clear();
  return entries;
}

}  // namespace rartest
