// The word trust: `list trust` against `list` on 2 threads (DORV_THREADS=2),
// whole processes in alternating pairs, over 500 compressible archives of
// one known image each (the large collection's first 500 known images);
// ratio = list time / list trust time. The Have lists must be the same.
//   job/trust_zip  one deflated ZIP archive per image
//   job/trust_rar  one RAR 2.0 archive per image (the tests' encoder)
//   job/trust_7z   one 7z archive per image (7zz, LZMA2)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/rar_fixtures.h"
#include "bench_support.h"

namespace {

using namespace bench;
using Bytes = std::vector<uint8_t>;

constexpr int Archives = 500;

const Collection& ZipArchives() {
  static Collection c = [] {
    const Collection& zips = Large().at(Kind::Zip);
    Collection out;
    out.folder = workDir / "trust-zip";
    fs::remove_all(out.folder);
    fs::create_directories(out.folder);
    for (size_t i : KnownImages(Archives)) {
      const std::string& name = zips.names[i];
      fs::create_hard_link(zips.folder / name, out.folder / name);
      out.names.push_back(name);
      out.bytes += fs::file_size(Large().at(Kind::Plain).folder / Large().at(Kind::Plain).names[i]);
    }
    return out;
  }();
  return c;
}

const Collection& RarArchives() {
  static Collection c = PackEach("trust-rar", KnownImages(Archives), ".rar", [](const fs::path& image, const fs::path& archive) {
    std::string bytes = ReadText(image);
    Bytes packed = rartest::CompressedRar({{image.filename().string(), Bytes(bytes.begin(), bytes.end())}});
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  });
  return c;
}

const Collection& SevenZipArchives() {
  static Collection c = PackEach("trust-7z", KnownImages(Archives), ".7z", [](const fs::path& image, const fs::path& archive) {
    RunProcess(image.parent_path(), "7zz", {"a", "-bd", archive.string(), "--", image.filename().string()});
  });
  return c;
}

void TrustJob(benchmark::State& state, const Collection& c, const std::string& name) {
  setenv("DORV_THREADS", "2", 1);
  JobResult job;
  job.name = name;
  job.files = static_cast<int>(c.names.size());
  job.bytes = c.bytes;
  auto list = [&](bool trust) {
    RemoveToolOutput(c.folder);
    return trust ? RunTool(c.folder, {"list", "trust"}) : RunTool(c.folder, {"list"});
  };
  MeasureJob(
      state, job, [&] { return list(true); }, [&] { return list(false).seconds; },
      [&] {
        RemoveToolOutput(c.folder);
        return ToolPeakMemoryKb(c.folder, "list");
      },
      [&] {
        std::string trusted = ReadText(c.folder / "PCEHave.txt");
        list(false);
        if (trusted != ReadText(c.folder / "PCEHave.txt")) return std::string("list trust found another Have list");
        if (trusted.find(" You have " + std::to_string(Archives) + " of ") != 0)
          return std::string("not every image was identified");
        return std::string();
      });
  RemoveToolOutput(c.folder);
  setenv("DORV_THREADS", "1", 1);
}

void Register() {
  auto job = [](const char* id, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(id, fn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  job("job/trust_zip", [](benchmark::State& s) { TrustJob(s, ZipArchives(), "ZIP list trust"); });
  job("job/trust_rar", [](benchmark::State& s) { TrustJob(s, RarArchives(), "RAR list trust"); });
  job("job/trust_7z", [](benchmark::State& s) { TrustJob(s, SevenZipArchives(), "7z list trust"); });
}

const bool registered = (Register(), true);

}  // namespace
