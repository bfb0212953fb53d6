// DorvPCE reading ahead on N worker threads against DorvPCE on one thread,
// both timed as whole processes in the same run: pairs of (1 thread,
// N threads), their order alternating, at least 5 pairs per N; the speed-up
// is the median of the per-pair ratio (one-thread time / N-thread time).
//
//   ZIP scan, list       the large collection's 2,000 images, one per ZIP
//   plain scan           the same images as plain files
//   plain, ZIP cold      the same, the collection's pages evicted before every run
//   small list           1,000, 20,000 and 100,000 images of 12-20 KB (the
//                        cost per file should not grow with their number)
//   plain read cold      the limit under the cold plain scan: N threads
//                        that only read the evicted files whole (no tool)
//   7z scan, list        500 of the images, one 7z archive each (7zz, LZMA2)
//   RAR 2.0 scan, list   the same 500, one RAR 2.0 archive each (the tests' encoder)
//   solid 7z, solid RAR  the same 500 as one solid 7z archive / 200 as one solid RAR
//
// N is 1, 2, 4, 8 and the default (DORV_THREADS unset: the machine's cores
// up to the cap). The table gives the one-thread median, each N's speed-up
// and the tool's peak memory with the default count. Run alone with
// --benchmark_filter=threads/.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/rar_fixtures.h"
#include "bench_support.h"

namespace {

using namespace bench;
using Bytes = std::vector<uint8_t>;

struct Row {
  std::string name;
  int files = 0;
  double oneThreadMs = 0;
  std::vector<std::pair<std::string, double>> speedups;  // (N, median ratio)
  long peakKb = 0;
};
std::vector<Row> rows;

const std::vector<std::string> Counts = {"2", "4", "8", "default"};

void SetThreads(const std::string& n) {
  if (n == "default") {
    unsetenv("DORV_THREADS");
  } else {
    setenv("DORV_THREADS", n.c_str(), 1);
  }
}

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The large collection's first n plain images.
std::vector<size_t> FirstImages(size_t n) {
  std::vector<size_t> images(n);
  for (size_t i = 0; i < n; ++i) images[i] = i;
  return images;
}

const Collection& SevenZipEach() {
  static Collection c = PackEach("threads-7z", FirstImages(500), ".7z", [](const fs::path& image, const fs::path& archive) {
    RunProcess(image.parent_path(), "7zz", {"a", "-bd", archive.string(), "--", image.filename().string()});
  });
  return c;
}

const Collection& RarEach() {
  static Collection c = PackEach("threads-rar", FirstImages(500), ".rar", [](const fs::path& image, const fs::path& archive) {
    WriteAll(archive, rartest::CompressedRar({{image.filename().string(), ReadAll(image)}}));
  });
  return c;
}

// The first n plain images of the large collection in one archive,
// workDir/<tag>/<archive>, made by `pack` from the images' folder and names.
Collection PackAll(const std::string& tag, int n, const std::string& archive,
                   const std::function<void(const fs::path& images, const std::vector<std::string>& names,
                                            const fs::path& archive)>& pack) {
  const Collection& plain = Large().at(Kind::Plain);
  Collection c;
  c.folder = workDir / tag;
  fs::remove_all(c.folder);
  fs::create_directories(c.folder);
  c.names = {archive};
  std::vector<std::string> names(plain.names.begin(), plain.names.begin() + n);
  for (const std::string& name : names) c.bytes += fs::file_size(plain.folder / name);
  pack(plain.folder, names, c.folder / archive);
  return c;
}

const Collection& SevenZipSolid() {
  static Collection c = PackAll("threads-7z-solid", 500, "images.7z",
                                [](const fs::path& images, const std::vector<std::string>& names, const fs::path& archive) {
                                  std::vector<std::string> args = {"a", "-bd", "-ms=on", archive.string(), "--"};
                                  args.insert(args.end(), names.begin(), names.end());
                                  RunProcess(images, "7zz", args);
                                });
  return c;
}

const Collection& RarSolid() {
  static Collection c = PackAll("threads-rar-solid", 200, "images.rar",
                                [](const fs::path& images, const std::vector<std::string>& names, const fs::path& archive) {
                                  rartest::Named files;
                                  for (const std::string& name : names) files.push_back({name, ReadAll(images / name)});
                                  WriteAll(archive, rartest::CompressedRar(files, true));
                                });
  return c;
}

// Seconds for `threads` threads to read every file of the collection whole
// (each takes the next file), doing nothing with the bytes: what the disk
// and the kernel deliver with that many readers.
double ReadOnlySeconds(const Collection& c, int threads) {
  std::atomic<size_t> next{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t) {
    readers.emplace_back([&] {
      std::vector<char> buffer(1 << 20);
      for (size_t i = next++; i < c.names.size(); i = next++) {
        int fd = open((c.folder / c.names[i]).c_str(), O_RDONLY);
        if (fd < 0) continue;
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
      }
    });
  }
  for (std::thread& r : readers) r.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int ThreadCount(const std::string& n) {
  if (n != "default") return std::atoi(n.c_str());
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 8u));
}

// The pairs of one row: `timed(n)` runs the job once at n threads.
void PairedRow(benchmark::State& state, Row& row, const std::vector<std::string>& counts,
               const std::function<double(const std::string&)>& timed) {
  for (auto _ : state) {
    std::vector<double> one;
    timed("1");  // warm-up
    for (const std::string& n : counts) {
      timed(n);
      std::vector<double> ratio;
      for (int p = 0; p < pairs; ++p) {
        double t1, tn;
        if (p % 2 == 0) {
          t1 = timed("1");
          tn = timed(n);
        } else {
          tn = timed(n);
          t1 = timed("1");
        }
        one.push_back(t1);
        ratio.push_back(t1 / tn);
      }
      row.speedups.push_back({n, Median(ratio)});
    }
    row.oneThreadMs = Median(one) * 1e3;
    state.SetIterationTime(Median(one));
  }
}

void ReadOnlyJob(benchmark::State& state, const std::string& name, const Collection& c) {
  Row row;
  row.name = name;
  row.files = static_cast<int>(c.names.size());
  PairedRow(state, row, Counts, [&](const std::string& n) {
    Evict(c);
    return ReadOnlySeconds(c, ThreadCount(n));
  });
  rows.push_back(row);
}

void ThreadJob(benchmark::State& state, const std::string& name, const Collection& c, const char* mode,
               const std::vector<std::string>& counts, bool cold = false) {
  Row row;
  row.name = name;
  row.files = static_cast<int>(c.names.size());
  auto timed = [&](const std::string& n) {
    SetThreads(n);
    RemoveToolOutput(c.folder);
    if (cold) Evict(c);
    return RunTool(c.folder, {mode}).seconds;
  };
  PairedRow(state, row, counts, timed);
  SetThreads("default");
  RemoveToolOutput(c.folder);
  row.peakKb = ToolPeakMemoryKb(c.folder, mode);
  SetThreads("1");
  rows.push_back(row);
}

struct Printer {
  ~Printer() {
    if (rows.empty()) return;
    printf("\nDorvPCE on N threads against DorvPCE on 1 (%d pairs per N, alternating; %u cores here)\n", pairs,
           std::thread::hardware_concurrency());
    printf("%-20s %6s %10s %8s |", "job", "files", "1 thr ms", "us/file");
    for (const std::string& n : Counts) printf(" %8s", n.c_str());
    printf(" | %8s\n", "maxRSS");
    for (const Row& r : rows) {
      printf("%-20s %6d %10.1f %8.1f |", r.name.c_str(), r.files, r.oneThreadMs, r.oneThreadMs * 1e3 / r.files);
      size_t k = 0;
      for (const std::string& n : Counts) {
        if (k < r.speedups.size() && r.speedups[k].first == n) {
          printf(" %7.2fx", r.speedups[k++].second);
        } else {
          printf(" %8s", "-");
        }
      }
      if (r.peakKb > 0) {
        printf(" | %6.1fMB\n", r.peakKb / 1024.0);
      } else {
        printf(" | %8s\n", "-");
      }
    }
    printf("speed-up: median over the pairs of (1-thread time / N-thread time); us/file at 1 thread; maxRSS with the default count.\n");
  }
} printer;

void Register() {
  auto job = [](const char* id, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(id, fn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  job("threads/zip_scan", [](benchmark::State& s) { ThreadJob(s, "ZIP scan", Large().at(Kind::Zip), "scan", Counts); });
  job("threads/zip_list", [](benchmark::State& s) { ThreadJob(s, "ZIP list", Large().at(Kind::Zip), "list", Counts); });
  job("threads/plain_scan", [](benchmark::State& s) { ThreadJob(s, "plain scan", Large().at(Kind::Plain), "scan", Counts); });
  job("threads/plain_scan_cold", [](benchmark::State& s) {
    ThreadJob(s, "plain scan cold", Large().at(Kind::Plain), "scan", Counts, true);
  });
  job("threads/zip_scan_cold", [](benchmark::State& s) {
    ThreadJob(s, "ZIP scan cold", Large().at(Kind::Zip), "scan", Counts, true);
  });
  job("threads/plain_read_cold", [](benchmark::State& s) {
    ReadOnlyJob(s, "plain read cold", Large().at(Kind::Plain));
  });
  job("threads/small_list_1000", [](benchmark::State& s) { ThreadJob(s, "small list 1,000", Small(1000), "list", Counts); });
  job("threads/small_list", [](benchmark::State& s) { ThreadJob(s, "small list 20,000", Small(20000), "list", Counts); });
  job("threads/small_list_100000", [](benchmark::State& s) {
    ThreadJob(s, "small list 100,000", Small(100000), "list", Counts);
  });
  job("threads/7z_scan", [](benchmark::State& s) { ThreadJob(s, "7z scan", SevenZipEach(), "scan", Counts); });
  job("threads/7z_list", [](benchmark::State& s) { ThreadJob(s, "7z list", SevenZipEach(), "list", Counts); });
  job("threads/rar_scan", [](benchmark::State& s) { ThreadJob(s, "RAR 2.0 scan", RarEach(), "scan", Counts); });
  job("threads/rar_list", [](benchmark::State& s) { ThreadJob(s, "RAR 2.0 list", RarEach(), "list", Counts); });
  job("threads/7z_solid", [](benchmark::State& s) { ThreadJob(s, "solid 7z scan", SevenZipSolid(), "scan", {"8", "default"}); });
  job("threads/rar_solid", [](benchmark::State& s) { ThreadJob(s, "solid RAR scan", RarSolid(), "scan", {"8", "default"}); });
}

const bool registered = (Register(), true);

}  // namespace
