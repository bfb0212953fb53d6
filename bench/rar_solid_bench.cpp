// A list-mode scan by DorvPCE of one solid RAR archive of 50 and of 200
// images: each entry is decoded once per scan, so the time per image stays
// the same as the archive grows. Beside it, the same archives extracted
// entry by entry with RarExtractFile, which decodes the stream from the
// start for every entry (about n^2/2 entry decodes).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/rar_reader.h"
#include "support/rar_encoder.h"
#include "support/rar_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t ImageSize = 128 * 1024;

// ROM-like bytes: code at the start, then noise and repeated runs.
Bytes MakeImage(uint32_t seed) {
  Bytes data(ImageSize);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < data.size();) {
    size_t run = 64 + rng() % 512;
    bool noise = rng() % 2;
    uint8_t fill = static_cast<uint8_t>(1 + rng() % 254);
    for (size_t k = 0; k < run && i < data.size(); ++k, ++i)
      data[i] = noise ? static_cast<uint8_t>(1 + rng() % 254) : fill;
  }
  const uint8_t code[] = {0x78, 0xA9, 0xFF, 0x85, 0x00};
  std::memcpy(data.data(), code, sizeof code);
  return data;
}

struct SolidArchive {
  fs::path folder;  // holds solid.rar and a copy of DorvPCE
  std::vector<std::string> names;
  uint64_t bytes = 0;
};

// A solid archive of n images, each entry continuing the stream of the one
// before.
struct Made {
  std::map<int, SolidArchive> archives;
  ~Made() {
    std::error_code ec;
    for (const auto& [n, a] : archives) fs::remove_all(a.folder, ec);
  }
};

SolidArchive& Archive(int n) {
  static Made made;
  SolidArchive& a = made.archives[n];
  if (!a.folder.empty()) return a;
  a.folder = fs::temp_directory_path() / ("dorv-rar-solid-" + std::to_string(getpid()) + "-" + std::to_string(n));
  fs::create_directories(a.folder / "tool");
  fs::copy_file(DORVPCE_EXE, a.folder / "tool" / "DorvPCE", fs::copy_options::overwrite_existing);

  rartest::RarEncoder encoder;
  std::vector<Bytes> images;
  rartest::RarTableOptions tables;
  tables.allSymbols = true;
  rartest::RarLzOptions lz;
  lz.chainDepth = 4;
  for (int i = 0; i < n; ++i) {
    images.push_back(MakeImage(static_cast<uint32_t>(1000 + i)));
    encoder.BeginEntry(i > 0);
    if (i == 0) encoder.Tables(tables);
    encoder.Compress(images.back(), lz);
    encoder.EndEntry();
  }
  std::vector<Bytes> packed = encoder.Finish();
  if (!encoder.error.empty()) fprintf(stderr, "encoder: %s\n", encoder.error.c_str());

  std::vector<rartest::RarFile> files;
  for (int i = 0; i < n; ++i) {
    a.names.push_back("game" + std::to_string(i) + ".pce");
    files.push_back(rartest::CompressedFile(a.names.back(), packed[i], images[i]));
    a.bytes += images[i].size();
  }
  Bytes rar = rartest::BuildRar(rartest::ArchiveOf(files, true));
  std::ofstream(a.folder / "solid.rar", std::ios::binary)
      .write(reinterpret_cast<const char*>(rar.data()), static_cast<std::streamsize>(rar.size()));
  return a;
}

double ListScan(const SolidArchive& a) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(a.folder.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "r", stdin))
      _exit(126);
    execl((a.folder / "tool" / "DorvPCE").c_str(), "DorvPCE", "list", "NODB", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "DorvPCE list failed\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Report(benchmark::State& state, const SolidArchive& a, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["images"] = static_cast<double>(a.names.size());
  state.counters["ms_per_image"] = seconds * 1000 / static_cast<double>(a.names.size());
  state.counters["MB_per_s"] = static_cast<double>(a.bytes) / 1e6 / seconds;
}

void BM_SolidListScan(benchmark::State& state) {
  const SolidArchive& a = Archive(static_cast<int>(state.range(0)));
  ListScan(a);  // warm the page cache
  for (auto _ : state) Report(state, a, ListScan(a));
}

// The cost of taking each entry alone, as a separate extraction would.
void BM_SolidExtractEachAlone(benchmark::State& state) {
  const SolidArchive& a = Archive(static_cast<int>(state.range(0)));
  std::string path = (a.folder / "solid.rar").string();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& name : a.names) {
      std::unique_ptr<unsigned char[]> data;
      uint32_t produced = 0;
      RarExtractFile(path.c_str(), name.c_str(), data, &produced);
      if (produced != ImageSize) fprintf(stderr, "%s: %u bytes\n", name.c_str(), produced);
    }
    Report(state, a, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

}  // namespace

BENCHMARK(BM_SolidListScan)->Name("rar_solid/list_scan_DorvPCE")->Arg(50)->Arg(200)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolidExtractEachAlone)->Name("rar_solid/extract_each_alone")->Arg(50)->Arg(200)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
