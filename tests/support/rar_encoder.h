// Writes RAR 2.0 compressed streams for tests and benchmarks. Every choice
// of the stream can be made by hand (which symbol codes a match, where a
// table set is replaced, how its lengths are sent), or left to a simple
// greedy matcher. The encoder keeps the whole stream state across the
// entries of a solid stream, so later entries may refer back into earlier
// ones. No dependency on the test framework: faults in the use of the
// encoder are collected in `error`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rartest {

using Bytes = std::vector<uint8_t>;

struct RarTableOptions {
  bool audio = false;
  int channels = 1;           // 1-4, audio mode only
  bool keepPrevious = false;  // send lengths as deltas against the previous set
  bool runCodes = true;       // use the bit-length run symbols 16, 17 and 18
  bool allSymbols = false;    // give every symbol a code, so the set fits any later data
  // The last zero run is sent as the longest run (138), past the table's end.
  bool overlongFinalRun = false;
  // Exact code lengths (374 for LZ, 257 per audio channel) instead of ones
  // built from the symbol counts; may describe damaged codes.
  std::vector<uint8_t> lengths;
};

struct RarLzOptions {
  bool matches = true;     // symbols 270-297
  bool repeatLast = true;  // symbol 256
  bool recent = true;      // symbols 257-260
  bool shortMatches = true;  // symbols 261-268
  uint32_t maxDistance = 1u << 20;
  int chainDepth = 32;
  // A new table set every so many input bytes (0: never), each one sent as
  // deltas when keepPrevious is set in `tables`.
  uint32_t tablesEvery = 0;
  RarTableOptions tables;
};

class RarEncoder {
 public:
  // Starts an entry. A fresh entry resets the stream state (window, recent
  // distances, predictors, previous lengths) and must begin with Tables().
  void BeginEntry(bool solidContinuation);
  // A table set: at the start of a fresh entry, otherwise announced by the
  // switch symbol (269, or 256 in audio mode) of the tables in use. At the
  // end of an entry it is the trailing set read after the entry's bytes.
  void Tables(const RarTableOptions& options = {});

  void Literal(uint8_t byte);
  void Match(uint32_t length, uint32_t distance);  // 270-297
  void RepeatLast();                               // 256
  void Recent(int index, uint32_t length);         // 257 + index, index 0 the latest
  void Short(uint32_t distance);                   // 261-268, length 2
  // Bytes coded in audio mode (the tables in use must be audio tables).
  void Audio(const Bytes& data);
  // Bytes coded by the greedy matcher with the LZ tables in use.
  void Compress(const Bytes& data, const RarLzOptions& options = {});

  void EndEntry();
  // The packed data of every entry, in order.
  std::vector<Bytes> Finish();

  // The bytes each entry decodes to.
  const std::vector<Bytes>& Expected() const { return expected_; }
  // Whether each entry continues the stream of the one before.
  const std::vector<bool>& Continuations() const { return continuations_; }
  // Empty unless the encoder was asked for something the format cannot say.
  std::string error;

  // Audio weights of a channel (K1-K5), and the extremes they reached.
  const int32_t* AudioWeights(int channel) const { return channels_[channel].k; }
  int32_t lowestWeight = 0, highestWeight = 0;

 private:
  struct Op {
    enum Kind : uint8_t { Main, AudioError, TableSet, EntryEnd } kind;
    uint16_t symbol = 0;
    uint8_t channel = 0;
    uint8_t extraBits = 0;
    uint32_t extra = 0;
    int16_t second = -1;      // distance slot, or repeat-length slot
    bool secondIsRepeat = false;
    uint8_t secondBits = 0;
    uint32_t secondExtra = 0;
    int tables = -1;          // index into tableSets_
  };
  struct TableSet {
    RarTableOptions options;
    bool announced = false;   // preceded by the switch symbol
    uint8_t switchChannel = 0;
    bool switchFromAudio = false;
  };
  struct Channel {
    int32_t k[5] = {};
    int32_t d[4] = {};
    int32_t lastDelta = 0;
    uint32_t errors[11] = {};
    uint32_t byteCount = 0;
    uint32_t lastByte = 0;
  };

  void Append(uint8_t byte);
  void RememberMatch(uint32_t length, uint32_t distance);
  void CopyMatch(uint32_t length, uint32_t distance);
  uint8_t AudioError(uint8_t byte);
  bool NeedLz(const char* what);

  std::vector<Op> ops_;
  std::vector<TableSet> tableSets_;
  std::vector<Bytes> expected_;
  std::vector<bool> continuations_;
  Bytes history_;  // every byte of the stream, for matches and the window
  bool inEntry_ = false;
  bool haveTables_ = false;
  bool audioMode_ = false;
  int channelCount_ = 1;
  int currentChannel_ = 0;
  int32_t channelDelta_ = 0;
  Channel channels_[4];
  uint32_t recent_[4] = {};
  uint32_t recentCount_ = 0;
  uint32_t lastDistance_ = 0, lastLength_ = 0;
};

}  // namespace rartest
