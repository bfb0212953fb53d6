// RAR 2.0 streams made by the test encoder, one case per feature of the
// format. The decoder tests decode them; the oracle test has unar extract
// them from whole archives.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/rar_unpack.h"
#include "support/rar_encoder.h"

namespace rartest {

inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Words from a small vocabulary: many short and medium matches.
inline Bytes TextLike(size_t size, uint32_t seed) {
  static const char* const words[] = {"the ",   "game ",  "of ",     "PC ",    "Engine ", "card ",
                                      "HuCard ", "(J) ",  "[b1] ",   "turbo ", "grafx ",  "\r\n",
                                      "and ",   "level ", "boss ",   "score ", "1989 ",   "NEC "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    const char* w = words[rng() % (sizeof words / sizeof words[0])];
    for (const char* c = w; *c != 0 && b.size() < size; ++c) b.push_back(static_cast<uint8_t>(*c));
  }
  return b;
}

// Tiles and code: runs, repeated blocks at many distances, some noise.
inline Bytes ImageLike(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(size);
  while (b.size() < size) {
    uint32_t kind = rng() % 4;
    size_t run = 16 + rng() % 240;
    if (kind == 0) {
      uint8_t fill = static_cast<uint8_t>(rng());
      for (size_t i = 0; i < run; ++i) b.push_back(fill);
    } else if (kind == 1 || b.size() < 4096) {
      for (size_t i = 0; i < run; ++i) b.push_back(static_cast<uint8_t>(rng() % 64));
    } else {
      size_t back = 1 + rng() % std::min<size_t>(b.size(), kind == 2 ? 4096 : 900000);
      size_t from = b.size() - back;
      for (size_t i = 0; i < run; ++i) b.push_back(b[from + i]);
    }
  }
  b.resize(size);
  return b;
}

// Interleaved 8-bit samples of `channels` tones with a little noise.
inline Bytes AudioLike(size_t size, int channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    int c = static_cast<int>(i % channels);
    double t = static_cast<double>(i / channels);
    double v = 60 * std::sin(t * (0.02 + 0.013 * c)) + 30 * std::sin(t * 0.0031 * (c + 1));
    b[i] = static_cast<uint8_t>(128 + static_cast<int>(v) + static_cast<int>(rng() % 5) - 2);
  }
  return b;
}

// A steep saw tooth keeps pushing one predictor weight the same way: with
// period 5 and step 17 down to -17, with period 3 and step 1 up to 16.
inline Bytes SawTooth(size_t size, int period, int step) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i % period) * step);
  return b;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline RarLzOptions LiteralsOnly() {
  RarLzOptions o;
  o.matches = o.repeatLast = o.recent = o.shortMatches = false;
  return o;
}

inline RarTableOptions AudioTables(int channels, bool keepPrevious = false) {
  RarTableOptions t;
  t.audio = true;
  t.channels = channels;
  t.keepPrevious = keepPrevious;
  return t;
}

struct StreamCase {
  std::string name;
  std::function<void(RarEncoder&)> build;
  // unar starts each solid entry on the tables in use at the previous
  // entry's last byte: it does not read a table set sent after that byte.
  bool trailingTables = false;
};

// A single fresh entry holding what body writes after its first table set.
inline std::function<void(RarEncoder&)> OneEntry(std::function<void(RarEncoder&)> body,
                                                 RarTableOptions tables = {}) {
  return [body, tables](RarEncoder& e) {
    e.BeginEntry(false);
    e.Tables(tables);
    body(e);
    e.EndEntry();
  };
}

inline std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  auto add = [&](std::string name, std::function<void(RarEncoder&)> build, bool trailingTables = false) {
    cases.push_back({std::move(name), std::move(build), trailingTables});
  };

  add("literals", OneEntry([](RarEncoder& e) { e.Compress(RandomBytes(3000, 1), LiteralsOnly()); }));
  add("text", OneEntry([](RarEncoder& e) { e.Compress(TextLike(200000, 2)); }));
  add("image", OneEntry([](RarEncoder& e) { e.Compress(ImageLike(600000, 3)); }));

  // Far matches found by the matcher: a random megabyte, then pieces of it
  // again, the first one exactly one window back.
  add("far matches", OneEntry([](RarEncoder& e) {
        Bytes r = RandomBytes(RarWindowSize, 4);
        Bytes data = r;
        for (size_t from : {size_t{0}, size_t{500000}, size_t{786000}, size_t{1040000}})
          data.insert(data.end(), r.begin() + from, r.begin() + from + 3000);
        RarLzOptions o;
        o.chainDepth = 4096;
        e.Compress(data, o);
      }));

  // One match in every distance slot, each at the top of its slot's range.
  add("every distance slot", OneEntry([](RarEncoder& e) {
        e.Compress(RandomBytes(1200000, 5), LiteralsOnly());
        const uint32_t top[] = {1,      2,      3,      4,      6,      8,      12,     16,
                                24,     32,     48,     64,     96,     128,    192,    256,
                                384,    512,    768,    1024,   1536,   2048,   3072,   4096,
                                6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,
                                98304,  131072, 196608, 262144, 327680, 393216, 458752, 524288,
                                589824, 655360, 720896, 786432, 851968, 917504, 983040, 1048576};
        for (uint32_t d : top) {
          e.Match(d >= 262144 ? 7 : 6, d);
          e.Literal(0x5A);
        }
      }));

  // The length bonus of long distances, at both edges of each step, and
  // the longest lengths.
  add("length adjustments", OneEntry([](RarEncoder& e) {
        e.Compress(RandomBytes(300000, 6), LiteralsOnly());
        e.Match(3, 8191);
        e.Match(4, 8192);
        e.Match(4, 262143);
        e.Match(5, 262144);
        e.Match(258, 8191);
        e.Match(259, 8192);
        e.Match(260, 262144);
        e.Match(10, 1);
      }));

  add("repeat and recent distances", OneEntry([](RarEncoder& e) {
        e.Compress(RandomBytes(400000, 7), LiteralsOnly());
        e.Match(5, 256);
        e.Recent(0, 2);  // 256: no bonus, 2 is the shortest
        e.Match(5, 257);
        e.Recent(0, 3);  // 257: one more
        e.Match(9, 9000);
        e.Match(12, 300000);
        e.Match(20, 70000);
        e.Recent(3, 3);    // 257
        e.Recent(2, 260);  // 300000: three more, the longest
        e.Recent(1, 4);    // 257
        e.RepeatLast();
        e.Recent(3, 257);  // 257
        e.Recent(0, 40);
      }));

  add("short matches", OneEntry([](RarEncoder& e) {
        e.Compress(RandomBytes(600, 8), LiteralsOnly());
        for (uint32_t d = 1; d <= 256; ++d) {
          e.Short(d);
          e.Literal(static_cast<uint8_t>(d));
        }
      }));

  add("repeat as first match", OneEntry([](RarEncoder& e) {
        e.RepeatLast();  // distance 0, length 0: nothing
        e.Literal(1);
        e.Recent(0, 2);  // the 0 stored by the repeat: copies from a window's length back
        e.Match(3, 1);
      }));

  add("zeros before the first byte", OneEntry([](RarEncoder& e) {
        e.Literal(7);
        e.Match(40, 5000);
        e.Short(200);
      }));

  add("tables replaced", OneEntry([](RarEncoder& e) {
        RarLzOptions o;
        o.tablesEvery = 20000;
        e.Compress(TextLike(100000, 9), o);
      }));
  add("tables as deltas", OneEntry([](RarEncoder& e) {
        RarLzOptions o;
        o.tablesEvery = 15000;
        o.tables.keepPrevious = true;
        e.Compress(ImageLike(100000, 10), o);
      }));
  add("tables without run codes", OneEntry(
                                       [](RarEncoder& e) {
                                         RarLzOptions o;
                                         o.tablesEvery = 30000;
                                         o.tables.runCodes = false;
                                         e.Compress(TextLike(90000, 11), o);
                                       },
                                       [] {
                                         RarTableOptions t;
                                         t.runCodes = false;
                                         return t;
                                       }()));
  add("zero run past the table end", OneEntry(
                                          [](RarEncoder& e) {
                                            e.Compress(TextLike(5000, 12));
                                          },
                                          [] {
                                            RarTableOptions t;
                                            t.overlongFinalRun = true;
                                            return t;
                                          }()));

  for (int channels = 1; channels <= 4; ++channels)
    add("audio " + std::to_string(channels) + " channels",
        OneEntry([channels](RarEncoder& e) { e.Audio(AudioLike(60000 + channels, channels, 20 + channels)); },
                 AudioTables(channels)));
  add("audio weights at their limits", OneEntry(
                                           [](RarEncoder& e) {
                                             e.Audio(SawTooth(20000, 5, 17));
                                             e.Tables(AudioTables(1));
                                             e.Audio(SawTooth(20000, 3, 1));
                                           },
                                           AudioTables(1)));
  add("audio channel count changes", OneEntry(
                                         [](RarEncoder& e) {
                                           e.Audio(AudioLike(3 * 5000 + 2, 3, 30));  // ends before channel 2
                                           e.Tables(AudioTables(2));                 // restarts at channel 0
                                           e.Audio(AudioLike(8000, 2, 31));
                                           e.Tables(AudioTables(4, true));
                                           e.Audio(AudioLike(8000, 4, 32));
                                         },
                                         AudioTables(3)));
  add("lz, audio and lz again", OneEntry([](RarEncoder& e) {
        Bytes text = TextLike(30000, 40);
        e.Compress(text);
        e.Tables(AudioTables(2));
        e.Audio(AudioLike(20000, 2, 41));
        e.Tables();
        e.Compress(Concat(text, AudioLike(20000, 2, 41)));  // reaches back over the audio bytes
      }));
  add("empty entry", OneEntry([](RarEncoder&) {}));

  // Solid streams: later entries refer back into earlier ones.
  add("solid, tables kept", [](RarEncoder& e) {
    Bytes a = TextLike(50000, 50), b = ImageLike(40000, 51);
    RarTableOptions all;
    all.allSymbols = true;
    e.BeginEntry(false);
    e.Tables(all);
    e.Compress(Concat(a, b));
    e.EndEntry();
    e.BeginEntry(true);  // no new tables: the first entry's are used
    e.Compress(Concat(b, a));
    e.EndEntry();
    e.BeginEntry(true);
    e.Compress(Concat(TextLike(10000, 52), a));
    e.EndEntry();
  });
  add("solid, leading tables", [](RarEncoder& e) {
    Bytes a = ImageLike(70000, 53);
    e.BeginEntry(false);
    e.Tables();
    e.Compress(a);
    e.EndEntry();
    e.BeginEntry(true);
    e.Tables();  // announced by the first symbol of the entry
    e.Compress(Concat(TextLike(20000, 54), a));
    e.EndEntry();
  });
  add(
      "solid, trailing tables",
      [](RarEncoder& e) {
        Bytes a = ImageLike(70000, 53);
        e.BeginEntry(false);
        e.Tables();
        e.Compress(a);
        e.Tables();  // read after the entry's last byte
        e.EndEntry();
        e.BeginEntry(true);
        e.Compress(Concat(TextLike(20000, 54), a));
        e.Tables(AudioTables(3));
        e.EndEntry();
        e.BeginEntry(true);
        e.Audio(AudioLike(9000, 3, 56));
        e.EndEntry();
      },
      true);
  add("solid after an empty entry", [](RarEncoder& e) {
    e.BeginEntry(false);
    e.Tables();  // read although the entry has no bytes, used by the next
    e.EndEntry();
    e.BeginEntry(true);
    e.Compress(TextLike(30000, 57));
    e.EndEntry();
  });
  add("solid audio", [](RarEncoder& e) {
    Bytes wave = AudioLike(90000, 2, 55);
    e.BeginEntry(false);
    e.Tables(AudioTables(2));
    e.Audio(Bytes(wave.begin(), wave.begin() + 30001));
    e.EndEntry();
    e.BeginEntry(true);  // predictors and channel carry on
    e.Audio(Bytes(wave.begin() + 30001, wave.end()));
    e.EndEntry();
    e.BeginEntry(true);
    e.Tables();
    e.Compress(wave);
    e.EndEntry();
  });
  return cases;
}

}  // namespace rartest
