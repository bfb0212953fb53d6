// DAT files. Measurements:
//   job/dat_load_vs_scan  the tool loading a 500-row Logiqx DAT (No-Intro's
//       PC Engine size) in an empty folder, against the tool scanning 500
//       images of 256 KiB with the built-in table: the load's cost as a
//       share of a scan of as many images. Whole processes, alternating.
//   dat/load/N  LoadDatCatalogue over generated Logiqx DATs of N ROMs (up
//       to 60,000), each timed in alternating pairs against its limit,
//       reading the same file and finding every "<" in it (the least any
//       XML reader does); the time per ROM shows whether the load stays
//       linear, and the peak memory of a whole run of the tool with that
//       DAT whether memory grows with the rows.
//   dat/one_line  a clrmamepro DAT of 30,000 rows on one line against the
//       same DAT with its line breaks: a reader that looks ahead to the end
//       of the line for each text is quadratic on the first.
//   dat/hostile_peak  the peak memory of a run with a 200 MB Logiqx DAT of
//       empty elements and with an 80 MB clrmamepro DAT of key-value pairs
//       (neither has more than one row), against the file's size.
//   dat/two_dats/N  two Logiqx DATs of N/2 ROMs each (1% of the second's
//       rows with a CRC and size of the first's, left out) loaded together,
//       against one DAT of the same rows: what loading several costs beyond
//       their rows. Alternating pairs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "run/options.h"
#include "support/dat_writer.h"
#include "support/test_support.h"
#include <cstring>

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// N one-ROM games with the names and sizes of a cartridge list.
std::vector<dorvtest::DatGame> Games(int n, const std::vector<uint32_t>& crcs = {}, const char* word = "Game",
                                     uint32_t seed = 2463534242u) {
  std::vector<dorvtest::DatGame> games;
  games.reserve(static_cast<size_t>(n));
  uint32_t x = seed;
  for (int i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    char name[96];
    snprintf(name, sizeof name, "%s %05d - The %s Adventure (%s) (Rev %d)", word, i, i % 3 ? "Great" : "Small",
             i % 2 ? "Japan" : "USA", i % 4);
    uint32_t crc = i < static_cast<int>(crcs.size()) ? crcs[static_cast<size_t>(i)] : x;
    games.push_back(dorvtest::OneRomGame(name, crc, 262144));
  }
  return games;
}

fs::path DatFolder() {
  fs::path folder = workDir / "dat";
  fs::create_directories(folder);
  return folder;
}

void DatLoadVsScan(benchmark::State& state) {
  // 500 images, and a DAT that knows them all.
  const int n = 500;
  fs::path images = DatFolder() / "images500";
  fs::path empty = DatFolder() / "empty";
  fs::create_directories(images);
  fs::create_directories(empty);
  std::vector<uint32_t> crcs(n);
  uint64_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    dorvtest::Bytes image = dorvtest::MakeImage(262144, static_cast<uint32_t>(1000 + i));
    crcs[static_cast<size_t>(i)] = dorvtest::Crc32(image);
    bytes += image.size();
    char name[32];
    snprintf(name, sizeof name, "image%03d.pce", i);
    dorvtest::WriteFile(images / name, image);
  }
  fs::path dat = DatFolder() / "pce500.dat";
  dorvtest::WriteFile(dat, dorvtest::LogiqxDat("NEC - PC Engine - TurboGrafx-16", Games(n, crcs)));

  JobResult job;
  job.name = "DAT 500 vs scan 500";
  job.files = n;
  job.bytes = bytes;
  auto load = [&] {
    RemoveToolOutput(empty);
    return RunTool(empty, {"list", "dat", dat.string()});
  };
  MeasureJob(
      state, job, load,
      [&] {
        RemoveToolOutput(images);
        return RunTool(images, {"list"}).seconds;
      },
      [&] { return load().maxRssKb; },
      [&] {
        // The load must have taken every row: the Miss list names all 500.
        std::string miss = dorvtest::ReadFile(empty / "PCEMiss.txt");
        return miss.find("You are missing 500 of 500 known") == std::string::npos ? "the DAT did not load its 500 rows"
                                                                                  : "";
      });
  RemoveToolOutput(empty);
  RemoveToolOutput(images);
}

// Times f and g in alternating pairs (after one of each to warm up):
// their medians and the median of the per-pair ratios g / f.
struct PairedTimes {
  double first = 0, second = 0, ratio = 0;
};
template <class F, class G>
PairedTimes TimePairs(F f, G g) {
  std::vector<double> a, b, ratio;
  f();
  g();
  for (int p = 0; p < pairs; ++p) {
    double t, l;
    if (p % 2 == 0) {
      t = f();
      l = g();
    } else {
      l = g();
      t = f();
    }
    a.push_back(t);
    b.push_back(l);
    ratio.push_back(l / t);
  }
  return {Median(a), Median(b), Median(ratio)};
}

template <class F>
double Seconds(F f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Times LoadDatCatalogue of a DAT; a load that fails or gives another number
// of rows ends the measurement.
double TimeLoad(benchmark::State& state, const fs::path& dat, int rows) {
  bool ok = false;
  double s = Seconds([&] { ok = LoadDatCatalogue(dat.string()); });
  if (!ok || Catalogue.size() != rows) state.SkipWithError("the DAT did not load");
  UseBuiltInCatalogue();
  return s;
}

// LoadDatCatalogue of N ROMs against reading the file and finding every
// "<" in it, alternating.
void DatLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fs::path dat = DatFolder() / ("logiqx" + std::to_string(n) + ".dat");
  if (!fs::exists(dat)) dorvtest::WriteFile(dat, dorvtest::LogiqxDat("Generated", Games(n)));
  RunOptions.quiet = 1;
  auto timeScan = [&] {
    size_t tags = 0;
    double s = Seconds([&] {
      std::string data = dorvtest::ReadBytes(dat);
      for (const char* p = data.data(); (p = static_cast<const char*>(std::memchr(p, '<', data.data() + data.size() - p)));
           ++p)
        ++tags;
    });
    if (tags == 0) state.SkipWithError("the DAT holds no tag");
    return s;
  };
  PairedTimes times;
  for (auto _ : state) {
    times = TimePairs([&] { return TimeLoad(state, dat, n); }, timeScan);
    state.SetIterationTime(times.first);
  }
  RunOptions.quiet = 0;
  state.SetComplexityN(n);
  state.counters["load_ms"] = times.first * 1e3;
  state.counters["scan_ms"] = times.second * 1e3;
  state.counters["ratio_%"] = times.ratio * 100;
  state.counters["ns/ROM"] = times.first * 1e9 / n;
  state.counters["MB"] = static_cast<double>(fs::file_size(dat)) / 1e6;
  // A whole run of the tool with the DAT: its peak memory.
  fs::path empty = DatFolder() / "empty";
  fs::create_directories(empty);
  state.counters["tool_maxRSS_MB"] = RunTool(empty, {"audit1", "dat", dat.string()}).maxRssKb / 1024.0;
  RemoveToolOutput(empty);
}

// The same clrmamepro DAT on one line and with its line breaks.
void DatOneLine(benchmark::State& state) {
  const int n = 30000;
  fs::path lines = DatFolder() / "lines.dat", oneLine = DatFolder() / "one_line.dat";
  dorvtest::DatOptions one;
  one.lineEnd = " ";
  dorvtest::WriteFile(lines, dorvtest::ClrMameProDat("Generated", Games(n)));
  dorvtest::WriteFile(oneLine, dorvtest::ClrMameProDat("Generated", Games(n), one));
  RunOptions.quiet = 1;
  PairedTimes times;
  for (auto _ : state) {
    times = TimePairs([&] { return TimeLoad(state, oneLine, n); }, [&] { return TimeLoad(state, lines, n); });
    state.SetIterationTime(times.first);
  }
  RunOptions.quiet = 0;
  state.counters["one_line_ms"] = times.first * 1e3;
  state.counters["lines_ms"] = times.second * 1e3;
  state.counters["ratio_%"] = times.second / times.first * 100;
  state.counters["MB"] = static_cast<double>(fs::file_size(oneLine)) / 1e6;
}

// Hostile DATs of one row: what a run of the tool with each of them peaks at.
void DatHostilePeak(benchmark::State& state) {
  struct Hostile {
    const char* counter;
    fs::path path;
    std::string head, piece, tail;
    size_t bytes;
  };
  const std::string row = "<game name=\"g\"><rom name=\"g.pce\" size=\"16384\" crc=\"12345678\"/></game>\n";
  auto repeated = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out + "\n";
  };
  const std::vector<Hostile> files = {
      {"empty_elements", DatFolder() / "empty_elements.xml", "<?xml version=\"1.0\"?>\n<datafile>\n",
       repeated("<a/>", 6250), row + "</datafile>\n", size_t{200} << 20},
      {"key_values", DatFolder() / "key_values.dat", "clrmamepro (\n", repeated("a b ", 3125),
       ")\ngame ( name \"g\" rom ( crc 12345678 ) )\n", size_t{80} << 20},
  };
  fs::path empty = DatFolder() / "empty";
  fs::create_directories(empty);
  for (auto _ : state) {
    for (const Hostile& h : files) {
      {
        FILE* out = std::fopen(h.path.string().c_str(), "wb");
        if (!out) {
          state.SkipWithError("cannot write the DAT");
          return;
        }
        std::fputs(h.head.c_str(), out);
        for (size_t written = 0; written < h.bytes; written += h.piece.size()) std::fputs(h.piece.c_str(), out);
        std::fputs(h.tail.c_str(), out);
        std::fclose(out);
      }
      Run run = RunTool(empty, {"audit1", "dat", h.path.string()});
      double mb = static_cast<double>(fs::file_size(h.path)) / (1 << 20);
      state.counters[std::string(h.counter) + "_MiB"] = mb;
      state.counters[std::string(h.counter) + "_peak_MiB"] = run.maxRssKb / 1024.0;
      state.SetIterationTime(run.seconds);
      fs::remove(h.path);
      RemoveToolOutput(empty);
    }
  }
}

// Two DATs of N/2 ROMs loaded together against one DAT of all their rows.
void DatTwoDats(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int half = n / 2, shared = half / 100;
  std::vector<dorvtest::DatGame> first = Games(half, {}, "Game");
  // The second DAT's first rows repeat a CRC and size of the first's.
  std::vector<uint32_t> repeated;
  for (int i = 0; i < shared; ++i) repeated.push_back(first[static_cast<size_t>(i)].roms[0].crc);
  std::vector<dorvtest::DatGame> second = Games(half, repeated, "Super", 88172645u);
  fs::path a = DatFolder() / ("two_a" + std::to_string(n) + ".dat"), b = DatFolder() / ("two_b" + std::to_string(n) + ".dat");
  fs::path both = DatFolder() / ("two_both" + std::to_string(n) + ".dat");
  dorvtest::WriteFile(a, dorvtest::LogiqxDat("NEC - PC Engine - TurboGrafx-16", first));
  dorvtest::WriteFile(b, dorvtest::LogiqxDat("NEC - PC Engine SuperGrafx", second));
  std::vector<dorvtest::DatGame> all = first;
  all.insert(all.end(), second.begin() + shared, second.end());
  dorvtest::WriteFile(both, dorvtest::LogiqxDat("Both", all));
  const int rows = static_cast<int>(all.size());
  RunOptions.quiet = 1;
  auto timeTwo = [&] {
    bool ok = false;
    double s = Seconds([&] { ok = LoadDatCatalogues({a.string(), b.string()}); });
    if (!ok || Catalogue.size() != rows) state.SkipWithError("the two DATs did not load");
    UseBuiltInCatalogue();
    return s;
  };
  PairedTimes times;
  for (auto _ : state) {
    times = TimePairs(timeTwo, [&] { return TimeLoad(state, both, rows); });
    state.SetIterationTime(times.first);
  }
  RunOptions.quiet = 0;
  state.counters["two_ms"] = times.first * 1e3;
  state.counters["one_ms"] = times.second * 1e3;
  state.counters["ratio_%"] = times.second / times.first * 100;
}

}  // namespace

BENCHMARK(DatLoadVsScan)->Name("job/dat_load_vs_scan")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DatLoad)
    ->Name("dat/load")
    ->Arg(500)
    ->Arg(7500)
    ->Arg(15000)
    ->Arg(30000)
    ->Arg(60000)
    ->UseManualTime()
    ->Iterations(1)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DatOneLine)->Name("dat/one_line")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DatHostilePeak)->Name("dat/hostile_peak")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DatTwoDats)->Name("dat/two_dats")->Arg(1000)->Arg(30000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
