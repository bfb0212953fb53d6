// The word fix: `rename fix` against `rename`, whole processes in
// alternating pairs on one thread (DORV_THREADS=1), over 500 known images
// of 256 KiB-1 MiB (the large collection's first 500 known ones), each
// behind a copier's 512-byte header, so that every one is repaired: written
// out anew, to the disk, read back and checked, and its original moved to
// PCEOrig/. ratio = rename time / rename fix time.
//   job/rename_fix
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int Images = 500;

size_t FilesIn(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) n += entry.is_regular_file();
  return n;
}

const Collection& HeaderedImages() {
  static Collection c = PackEach("fix-headered", KnownImages(Images), ".pce", [](const fs::path& image, const fs::path& to) {
    std::ofstream(to, std::ios::binary) << std::string(512, '\xff') << ReadText(image);
  });
  return c;
}

// A fresh folder of hard links to the collection: a run moves them away.
void Fresh(const Collection& c, const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const std::string& name : c.names) fs::create_hard_link(c.folder / name, folder / name);
}

void RenameFixJob(benchmark::State& state) {
  const Collection& c = HeaderedImages();
  JobResult job;
  job.name = "rename fix";
  job.files = static_cast<int>(c.names.size());
  job.bytes = c.bytes;
  const fs::path folder = workDir / "fix-run", other = workDir / "fix-plain";
  auto run = [&](const fs::path& where, bool fix) {
    Fresh(c, where);
    return fix ? RunTool(where, {"rename", "fix"}) : RunTool(where, {"rename"});
  };
  MeasureJob(
      state, job, [&] { return run(folder, true); }, [&] { return run(other, false).seconds; },
      [&] {
        Fresh(c, folder);
        return ToolPeakMemoryKb(folder, "rename fix");
      },
      [&] {
        if (FilesIn(folder / "PCERen") != c.names.size() || FilesIn(folder / "PCEOrig") != c.names.size())
          return std::string("not every image was repaired");
        const std::string& first = c.names.front();
        if (fs::file_size(folder / "PCEOrig" / first) != fs::file_size(c.folder / first))
          return std::string("an original is not whole");
        return std::string();
      });
  fs::remove_all(folder);
  fs::remove_all(other);
}

void Register() {
  benchmark::RegisterBenchmark("job/rename_fix", RenameFixJob)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

const bool registered = (Register(), true);

}  // namespace
