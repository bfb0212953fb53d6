// RAR 2.0 decompressor.
//
// The stream is LZ77 over a 1 MiB window, coded with canonical Huffman
// tables that are sent inline and may be replaced at any point, or audio
// data: per-channel prediction errors of an adaptive linear predictor.
// Damaged input never stops with an error; it shows as wrong bytes or as
// fewer bytes produced than the entry's unpacked size.
#include "archive/rar_unpack.h"

#include <cstdlib>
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

struct RarAudioChannel {
  int32_t k1 = 0, k2 = 0, k3 = 0, k4 = 0, k5 = 0;
  int32_t d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  int32_t lastDelta = 0;
  uint32_t errors[11] = {};
  uint32_t byteCount = 0;
  uint32_t lastByte = 0;
};

struct RarUnpackState {
  // Input of the entry being decoded.
  std::FILE* file = nullptr;
  unsigned char input[InputSize + InputSlack] = {};
  size_t inPos = 0;      // byte of the next unread bit
  uint32_t bitPos = 0;   // 0-7 within it
  size_t inTop = 0;      // end of the valid bytes
  uint32_t packedLeft = 0;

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

// Reads the next block of packed data behind the unread bytes. A file that
// ends before the packed size ends the input there.
void RarFillInput(RarUnpackState& s) {
  if (s.packedLeft == 0 || s.inTop - s.inPos >= RefillMargin) return;
  size_t keep = s.inTop > s.inPos ? s.inTop - s.inPos : 0;
  std::memmove(s.input, s.input + s.inPos, keep);
  s.inTop = keep;
  s.inPos = 0;
  size_t want = InputSize - keep;
  if (want > s.packedLeft) want = s.packedLeft;
  size_t got = std::fread(s.input + keep, 1, want, s.file);
  s.packedLeft -= static_cast<uint32_t>(got);
  if (got < want) s.packedLeft = 0;
  s.inTop += got;
  std::memset(s.input + s.inTop, 0, InputSlack);
}

// True once more bits have been taken than the packed data holds.
inline bool InputOverrun(const RarUnpackState& s) {
  return s.packedLeft == 0 && (s.inPos > s.inTop || (s.inPos == s.inTop && s.bitPos != 0));
}

// The next 16 bits, most significant first.
inline uint32_t PeekBits(const RarUnpackState& s) {
  const unsigned char* p = s.input + s.inPos;
  uint32_t v = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  return (v >> (8 - s.bitPos)) & 0xFFFF;
}

inline void ConsumeBits(RarUnpackState& s, uint32_t n) {
  n += s.bitPos;
  s.inPos += n >> 3;
  s.bitPos = n & 7;
}

inline uint32_t ReadBits(RarUnpackState& s, uint32_t n) {
  if (n == 0) return 0;
  uint32_t v = PeekBits(s) >> (16 - n);
  ConsumeBits(s, n);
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

inline uint32_t RarDecodeSymbol(RarUnpackState& s, const RarDecodeTable& t) {
  uint32_t v = PeekBits(s) & 0xFFFE;
  uint32_t q = t.quick[v >> (16 - QuickBits)];
  if (q != 0) {
    ConsumeBits(s, q >> 12);
    return q & 0xFFF;
  }
  uint32_t k = QuickBits + 1;
  while (k < 15 && v >= t.limit[k]) ++k;
  ConsumeBits(s, k);
  uint32_t j = t.start[k] + ((v - t.limit[k - 1]) >> (16 - k));
  if (j >= t.count) j = 0;
  return t.symbols[j];
}

// Reads a table set. False when the set is damaged (a repeat before any
// length, or the data ends inside it): the entry then ends.
bool RarReadTables(RarUnpackState& s) {
  RarFillInput(s);
  uint32_t v = PeekBits(s);
  s.audioMode = (v & 0x8000) != 0;
  if ((v & 0x4000) == 0) std::memset(s.previousLengths, 0, sizeof s.previousLengths);
  ConsumeBits(s, 2);

  int tableSize = LzTableSize;
  if (s.audioMode) {
    s.channelCount = static_cast<int>((v >> 12) & 3) + 1;
    if (s.currentChannel >= s.channelCount) s.currentChannel = 0;
    ConsumeBits(s, 2);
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

// length bytes from distance back; the window wraps at 2^20.
inline void CopyMatch(RarUnpackState& s, uint32_t length, uint32_t distance) {
  unsigned char* w = s.window;
  uint32_t dest = s.windowPos;
  uint32_t src = (dest - distance) & WindowMask;
  s.windowPos = (dest + length) & WindowMask;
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

inline uint32_t Magnitude(int32_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

uint8_t RarDecodeAudio(RarUnpackState& s, uint32_t error) {
  RarAudioChannel& v = s.channels[s.currentChannel];
  v.byteCount++;
  v.d4 = v.d3;
  v.d3 = v.d2;
  v.d2 = v.lastDelta - v.d1;
  v.d1 = v.lastDelta;

  int32_t sum = 8 * static_cast<int32_t>(v.lastByte) + v.k1 * v.d1 + v.k2 * v.d2 + v.k3 * v.d3 +
                v.k4 * v.d4 + v.k5 * s.channelDelta;
  uint32_t predicted = static_cast<uint32_t>(sum >> 3) & 0xFF;
  uint32_t byte = (predicted - error) & 0xFF;

  int32_t d = static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(error))) * 8;
  v.errors[0] += Magnitude(d);
  v.errors[1] += Magnitude(d - v.d1);
  v.errors[2] += Magnitude(d + v.d1);
  v.errors[3] += Magnitude(d - v.d2);
  v.errors[4] += Magnitude(d + v.d2);
  v.errors[5] += Magnitude(d - v.d3);
  v.errors[6] += Magnitude(d + v.d3);
  v.errors[7] += Magnitude(d - v.d4);
  v.errors[8] += Magnitude(d + v.d4);
  v.errors[9] += Magnitude(d - s.channelDelta);
  v.errors[10] += Magnitude(d + s.channelDelta);

  v.lastDelta = s.channelDelta = static_cast<int8_t>(static_cast<uint8_t>(byte - v.lastByte));
  v.lastByte = byte;

  if ((v.byteCount & 31) == 0) {
    int best = 0;
    for (int i = 1; i < 11; ++i)
      if (v.errors[i] < v.errors[best]) best = i;
    std::memset(v.errors, 0, sizeof v.errors);
    int32_t* weights[5] = {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5};
    if (best != 0) {
      int32_t& k = *weights[(best - 1) / 2];
      if (best % 2 == 1) {
        if (k >= -16) --k;
      } else {
        if (k < 16) ++k;
      }
    }
  }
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
  uint64_t buffered = s.inTop > s.inPos ? s.inTop - s.inPos : 0;
  return buffered + s.packedLeft;
}

// After the last byte of an entry the stream may switch tables for the
// entry that continues it.
void RarReadTrailingTables(RarUnpackState& s) {
  if (InputLeft(s) < 5) return;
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

// Decodes symbols until the entry's bytes are complete or the output is
// full (true), or until the input ends or is damaged (false).
bool DecodeLoop(RarUnpackState& s) {
  while (s.decoded < s.unpackedSize) {
    if (s.inTop - s.inPos < RefillMargin) RarFillInput(s);
    if (s.flushedPos != s.windowPos && ((s.flushedPos - s.windowPos) & WindowMask) < FlushDistance) {
      RarFlushWindow(s);
      if (s.outputFull) return true;
    }

    if (s.audioMode) {
      uint32_t sym = RarDecodeSymbol(s, s.audioTables[s.currentChannel]);
      if (InputOverrun(s)) return false;
      if (sym == 256) {
        if (!RarReadTables(s)) return false;
        continue;
      }
      s.window[s.windowPos] = RarDecodeAudio(s, sym);
      s.windowPos = (s.windowPos + 1) & WindowMask;
      if (++s.currentChannel == s.channelCount) s.currentChannel = 0;
      s.decoded++;
      continue;
    }

    uint32_t sym = RarDecodeSymbol(s, s.mainTable);
    if (sym < 256) {
      if (InputOverrun(s)) return false;
      s.window[s.windowPos] = static_cast<unsigned char>(sym);
      s.windowPos = (s.windowPos + 1) & WindowMask;
      s.decoded++;
      continue;
    }
    uint32_t length, distance;
    if (sym >= 270) {
      uint32_t slot = sym - 270;
      length = LengthBase[slot] + 3 + ReadBits(s, LengthBits[slot]);
      uint32_t d = RarDecodeSymbol(s, s.distanceTable);
      distance = DistanceBase[d] + 1 + ReadBits(s, DistanceBits[d]);
      if (distance >= 8192) length++;
      if (distance >= 262144) length++;
    } else if (sym == 269) {
      if (InputOverrun(s) || !RarReadTables(s)) return false;
      continue;
    } else if (sym >= 261) {
      uint32_t slot = sym - 261;
      distance = ShortBase[slot] + 1 + ReadBits(s, ShortBits[slot]);
      length = 2;
    } else if (sym >= 257) {
      distance = s.recent[(s.recentCount - (sym - 256)) & 3];
      uint32_t slot = RarDecodeSymbol(s, s.repeatTable);
      length = LengthBase[slot] + 2 + ReadBits(s, LengthBits[slot]);
      if (distance >= 257) length++;
      if (distance >= 8192) length++;
      if (distance >= 262144) length++;
    } else {
      distance = s.lastDistance;
      length = s.lastLength;
    }
    if (InputOverrun(s)) return false;
    RememberMatch(s, length, distance);
    CopyMatch(s, length, distance);
    s.decoded += length;
  }
  return true;
}

}  // namespace

RarUnpackState* RarUnpackCreate() {
  RarUnpackState* s = new (std::nothrow) RarUnpackState;
  if (s == nullptr) return nullptr;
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
  s.inPos = 0;
  s.bitPos = 0;
  s.inTop = 0;
  s.packedLeft = packedSize;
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
