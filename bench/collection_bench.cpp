// Times DorvPCE over a generated collection and sets each figure beside the
// same work done in a tight loop in memory:
//   scan of plain images       vs CRC-32 + bit-reversed CRC-32 in memory
//   rename of plain images     (files per second)
//   scan/rename of ZIP files   vs raw inflate + CRC-32 in memory
// Usage: dorv_bench [--images N] [--dir FOLDER] [google benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

int imageCount = 2000;
fs::path workDir;
std::vector<Bytes> images;      // the plain images, in memory
std::vector<Bytes> deflated;    // raw deflate streams of the same images
uint64_t totalBytes = 0;
std::map<std::string, double> seconds;  // figures for the summary

uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// ROM-like bytes: code at the start, then a mix of noise and repeated runs,
// so that deflate has something to do.
Bytes MakeImage(size_t size, uint32_t seed) {
  Bytes data(size);
  std::mt19937 rng(seed);
  size_t i = 0;
  while (i < size) {
    size_t run = 64 + rng() % 512;
    bool noise = rng() % 2;
    uint8_t fill = static_cast<uint8_t>(1 + rng() % 254);
    for (size_t k = 0; k < run && i < size; ++k, ++i)
      data[i] = noise ? static_cast<uint8_t>(1 + rng() % 254) : fill;
  }
  const uint8_t code[] = {0x78, 0xA9, 0xFF, 0x85, 0x00};
  std::memcpy(data.data(), code, sizeof code);
  data[16] = data[32] = 0x11;
  return data;
}

// Sets the last four bytes so the CRC-32 of data becomes crc.
void ForgeTail(Bytes& data, uint32_t crc) {
  size_t n = data.size() - 4;
  uLong state = crc32(0L, data.data(), static_cast<uInt>(n));
  uint8_t x[4] = {0, 0, 0, 0};
  uint32_t base = static_cast<uint32_t>(crc32(state, x, 4));
  uint32_t cols[32];
  for (int b = 0; b < 32; ++b) {
    x[b / 8] = static_cast<uint8_t>(1 << (b % 8));
    cols[b] = static_cast<uint32_t>(crc32(state, x, 4)) ^ base;
    x[b / 8] = 0;
  }
  // Gaussian elimination over GF(2); rows are result bits.
  uint32_t rows[32];
  uint32_t rhs = crc ^ base;
  for (int r = 0; r < 32; ++r) {
    rows[r] = 0;
    for (int c = 0; c < 32; ++c) rows[r] |= ((cols[c] >> r) & 1u) << c;
  }
  int pivot[32];
  int row = 0;
  for (int c = 0; c < 32; ++c) {
    int p = row;
    while (p < 32 && !(rows[p] >> c & 1)) ++p;
    if (p == 32) continue;
    std::swap(rows[p], rows[row]);
    uint32_t bp = rhs >> p & 1, br = rhs >> row & 1;
    rhs = (rhs & ~(1u << p) & ~(1u << row)) | (br << p) | (bp << row);
    for (int r = 0; r < 32; ++r)
      if (r != row && (rows[r] >> c & 1)) {
        rows[r] ^= rows[row];
        rhs ^= (rhs >> row & 1) << r;
      }
    pivot[c] = row++;
  }
  uint32_t solution = 0;
  for (int c = 0; c < 32; ++c) solution |= (rhs >> pivot[c] & 1) << c;
  for (int i = 0; i < 4; ++i) data[n + i] = static_cast<uint8_t>(solution >> (8 * i));
}

Bytes RawDeflate(const Bytes& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, in.size()));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void Put16(Bytes& b, uint32_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8 & 0xFF); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }

// A ZIP archive with one deflated entry.
Bytes MakeZip(const std::string& name, const Bytes& image, const Bytes& stream) {
  uint32_t crc = static_cast<uint32_t>(crc32(0L, image.data(), static_cast<uInt>(image.size())));
  Bytes z;
  Put32(z, 0x04034b50); Put16(z, 20); Put16(z, 0); Put16(z, 8); Put16(z, 0); Put16(z, 0);
  Put32(z, crc); Put32(z, static_cast<uint32_t>(stream.size())); Put32(z, static_cast<uint32_t>(image.size()));
  Put16(z, static_cast<uint32_t>(name.size())); Put16(z, 0);
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), stream.begin(), stream.end());
  uint32_t dirStart = static_cast<uint32_t>(z.size());
  Put32(z, 0x02014b50); Put16(z, 20); Put16(z, 20); Put16(z, 0); Put16(z, 8); Put16(z, 0); Put16(z, 0);
  Put32(z, crc); Put32(z, static_cast<uint32_t>(stream.size())); Put32(z, static_cast<uint32_t>(image.size()));
  Put16(z, static_cast<uint32_t>(name.size())); Put16(z, 0); Put16(z, 0); Put16(z, 0); Put16(z, 0);
  Put32(z, 0); Put32(z, 0);
  z.insert(z.end(), name.begin(), name.end());
  uint32_t dirSize = static_cast<uint32_t>(z.size()) - dirStart;
  Put32(z, 0x06054b50); Put16(z, 0); Put16(z, 0); Put16(z, 1); Put16(z, 1);
  Put32(z, dirSize); Put32(z, dirStart); Put16(z, 0);
  return z;
}

void WriteBytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Lays out one folder of the collection: plain images or ZIP files.
void LayOut(const fs::path& folder, bool zipped) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (size_t i = 0; i < images.size(); ++i) {
    char name[32];
    snprintf(name, sizeof name, "image%05zu", i);
    if (zipped) {
      WriteBytes(folder / (std::string(name) + ".zip"), MakeZip(std::string(name) + ".pce", images[i], deflated[i]));
    } else {
      WriteBytes(folder / (std::string(name) + ".pce"), images[i]);
    }
  }
}

// Runs the tool in folder (stdout and stderr discarded); wall seconds.
double RunTool(const fs::path& folder, const char* mode) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    freopen("/dev/null", "r", stdin);
    execl((workDir / "bin" / "DorvPCE").c_str(), "DorvPCE", mode, "NODB", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "DorvPCE %s failed\n", mode);
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Generate() {
  std::mt19937 rng(2026);
  images.resize(static_cast<size_t>(imageCount));
  deflated.resize(images.size());
  for (int i = 0; i < imageCount; ++i) {
    size_t size = (256 + rng() % 769) * 1024;  // 256 KiB to 1 MiB
    images[i] = MakeImage(size, static_cast<uint32_t>(i + 1));
    // Forge every image to a catalogue CRC so that rename runs move them.
    uint32_t crc = static_cast<uint32_t>(std::strtoul(std::string(Catalogue[i % CatalogueSize], 8).c_str(), nullptr, 16));
    ForgeTail(images[i], crc);
    deflated[i] = RawDeflate(images[i]);
    totalBytes += images[i].size();
  }
  fs::create_directories(workDir / "bin");
  fs::copy_file(DORVPCE_EXE, workDir / "bin" / "DorvPCE", fs::copy_options::overwrite_existing);
}

void Report(benchmark::State& state, const char* key, double secs, uint64_t bytes) {
  state.SetIterationTime(secs);
  seconds[key] = secs;
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6 / secs);
  state.counters["files/s"] = benchmark::Counter(images.size() / secs);
}

void BM_ScanPlain(benchmark::State& state) {
  fs::path folder = workDir / "plain";
  LayOut(folder, false);
  RunTool(folder, "scan");  // warm the page cache
  for (auto _ : state) {
    fs::remove(folder / "PCEScan.txt");
    Report(state, "scan", RunTool(folder, "scan"), totalBytes);
  }
}

void BM_CrcLoop(benchmark::State& state) {
  static uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = ReverseBits(static_cast<uint8_t>(i));
  Bytes swap(4 << 20);
  uLong sink = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const Bytes& img : images) {
      sink ^= crc32(0L, img.data(), static_cast<uInt>(img.size()));
      for (size_t k = 0; k < img.size(); ++k) swap[k] = table[img[k]];
      sink ^= crc32(0L, swap.data(), static_cast<uInt>(img.size()));
    }
    Report(state, "crcloop", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), totalBytes);
  }
  benchmark::DoNotOptimize(sink);
}

void BM_RenamePlain(benchmark::State& state) {
  for (auto _ : state) {
    fs::path folder = workDir / "rename";
    LayOut(folder, false);
    Report(state, "rename", RunTool(folder, "rename"), totalBytes);
  }
}

void BM_ScanZip(benchmark::State& state) {
  fs::path folder = workDir / "zip";
  LayOut(folder, true);
  RunTool(folder, "scan");
  for (auto _ : state) {
    fs::remove(folder / "PCEScan.txt");
    Report(state, "zipscan", RunTool(folder, "scan"), totalBytes);
  }
}

void BM_RenameZip(benchmark::State& state) {
  for (auto _ : state) {
    fs::path folder = workDir / "ziprename";
    LayOut(folder, true);
    Report(state, "ziprename", RunTool(folder, "rename"), totalBytes);
  }
}

void BM_InflateLoop(benchmark::State& state) {
  Bytes out(4 << 20);
  uLong sink = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < images.size(); ++i) {
      z_stream zs{};
      inflateInit2(&zs, -15);
      zs.next_in = deflated[i].data();
      zs.avail_in = static_cast<uInt>(deflated[i].size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(images[i].size());
      inflate(&zs, Z_FINISH);
      inflateEnd(&zs);
      sink ^= crc32(0L, out.data(), static_cast<uInt>(images[i].size()));
    }
    Report(state, "inflateloop", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), totalBytes);
  }
  benchmark::DoNotOptimize(sink);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc) {
      imageCount = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      workDir = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (workDir.empty()) workDir = fs::temp_directory_path() / "dorv-bench";
  fs::create_directories(workDir);
  Generate();
  fprintf(stderr, "collection: %d images, %.1f MB in %s\n", imageCount, totalBytes / 1e6, workDir.c_str());

  for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"scan/DorvPCE", BM_ScanPlain}, {"scan/crc_loop_in_memory", BM_CrcLoop},
           {"rename/DorvPCE", BM_RenamePlain}, {"zip/scan_DorvPCE", BM_ScanZip},
           {"zip/rename_DorvPCE", BM_RenameZip}, {"zip/inflate_crc_loop_in_memory", BM_InflateLoop}})
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  auto mbs = [](const char* k) { return seconds.count(k) ? totalBytes / 1e6 / seconds[k] : 0.0; };
  printf("\nsummary over %d images (%.1f MB):\n", imageCount, totalBytes / 1e6);
  printf("  plain scan   %8.1f MB/s   CRC loop   %8.1f MB/s   tool at %5.1f%%\n", mbs("scan"), mbs("crcloop"),
         100.0 * mbs("scan") / mbs("crcloop"));
  printf("  plain rename %8.1f files/s\n", seconds.count("rename") ? imageCount / seconds["rename"] : 0.0);
  printf("  zip scan     %8.1f MB/s   inflate+CRC %7.1f MB/s   tool at %5.1f%%\n", mbs("zipscan"),
         mbs("inflateloop"), 100.0 * mbs("zipscan") / mbs("inflateloop"));
  printf("  zip rename   %8.1f MB/s (%.1f files/s)   tool at %5.1f%% of inflate+CRC\n", mbs("ziprename"),
         seconds.count("ziprename") ? imageCount / seconds["ziprename"] : 0.0,
         100.0 * mbs("ziprename") / mbs("inflateloop"));
  fs::remove_all(workDir);
  return 0;
}
