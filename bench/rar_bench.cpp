// RAR 2.0 decode throughput of RarUnpack against unar extracting the same
// archives, timed in pairs in the same run: text-like, image-like and
// audio data of a few MB each. Reports the median of the per-pair ratios
// unar time / RarUnpack time (above 1: the tool's decoder is faster).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/rar_stream_cases.h"
#include "archive/rar_unpack.h"
#include "support/rar_writer.h"

namespace {

namespace fs = std::filesystem;
using rartest::Bytes;

// Each workload is encoded in memory, wrapped into an archive on disk and unpacked by two routes:
// a child unar process that extracts to a folder, and RarUnpack called in this process on the
// packed bytes at the offset MakeArchive reports. One decoder state and one output buffer serve
// all runs of a workload. Both timing functions return -1 on failure, so a result has to be tested
// for its sign before it enters a median. With an odd number of pairs Median picks a true middle
// value.
constexpr int Pairs = 7;
constexpr size_t DataSize = 4u << 20;

// A RAR 2.x archive holding one compressed entry; dataOffset receives where
// its packed data starts.
Bytes MakeArchive(const Bytes& packed, const Bytes& data, size_t* dataOffset) {
  rartest::RarLayout layout;
  Bytes archive = rartest::BuildRar(rartest::ArchiveOf({rartest::CompressedFile("data.bin", packed, data)}), &layout);
  *dataOffset = layout.data[0];
  return archive;
}

struct Workload {
  Bytes data, packed;
};

// The kind is also the index into names in BM_RarDecodeVsUnar: 0 is text, 1 image, 2 audio. Values
// other than 0 and 2 take the image branch.
Workload MakeWorkload(int kind) {
  Workload w;
  rartest::RarEncoder e;
  e.BeginEntry(false);
  if (kind == 2) {
    w.data = rartest::AudioLike(DataSize, 2, 3);
    e.Tables(rartest::AudioTables(2));
    e.Audio(w.data);
  } else {
    w.data = kind == 0 ? rartest::TextLike(DataSize, 1) : rartest::ImageLike(DataSize, 2);
    e.Tables();
    rartest::RarLzOptions o;
    o.tablesEvery = 256u << 10;
    e.Compress(w.data, o);
  }
  e.EndEntry();
  w.packed = e.Finish()[0];
  // Checks the encoder's own expected output against the data, so a bad stream is reported here
  // and not mistaken for a decoder fault.
  if (!e.error.empty() || e.Expected()[0] != w.data) std::fprintf(stderr, "rar bench: encoder failed\n");
  return w;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// unar extracting the archive into an empty folder; wall seconds, or -1.
double RunUnar(const fs::path& archive, const fs::path& outDir) {
  // Done before the clock starts, so deleting the previous run's output is not charged to unar.
  fs::remove_all(outDir);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, which does not flush the stdio buffers it copied from the
    // parent.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    // execlp returns only on failure, so a missing unar ends as status 127 and the parent returns
    // -1.
    execlp("unar", "unar", "-q", "-f", "-D", "-o", outDir.c_str(), archive.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double s = Seconds(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// RarUnpack over the archive's entry, from opening the file to the last
// byte out; wall seconds, or -1 when the output is wrong.
double RunDecoder(const fs::path& archive, size_t offset, const Workload& w, RarUnpackState& state,
                  unsigned char* out) {
  auto t0 = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(archive.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, static_cast<long>(offset), SEEK_SET);
  uint32_t produced = 0;
  RarUnpack(state, f, static_cast<uint32_t>(w.packed.size()), static_cast<uint32_t>(w.data.size()), false,
            out, &produced);
  std::fclose(f);
  // The clock stops before the byte comparison, which would otherwise count as decoding time.
  double s = Seconds(t0);
  return produced == w.data.size() && std::equal(w.data.begin(), w.data.end(), out) ? s : -1;
}

// Sorts its own copy, so the caller's order is kept. The vector must not be empty; 7 values give
// index 3, an even count the upper of the two middle ones.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_RarDecodeVsUnar(benchmark::State& state) {
  static const char* const names[] = {"text", "image", "audio"};
  int kind = static_cast<int>(state.range(0));
  Workload w = MakeWorkload(kind);
  fs::path dir = fs::temp_directory_path() / ("dorv-rar-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path archive = dir / "data.rar";
  size_t offset = 0;
  {
    Bytes rar = MakeArchive(w.packed, w.data, &offset);
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(rar.data()),
                                                   static_cast<std::streamsize>(rar.size()));
  }
  RarUnpackStatePtr decoder(RarUnpackCreate());
  std::unique_ptr<unsigned char[]> out(new unsigned char[w.data.size()]);
  // A failure here turns unar off for the whole workload, and the decoder is then timed alone.
  bool unarWorks = RunUnar(archive, dir / "out") > 0;  // also warms the caches
  RunDecoder(archive, offset, w, *decoder, out.get());

  std::vector<double> decodeTimes, unarTimes, ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < Pairs; ++pair) {
      // Alternate which of the two goes first.
      double d = 0, u = 0;
      // Of the 7 pairs, 0, 2, 4 and 6 start with the decoder and 1, 3 and 5 with unar.
      if (pair % 2 == 0) {
        d = RunDecoder(archive, offset, w, *decoder, out.get());
        u = unarWorks ? RunUnar(archive, dir / "out") : -1;
      } else {
        u = unarWorks ? RunUnar(archive, dir / "out") : -1;
        d = RunDecoder(archive, offset, w, *decoder, out.get());
      }
      if (d <= 0) {
        state.SkipWithError("RarUnpack gave wrong output");
        break;
      }
      decodeTimes.push_back(d);
      if (u > 0) {
        unarTimes.push_back(u);
        // For example, 0.30 s for unar and 0.10 s for the decoder give 3.0.
        ratios.push_back(u / d);
      }
    }
    // The 1 stands in when no pair succeeded, since Median cannot take an empty vector.
    state.SetIterationTime(decodeTimes.empty() ? 1 : Median(decodeTimes));
  }
  double mb = w.data.size() / 1e6;
  if (!decodeTimes.empty()) state.counters["decode_MB/s"] = mb / Median(decodeTimes);
  // Ratios and unarTimes grow together, so this test covers both medians.
  if (!ratios.empty()) {
    state.counters["unar_MB/s"] = mb / Median(unarTimes);
    state.counters["ratio"] = Median(ratios);
  }
  std::printf("rar decode %-5s %.1f MB (packed %.1f MB): RarUnpack %7.1f MB/s", names[kind], mb,
              w.packed.size() / 1e6, decodeTimes.empty() ? 0.0 : mb / Median(decodeTimes));
  if (ratios.empty())
    std::printf(", unar not run\n");
  else
    std::printf(", unar %6.1f MB/s, median of %zu pair ratios %.2fx\n", mb / Median(unarTimes), ratios.size(),
                Median(ratios));
  fs::remove_all(dir);
}

// One iteration is enough because the body runs all the pairs itself and reports their median as
// the manual time.
BENCHMARK(BM_RarDecodeVsUnar)
    ->Name("rar/decode_vs_unar")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
