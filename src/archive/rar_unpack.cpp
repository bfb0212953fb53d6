// RAR 2.0 decompressor.
//
// The stream is LZ77 over a 1 MiB window, coded with canonical Huffman
// tables that are sent inline and may be replaced at any point, or audio
// data: per-channel prediction errors of an adaptive linear predictor.
// Damaged input never stops with an error; it shows as wrong bytes or as
// fewer bytes produced than the entry's unpacked size.
#include "archive/rar_unpack.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t WindowMask = RarWindowSize - 1;

constexpr int MainSymbols = 298;
constexpr int DistanceSymbols = 48;
constexpr int RepeatSymbols = 28;
constexpr int BitLengthSymbols = 19;
constexpr int AudioSymbols = 257;
constexpr int LzTableSize = MainSymbols + DistanceSymbols + RepeatSymbols;  // 374
constexpr int MaxTableSize = 4 * AudioSymbols;                              // 1028

// Input: read in large blocks; the tail slack is kept zero so that a peek
// near the end of the data reads zeros and never leaves the buffer.
constexpr size_t InputSize = 1u << 16;
constexpr size_t InputSlack = 64;
// A refill happens once fewer than this many bytes are left unread; one
// main-loop symbol takes at most 51 bits.
constexpr size_t RefillMargin = 32;

// Window bytes still to be copied out may come this close to the write
// position before they are flushed; the longest match is 260 bytes.
constexpr uint32_t FlushDistance = 270;

// Kept out of the decoding loops it is called from, now and then.
#if defined(_MSC_VER)
#define RAR_NOINLINE __declspec(noinline)
#else
#define RAR_NOINLINE __attribute__((noinline))
#endif

// The first-level lookup resolves codes of up to QuickBits bits at once.
constexpr int QuickBits = 10;

const uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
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
const uint8_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

}  // namespace

// Canonical Huffman code with lengths 1-15. limit[k] is the left-aligned
// 16-bit end of the codes of length k, start[k] their first place in the
// symbol list. quick[] maps the first QuickBits bits to symbol | length << 12
// for codes no longer than that, 0 otherwise.
struct RarDecodeTable {
  uint32_t count = 0;
  uint32_t limit[16] = {};
  uint32_t start[16] = {};
  uint16_t symbols[MainSymbols] = {};
  uint16_t quick[1u << QuickBits] = {};
};

// The predictor of one channel. Its eleven error sums are summed when
// they are compared, every 32 bytes, from the terms of each byte kept since
// the last comparison (error times 8, D1-D4, channel delta): the same
// sums, with fewer writes per byte.
struct RarAudioChannel {
  int32_t k[6] = {};  // the weights K1-K5 in k[1..5]; k[0] is never changed
  int32_t d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  int32_t lastDelta = 0;
  uint32_t byteCount = 0;
  uint32_t lastByte = 0;
  int16_t terms[6][32] = {};
};

struct RarUnpackState {
  // Input of the entry being decoded.
  std::FILE* file = nullptr;
  unsigned char input[InputSize + InputSlack] = {};
  size_t inBits = 0;     // bit index of the next unread bit, most significant first
  size_t inTop = 0;      // end of the valid bytes
  uint32_t packedLeft = 0;
  uint64_t inBase = 0;        // offset in the packed data of input[0]
  uint64_t packedRead = 0;    // packed bytes the file gave so far
  uint64_t lastSymbolAt = 0;  // bit offset in the packed data of the last main-loop symbol
  bool symbolDecoded = false; // a main-loop symbol was decoded for this entry

  // Window and output.
  uint32_t windowPos = 0;
  uint32_t flushedPos = 0;
  uint32_t unpackedSize = 0;
  uint64_t decoded = 0;
  unsigned char* out = nullptr;
  uint32_t* produced = nullptr;
  bool outputFull = false;  // a flush would have passed the unpacked size

  // LZ state.
  uint32_t recent[4] = {};
  uint32_t recentCount = 0;
  uint32_t lastDistance = 0;
  uint32_t lastLength = 0;
  uint8_t previousLengths[MaxTableSize] = {};

  RarDecodeTable mainTable, distanceTable, repeatTable, bitLengthTable;
  RarDecodeTable audioTables[4];

  // Audio state.
  bool audioMode = false;
  int channelCount = 1;
  int currentChannel = 0;
  int32_t channelDelta = 0;
  RarAudioChannel channels[4];

  unsigned char window[RarWindowSize] = {};
};

namespace {

// --- bit input -----------------------------------------------------------

// Reads the next block of packed data behind the unread bytes, once fewer
// than RefillMargin are left. A file that ends before the packed size ends
// the input there.
void RarFillInput(RarUnpackState& s) {
  size_t inPos = s.inBits >> 3;
  if (s.packedLeft == 0 || inPos + RefillMargin <= s.inTop) return;
  size_t keep = s.inTop > inPos ? s.inTop - inPos : 0;
  std::memmove(s.input, s.input + inPos, keep);
  s.inBase += inPos;
  s.inTop = keep;
  s.inBits &= 7;
  size_t want = InputSize - keep;
  if (want > s.packedLeft) want = s.packedLeft;
  size_t got = std::fread(s.input + keep, 1, want, s.file);
  s.packedRead += got;
  s.packedLeft -= static_cast<uint32_t>(got);
  if (got < want) s.packedLeft = 0;
  s.inTop += got;
  std::memset(s.input + s.inTop, 0, InputSlack);
}

// True once more bits have been taken than the packed data holds.
inline bool InputOverrun(const RarUnpackState& s) { return s.packedLeft == 0 && s.inBits > s.inTop * 8; }

// A cursor over the input that keeps the next 57 or more bits in a
// register, reloaded only when fewer than 16 would be left after the bits
// already taken from it.
struct BitCursor {
  const unsigned char* in;
  size_t bits;      // bit index of w's first bit
  uint64_t w = 0;   // the bits from there on, most significant first
  uint32_t used = 0;

  BitCursor(const unsigned char* input, size_t at) : in(input), bits(at) { Reload(); }
  void Reload() {
    bits += used;
    used = 0;
    const unsigned char* p = in + (bits >> 3);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    w = v << (bits & 7);
  }
  // The next 16 bits.
  uint32_t Peek() {
    if (used > 41) Reload();
    return static_cast<uint32_t>((w << used) >> 48);
  }
  void Skip(uint32_t n) { used += n; }
  uint32_t Read(uint32_t n) {
    uint32_t v = Peek() >> (16 - n);
    used += n;
    return v;
  }
  size_t Position() const { return bits + used; }
};

inline uint32_t ReadBits(RarUnpackState& s, uint32_t n) {
  BitCursor c(s.input, s.inBits);
  uint32_t v = c.Read(n);
  s.inBits = c.Position();
  return v;
}

// --- Huffman tables ------------------------------------------------------

void RarBuildDecodeTable(const uint8_t* lengths, int n, RarDecodeTable& t) {
  uint32_t count[16] = {};
  for (int i = 0; i < n; ++i) count[lengths[i] & 15]++;
  count[0] = 0;

  uint32_t c = 0;
  t.limit[0] = 0;
  t.start[0] = 0;
  for (int k = 1; k < 16; ++k) {
    c = 2 * (c + count[k]);
    uint64_t limit = static_cast<uint64_t>(c) << (15 - k);
    t.limit[k] = limit > 65535 ? 65535 : static_cast<uint32_t>(limit);
    t.start[k] = t.start[k - 1] + count[k - 1];
  }
  // c doubles each step, at most 2 * 298 * 2^15: no wrap.

  uint32_t next[16];
  std::memcpy(next, t.start, sizeof next);
  std::memset(t.symbols, 0, sizeof t.symbols);
  for (int i = 0; i < n; ++i) {
    int len = lengths[i] & 15;
    if (len != 0) t.symbols[next[len]++] = static_cast<uint16_t>(i);
  }
  t.count = static_cast<uint32_t>(n);

  // First-level lookup: the code length found for a prefix of QuickBits bits
  // does not depend on the bits after it when it is at most QuickBits, since
  // every limit up to that length is a multiple of 2^(16 - QuickBits) (or
  // the cap, which no even peek value reaches).
  int k = 1;
  for (uint32_t p = 0; p < (1u << QuickBits); ++p) {
    uint32_t v = p << (16 - QuickBits);
    while (k < 15 && v >= t.limit[k]) ++k;
    if (k > QuickBits) {
      std::memset(&t.quick[p], 0, ((1u << QuickBits) - p) * sizeof t.quick[0]);
      break;
    }
    uint32_t j = t.start[k] + ((v - t.limit[k - 1]) >> (16 - k));
    if (j >= t.count) j = 0;
    t.quick[p] = static_cast<uint16_t>(t.symbols[j] | k << 12);
  }
}

inline uint32_t RarDecodeSymbol(BitCursor& c, const RarDecodeTable& t) {
  uint32_t v = c.Peek() & 0xFFFE;
  uint32_t q = t.quick[v >> (16 - QuickBits)];
  if (q != 0) {
    c.Skip(q >> 12);
    return q & 0xFFF;
  }
  uint32_t k = QuickBits + 1;
  while (k < 15 && v >= t.limit[k]) ++k;
  c.Skip(k);
  uint32_t j = t.start[k] + ((v - t.limit[k - 1]) >> (16 - k));
  if (j >= t.count) j = 0;
  return t.symbols[j];
}
inline uint32_t RarDecodeSymbol(RarUnpackState& s, const RarDecodeTable& t) {
  BitCursor c(s.input, s.inBits);
  uint32_t sym = RarDecodeSymbol(c, t);
  s.inBits = c.Position();
  return sym;
}

// Reads a table set. False when the set is damaged (a repeat before any
// length, or the data ends inside it): the entry then ends.
bool RarReadTables(RarUnpackState& s) {
  RarFillInput(s);
  uint32_t v = BitCursor(s.input, s.inBits).Peek();
  s.audioMode = (v & 0x8000) != 0;
  if ((v & 0x4000) == 0) std::memset(s.previousLengths, 0, sizeof s.previousLengths);
  s.inBits += 2;

  int tableSize = LzTableSize;
  if (s.audioMode) {
    s.channelCount = static_cast<int>((v >> 12) & 3) + 1;
    if (s.currentChannel >= s.channelCount) s.currentChannel = 0;
    s.inBits += 2;
    tableSize = AudioSymbols * s.channelCount;
  }

  uint8_t bitLengths[BitLengthSymbols];
  for (int i = 0; i < BitLengthSymbols; ++i) bitLengths[i] = static_cast<uint8_t>(ReadBits(s, 4));
  RarBuildDecodeTable(bitLengths, BitLengthSymbols, s.bitLengthTable);

  // Deltas against the previous lengths are applied in place, so the
  // lengths past a smaller table set keep their earlier values.
  uint8_t* lengths = s.previousLengths;
  int i = 0;
  while (i < tableSize) {
    RarFillInput(s);
    if (InputOverrun(s)) return false;
    uint32_t sym = RarDecodeSymbol(s, s.bitLengthTable);
    if (sym < 16) {
      lengths[i] = static_cast<uint8_t>((lengths[i] + sym) & 15);
      ++i;
      continue;
    }
    int run;
    uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) return false;
      run = 3 + static_cast<int>(ReadBits(s, 2));
      value = lengths[i - 1];
    } else if (sym == 17) {
      run = 3 + static_cast<int>(ReadBits(s, 3));
    } else {
      run = 11 + static_cast<int>(ReadBits(s, 7));
    }
    if (run > tableSize - i) run = tableSize - i;
    std::memset(lengths + i, value, static_cast<size_t>(run));
    i += run;
  }
  if (InputOverrun(s)) return false;

  if (s.audioMode) {
    for (int c = 0; c < s.channelCount; ++c)
      RarBuildDecodeTable(lengths + AudioSymbols * c, AudioSymbols, s.audioTables[c]);
  } else {
    RarBuildDecodeTable(lengths, MainSymbols, s.mainTable);
    RarBuildDecodeTable(lengths + MainSymbols, DistanceSymbols, s.distanceTable);
    RarBuildDecodeTable(lengths + MainSymbols + DistanceSymbols, RepeatSymbols, s.repeatTable);
  }
  return true;
}

// --- output --------------------------------------------------------------

// Copies the window bytes from the flushed position up to the write
// position to the output. When they would pass the unpacked size nothing is
// copied and the entry ends.
void RarFlushWindow(RarUnpackState& s) {
  uint32_t from = s.flushedPos;
  uint32_t to = s.windowPos;
  s.flushedPos = to;
  if (s.out == nullptr || from == to) return;
  uint32_t size = (to - from) & WindowMask;
  if (static_cast<uint64_t>(*s.produced) + size > s.unpackedSize) {
    s.outputFull = true;
    return;
  }
  unsigned char* dest = s.out + *s.produced;
  if (to > from) {
    std::memcpy(dest, s.window + from, size);
  } else {
    uint32_t first = RarWindowSize - from;
    std::memcpy(dest, s.window + from, first);
    std::memcpy(dest + first, s.window, to);
  }
  *s.produced += size;
}

// length bytes from distance back to pos; the window wraps at 2^20.
inline void CopyMatch(unsigned char* w, uint32_t dest, uint32_t length, uint32_t distance) {
  uint32_t src = (dest - distance) & WindowMask;
  if (dest + length <= RarWindowSize && src + length <= RarWindowSize) {
    if (distance >= length && distance <= RarWindowSize - length) {
      std::memcpy(w + dest, w + src, length);
    } else {
      // Overlapping: each byte may be one just written.
      for (uint32_t i = 0; i < length; ++i) w[dest + i] = w[src + i];
    }
    return;
  }
  for (uint32_t i = 0; i < length; ++i) w[(dest + i) & WindowMask] = w[(src + i) & WindowMask];
}

// --- audio ---------------------------------------------------------------

// After every 32 bytes of a channel: the error sums E0 = sum |d|, then
// sum |d - x| and sum |d + x| for x = D1, D2, D3, D4 and the channel delta;
// the smallest (the first of equals) moves its weight one step, within
// -17..16.
RAR_NOINLINE void RarAdaptWeights(RarAudioChannel& v) {
  // Each |d -+ x| is at most 1024 + 255, so 32 of them fit 16 bits.
  uint16_t errors[11];
  const int16_t* d = v.terms[0];
  uint16_t e0 = 0;
  for (int i = 0; i < 32; ++i) e0 = static_cast<uint16_t>(e0 + (d[i] < 0 ? -d[i] : d[i]));
  errors[0] = e0;
  for (int t = 0; t < 5; ++t) {
    const int16_t* x = v.terms[t + 1];
    uint16_t minus = 0, plus = 0;
    for (int i = 0; i < 32; ++i) {
      int16_t a = static_cast<int16_t>(d[i] - x[i]), b = static_cast<int16_t>(d[i] + x[i]);
      minus = static_cast<uint16_t>(minus + (a < 0 ? -a : a));
      plus = static_cast<uint16_t>(plus + (b < 0 ? -b : b));
    }
    errors[2 * t + 1] = minus;
    errors[2 * t + 2] = plus;
  }
  // Without branches: the outcome is data, and mispredicted jumps cost more
  // than the arithmetic here.
  uint32_t best = 0, smallest = errors[0];
  for (uint32_t i = 1; i < 11; ++i) {
    bool less = errors[i] < smallest;
    best = less ? i : best;
    smallest = less ? errors[i] : smallest;
  }
  // 1, 3, 5, 7, 9 lower K1..K5 (not below -17), 2, 4, 6, 8, 10 raise them
  // (not above 16); 0 changes nothing.
  int32_t& weight = v.k[(best + 1) / 2];
  bool lower = (best & 1) != 0 && weight >= -16;
  bool raise = best != 0 && (best & 1) == 0 && weight < 16;
  weight += static_cast<int32_t>(raise) - static_cast<int32_t>(lower);
}

// One byte of a channel from its prediction error; channelDelta is the
// difference of the byte before, shared by all channels.
inline uint8_t RarDecodeAudio(RarAudioChannel& v, int32_t& channelDelta, uint32_t error) {
  uint32_t slot = v.byteCount & 31;
  v.byteCount++;
  v.d4 = v.d3;
  v.d3 = v.d2;
  v.d2 = v.lastDelta - v.d1;
  v.d1 = v.lastDelta;

  int32_t sum = 8 * static_cast<int32_t>(v.lastByte) + v.k[1] * v.d1 + v.k[2] * v.d2 + v.k[3] * v.d3 +
                v.k[4] * v.d4 + v.k[5] * channelDelta;
  uint32_t predicted = static_cast<uint32_t>(sum >> 3) & 0xFF;
  uint32_t byte = (predicted - error) & 0xFF;

  // Each term fits 16 bits: |d| <= 1024, |D| <= 255.
  v.terms[0][slot] = static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(error)) * 8);
  v.terms[1][slot] = static_cast<int16_t>(v.d1);
  v.terms[2][slot] = static_cast<int16_t>(v.d2);
  v.terms[3][slot] = static_cast<int16_t>(v.d3);
  v.terms[4][slot] = static_cast<int16_t>(v.d4);
  v.terms[5][slot] = static_cast<int16_t>(channelDelta);

  v.lastDelta = channelDelta = static_cast<int8_t>(static_cast<uint8_t>(byte - v.lastByte));
  v.lastByte = byte;

  if (slot == 31) RarAdaptWeights(v);
  return static_cast<uint8_t>(byte);
}

// --- entry ---------------------------------------------------------------

void ResetState(RarUnpackState& s) {
  s.currentChannel = 0;
  s.channelDelta = 0;
  for (RarAudioChannel& c : s.channels) c = RarAudioChannel{};
  std::memset(s.recent, 0, sizeof s.recent);
  s.recentCount = 0;
  s.lastDistance = 0;
  s.lastLength = 0;
  std::memset(s.previousLengths, 0, sizeof s.previousLengths);
  s.windowPos = 0;
  s.flushedPos = 0;
  std::memset(s.window, 0, sizeof s.window);
}

// Bytes left between the read position and the end of the packed data.
uint64_t InputLeft(const RarUnpackState& s) {
  size_t inPos = s.inBits >> 3;
  uint64_t buffered = s.inTop > inPos ? s.inTop - inPos : 0;
  return buffered + s.packedLeft;
}

// Whether the trailing symbol is looked for is decided as by the format's
// reference input: an 8,192-byte buffer, refilled 8,160 bytes at a time (a
// 32-byte overlap) whenever the read position passes byte 8,162 before a
// symbol of the main loop. A refill that finds the packed data used up
// leaves the buffer's end at the read position, and the test "at least 5
// bytes before the end" fails from then on, however many bytes are really
// left. Archivers write their streams for that rule, so a table set sent in
// the last bytes after such a refill is not read, and the next entry keeps
// the tables in use.
constexpr uint64_t ReferenceBuffer = 8192;
constexpr uint64_t ReferenceRefill = 8160;
constexpr uint64_t ReferenceRefillAt = 8162;
constexpr uint64_t TrailingNeeds = 5;

bool ReferenceInputEnded(const RarUnpackState& s) {
  if (!s.symbolDecoded) return false;
  // Refills that still read something: as many as the packed data needs
  // beyond the first buffer (the data the file holds, when it ends early).
  uint64_t packed = s.packedRead + s.packedLeft;
  uint64_t full = packed <= ReferenceBuffer ? 0 : (packed - ReferenceBuffer + ReferenceRefill - 1) / ReferenceRefill;
  // Symbols are a few bytes long, so each refill falls due at a symbol
  // within a few bytes of its point: the next one, which reads nothing, is
  // due once a symbol starts past this offset.
  return (s.lastSymbolAt >> 3) > full * ReferenceRefill + ReferenceRefillAt;
}

// After the last byte of an entry the stream may switch tables for the
// entry that continues it.
void RarReadTrailingTables(RarUnpackState& s) {
  if (ReferenceInputEnded(s) || InputLeft(s) < TrailingNeeds) return;
  RarFillInput(s);
  if (s.audioMode) {
    if (RarDecodeSymbol(s, s.audioTables[s.currentChannel]) == 256) RarReadTables(s);
  } else {
    if (RarDecodeSymbol(s, s.mainTable) == 269) RarReadTables(s);
  }
}

inline void RememberMatch(RarUnpackState& s, uint32_t length, uint32_t distance) {
  s.recent[s.recentCount & 3] = distance;
  s.recentCount++;
  s.lastDistance = distance;
  s.lastLength = length;
}

// Keeps where the last main-loop symbol of a run began (SIZE_MAX: none).
inline void NoteSymbol(RarUnpackState& s, size_t symbolAt) {
  if (symbolAt == SIZE_MAX) return;
  s.lastSymbolAt = s.inBase * 8 + symbolAt;
  s.symbolDecoded = true;
}

// How a run of symbols ended.
enum class RunEnd { Limit, TableSwitch, Damaged };

// Limits of one run of symbols, so that the run needs no other checks:
// room is what may be decoded before a flush is due or the entry is
// complete (the last match may pass it); the run stops at bitLimit to
// refill, and a symbol that ends past endBits has run out of input.
struct RunLimits {
  int64_t room;
  size_t bitLimit;
  size_t endBits;
};

// LZ symbols until a limit or a table switch.
RunEnd LzRun(RarUnpackState& s, const RunLimits& limits) {
  BitCursor in(s.input, s.inBits);
  unsigned char* window = s.window;
  uint32_t pos = s.windowPos;
  int64_t room = limits.room;
  RunEnd end = RunEnd::Limit;
  size_t symbolAt = SIZE_MAX;
  while (room > 0 && in.Position() < limits.bitLimit) {
    symbolAt = in.Position();
    uint32_t sym = RarDecodeSymbol(in, s.mainTable);
    if (sym < 256) {
      if (in.Position() > limits.endBits) {
        end = RunEnd::Damaged;
        break;
      }
      window[pos] = static_cast<unsigned char>(sym);
      pos = (pos + 1) & WindowMask;
      room--;
      continue;
    }
    uint32_t length, distance;
    if (sym >= 270) {
      uint32_t slot = sym - 270;
      length = LengthBase[slot] + 3 + in.Read(LengthBits[slot]);
      uint32_t d = RarDecodeSymbol(in, s.distanceTable);
      distance = DistanceBase[d] + 1 + in.Read(DistanceBits[d]);
      if (distance >= 8192) length++;
      if (distance >= 262144) length++;
    } else if (sym == 269) {
      end = in.Position() > limits.endBits ? RunEnd::Damaged : RunEnd::TableSwitch;
      break;
    } else if (sym >= 261) {
      uint32_t slot = sym - 261;
      distance = ShortBase[slot] + 1 + in.Read(ShortBits[slot]);
      length = 2;
    } else if (sym >= 257) {
      distance = s.recent[(s.recentCount - (sym - 256)) & 3];
      uint32_t slot = RarDecodeSymbol(in, s.repeatTable);
      length = LengthBase[slot] + 2 + in.Read(LengthBits[slot]);
      if (distance >= 257) length++;
      if (distance >= 8192) length++;
      if (distance >= 262144) length++;
    } else {
      distance = s.lastDistance;
      length = s.lastLength;
    }
    if (in.Position() > limits.endBits) {
      end = RunEnd::Damaged;
      break;
    }
    RememberMatch(s, length, distance);
    CopyMatch(window, pos, length, distance);
    pos = (pos + length) & WindowMask;
    room -= length;
  }
  s.decoded += static_cast<uint64_t>(limits.room - room);
  s.inBits = in.Position();
  s.windowPos = pos;
  NoteSymbol(s, symbolAt);
  return end;
}

// Audio symbols until a limit or a table switch.
RunEnd AudioRun(RarUnpackState& s, const RunLimits& limits) {
  BitCursor in(s.input, s.inBits);
  unsigned char* window = s.window;
  uint32_t pos = s.windowPos;
  int channel = s.currentChannel;
  const int channels = s.channelCount;
  RarAudioChannel* predictor = &s.channels[channel];
  const RarDecodeTable* table = &s.audioTables[channel];
  int32_t channelDelta = s.channelDelta;
  // Audio codes are at most 15 bits, so this many symbols start below the
  // refill limit; one counter covers both limits.
  size_t bitsLeft = in.Position() < limits.bitLimit ? limits.bitLimit - in.Position() : 0;
  int64_t symbols = bitsLeft == 0 ? 0 : static_cast<int64_t>(std::min<size_t>(bitsLeft / 15 + 1, 1u << 30));
  int64_t count = std::min<int64_t>(limits.room, symbols);
  int64_t done = 0;
  RunEnd end = RunEnd::Limit;
  size_t symbolAt = SIZE_MAX;
  for (; done < count; ++done) {
    symbolAt = in.Position();
    uint32_t sym = RarDecodeSymbol(in, *table);
    if (in.Position() > limits.endBits) {
      end = RunEnd::Damaged;
      break;
    }
    if (sym == 256) {
      end = RunEnd::TableSwitch;
      break;
    }
    window[pos] = RarDecodeAudio(*predictor, channelDelta, sym);
    pos = (pos + 1) & WindowMask;
    if (++channel == channels) {
      channel = 0;
      predictor = s.channels;
      table = s.audioTables;
    } else {
      ++predictor;
      ++table;
    }
  }
  s.decoded += static_cast<uint64_t>(done);
  s.inBits = in.Position();
  s.windowPos = pos;
  s.currentChannel = channel;
  s.channelDelta = channelDelta;
  NoteSymbol(s, symbolAt);
  return end;
}

// Decodes symbols until the entry's bytes are complete or the output is
// full (true), or until the input ends or is damaged (false).
bool DecodeLoop(RarUnpackState& s) {
  while (s.decoded < s.unpackedSize) {
    RarFillInput(s);
    uint32_t free = s.flushedPos == s.windowPos ? RarWindowSize : (s.flushedPos - s.windowPos) & WindowMask;
    if (free < FlushDistance) {
      RarFlushWindow(s);
      if (s.outputFull) return true;
      free = RarWindowSize;
    }
    RunLimits limits;
    limits.room = std::min<int64_t>(free - (FlushDistance - 1),
                                    static_cast<int64_t>(s.unpackedSize - s.decoded));
    bool lastBlock = s.packedLeft == 0;
    limits.bitLimit = lastBlock ? SIZE_MAX : (s.inTop - RefillMargin + 1) * 8;
    limits.endBits = lastBlock ? s.inTop * 8 : SIZE_MAX;
    RunEnd end = s.audioMode ? AudioRun(s, limits) : LzRun(s, limits);
    if (end == RunEnd::Damaged) return false;
    if (end == RunEnd::TableSwitch && !RarReadTables(s)) return false;
  }
  return true;
}

}  // namespace

RarUnpackState* RarUnpackCreate() {
  RarUnpackState* s = new (std::nothrow) RarUnpackState;
  if (s == nullptr) {
    platform::NoteShortage();
    return nullptr;
  }
  // A continuation entry decoded first finds empty tables.
  uint8_t zeros[MainSymbols] = {};
  RarBuildDecodeTable(zeros, MainSymbols, s->mainTable);
  RarBuildDecodeTable(zeros, DistanceSymbols, s->distanceTable);
  RarBuildDecodeTable(zeros, RepeatSymbols, s->repeatTable);
  RarBuildDecodeTable(zeros, BitLengthSymbols, s->bitLengthTable);
  for (RarDecodeTable& t : s->audioTables) RarBuildDecodeTable(zeros, AudioSymbols, t);
  return s;
}

void RarUnpackDestroy(RarUnpackState* state) { delete state; }

void RarUnpack(RarUnpackState& s, std::FILE* file, uint32_t packedSize, uint32_t unpackedSize,
               bool solidContinuation, unsigned char* out, uint32_t* produced) {
  s.file = file;
  s.inBits = 0;
  s.inTop = 0;
  s.packedLeft = packedSize;
  s.inBase = 0;
  s.packedRead = 0;
  s.lastSymbolAt = 0;
  s.symbolDecoded = false;
  s.unpackedSize = unpackedSize;
  s.decoded = 0;
  s.out = produced != nullptr ? out : nullptr;
  s.produced = produced;
  s.outputFull = false;

  if (!solidContinuation) ResetState(s);
  RarFillInput(s);

  bool complete = (solidContinuation || RarReadTables(s)) && DecodeLoop(s);
  // Damaged input still gives the bytes decoded before the damage.
  if (!s.outputFull) {
    if (complete) RarReadTrailingTables(s);
    RarFlushWindow(s);
  }
  s.file = nullptr;
  s.out = nullptr;
  s.produced = nullptr;
}
