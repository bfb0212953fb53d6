// DAT files. Two measurements:
//   job/dat_load_vs_scan  the tool loading a 500-row Logiqx DAT (No-Intro's
//       PC Engine size) in an empty folder, against the tool scanning 500
//       images of 256 KiB with the built-in table: the load's cost as a
//       share of a scan of as many images. Whole processes, alternating.
//   dat/load/N  LoadDatCatalogue over generated Logiqx DATs of N ROMs (up
//       to 60,000), each timed in alternating pairs against its limit, the
//       XML library parsing the same bytes and nothing else; the time per
//       ROM shows whether the load stays linear, and the peak memory of a
//       whole run of the tool with that DAT whether memory grows with the
//       rows.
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

#ifdef DORV_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

// N one-ROM games with the names and sizes of a cartridge list.
std::vector<dorvtest::DatGame> Games(int n, const std::vector<uint32_t>& crcs = {}) {
  std::vector<dorvtest::DatGame> games;
  games.reserve(static_cast<size_t>(n));
  uint32_t x = 2463534242u;
  for (int i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    char name[96];
    snprintf(name, sizeof name, "Game %05d - The %s Adventure (%s) (Rev %d)", i, i % 3 ? "Great" : "Small",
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
  if (!XmlDatsSupported()) {
    state.SkipWithError("DorvPCE is built without pugixml: it reads no Logiqx DAT");
    return;
  }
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

// LoadDatCatalogue of N ROMs against the XML library's parse of the same
// file, alternating.
void DatLoad(benchmark::State& state) {
#ifndef DORV_HAVE_PUGIXML
  state.SkipWithError("built without pugixml");
#else
  const int n = static_cast<int>(state.range(0));
  fs::path dat = DatFolder() / ("logiqx" + std::to_string(n) + ".dat");
  if (!fs::exists(dat)) dorvtest::WriteFile(dat, dorvtest::LogiqxDat("Generated", Games(n)));
  RunOptions.quiet = 1;
  auto timeLoad = [&] {
    auto t0 = Clock::now();
    bool ok = LoadDatCatalogue(dat.string());
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok || Catalogue.size() != n) state.SkipWithError("the DAT did not load");
    UseBuiltInCatalogue();
    return s;
  };
  auto timeParse = [&] {
    auto t0 = Clock::now();
    std::string data = dorvtest::ReadBytes(dat);
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_buffer_inplace(data.data(), data.size());
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!result) state.SkipWithError("the XML did not parse");
    return s;
  };
  std::vector<double> load, parse, ratio;
  for (auto _ : state) {
    timeLoad();
    timeParse();
    for (int p = 0; p < pairs; ++p) {
      double t, l;
      if (p % 2 == 0) {
        t = timeLoad();
        l = timeParse();
      } else {
        l = timeParse();
        t = timeLoad();
      }
      load.push_back(t);
      parse.push_back(l);
      ratio.push_back(l / t);
    }
    state.SetIterationTime(Median(load));
  }
  RunOptions.quiet = 0;
  state.SetComplexityN(n);
  state.counters["load_ms"] = Median(load) * 1e3;
  state.counters["parse_ms"] = Median(parse) * 1e3;
  state.counters["ratio_%"] = Median(ratio) * 100;
  state.counters["ns/ROM"] = Median(load) * 1e9 / n;
  state.counters["MB"] = static_cast<double>(fs::file_size(dat)) / 1e6;
  // A whole run of the tool with the DAT: its peak memory.
  fs::path empty = DatFolder() / "empty";
  fs::create_directories(empty);
  state.counters["tool_maxRSS_MB"] = RunTool(empty, {"audit1", "dat", dat.string()}).maxRssKb / 1024.0;
  RemoveToolOutput(empty);
#endif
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
