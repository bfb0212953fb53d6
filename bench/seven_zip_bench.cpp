// DorvPCE scanning the large collection's 2,000 images packed by the real
// archiver 7zz (default LZMA2), as one solid 7z archive and as one 7z
// archive per image. The limit is `7zz t` over the same archives: every
// entry decoded and its CRC-32 checked, in one run of 7zz. The tool decodes
// on one thread, 7zz splits a solid archive's LZMA2 stream over every core:
// the solid archive is timed against both 7zz on one thread (`-mmt=1`, the
// same work done the same way) and 7zz as it comes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/libarchive_reader.h"
#include "bench_support.h"
#include "scan/crc.h"
#include "support/seven_zip.h"

namespace {

using namespace bench;

struct Packed {
  Collection archives;
  std::vector<uint32_t> crcs;  // of the images, sorted
};

// The plain images of the large collection, packed by 7zz into
// workDir/large-7z-solid (images.7z) or workDir/large-7z-single (one
// imageNNNNN.7z per image).
Packed Pack(bool solid) {
  const Collection& plain = Large().at(Kind::Plain);
  int n = static_cast<int>(plain.names.size());
  Packed p;
  Collection& c = p.archives;
  c.folder = workDir / (solid ? "large-7z-solid" : "large-7z-single");
  c.bytes = plain.bytes;
  fs::remove_all(c.folder);
  fs::create_directories(c.folder);
  if (solid) {
    c.names = {"images.7z"};
    std::vector<std::string> args = {"a", "-bd", "-ms=on", (c.folder / c.names[0]).string(), "--"};
    args.insert(args.end(), plain.names.begin(), plain.names.end());
    RunProcess(plain.folder, "7zz", args);
  } else {
    c.names.resize(plain.names.size());
    ParallelFor(n, [&](int i) {
      const std::string& image = plain.names[static_cast<size_t>(i)];
      std::string& archive = c.names[static_cast<size_t>(i)];
      archive = fs::path(image).stem().string() + ".7z";
      RunProcess(plain.folder, "7zz", {"a", "-bd", (c.folder / archive).string(), "--", image});
    });
  }
  p.crcs.resize(plain.names.size());
  ParallelFor(n, [&](int i) {
    std::ifstream in(plain.folder / plain.names[static_cast<size_t>(i)], std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    p.crcs[static_cast<size_t>(i)] = Crc32(0, data.data(), data.size());
  });
  std::sort(p.crcs.begin(), p.crcs.end());
  return p;
}

// Why the tool's PCEScan.txt does not list every image once by its
// CRC-32, or "".
std::string CheckListing(const Packed& p) {
  std::ifstream in(p.archives.folder / "PCEScan.txt");
  std::vector<uint32_t> listed;
  for (std::string line; std::getline(in, line);)
    if (line.size() > 9 && line[0] == '"')
      listed.push_back(static_cast<uint32_t>(std::strtoul(line.substr(1, 8).c_str(), nullptr, 16)));
  if (listed.size() != p.crcs.size())
    return "PCEScan.txt lists " + std::to_string(listed.size()) + " images of " + std::to_string(p.crcs.size());
  std::sort(listed.begin(), listed.end());
  if (listed != p.crcs) return "PCEScan.txt lists CRC-32s that are not the images'";
  return "";
}

void SevenZipScan(benchmark::State& state, bool solid, bool oneThread) {
  if (!LibarchiveBuiltIn()) {
    state.SkipWithError("DorvPCE is built without libarchive: it reads no 7z archive");
    return;
  }
  if (!sevenziptest::Have7zz()) {
    state.SkipWithError("7zz is not there (Debian package 7zip)");
    return;
  }
  static std::map<bool, Packed> made;
  if (!made.count(solid)) made[solid] = Pack(solid);
  const Packed& p = made[solid];
  const Collection& c = p.archives;
  JobResult job;
  job.name = solid ? (oneThread ? "7z solid, 1 thread" : "7z solid scan") : "7z per-image scan";
  job.files = static_cast<int>(p.crcs.size());  // images, not archives
  job.bytes = c.bytes;
  // 7zz takes the wildcard itself and tests every archive it matches.
  std::vector<std::string> test = {"t", "-bd"};
  if (oneThread) test.push_back("-mmt=1");
  test.push_back(solid ? c.names[0] : "*.7z");
  ScanJob(
      state, c, "scan", job, [&] { return RunProcess(c.folder, "7zz", test).seconds; },
      [&] { return CheckListing(p); });
}

}  // namespace

BENCHMARK_CAPTURE(SevenZipScan, solid_one_thread, true, true)
    ->Name("job/7z_solid_scan_one_thread")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SevenZipScan, solid, true, false)
    ->Name("job/7z_solid_scan")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SevenZipScan, per_image, false, false)
    ->Name("job/7z_per_image_scan")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
