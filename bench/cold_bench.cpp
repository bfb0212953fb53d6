// Plain and ZIP `scan` over the large collection's 2,000 images, from the
// page cache (warm) and with the collection's pages evicted before every
// run (cold), the tool against a reference in alternating pairs:
//
//   --baseline DORVPCE  another build of the tool (say, one without the
//                       read-ahead and the fewer system calls); the ratio
//                       is then the speed-up of this build over it;
//   otherwise           the read-plus-CRC limit (plain) or the read,
//                       inflate and CRC limit (ZIP), evicted the same way.
//
// Eviction: posix_fadvise(POSIX_FADV_DONTNEED) on every file of the
// collection, which drops exactly its pages (the folder's own entries stay
// cached); with --drop-caches the whole page cache is dropped instead
// (root only; it disturbs everything else the machine runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"

namespace {

using namespace bench;

void Evict(const Collection& c) {
  if (dropCaches) {
    sync();
    FILE* f = fopen("/proc/sys/vm/drop_caches", "w");
    if (f && fputs("3\n", f) >= 0 && fclose(f) == 0) return;
    fprintf(stderr, "cannot drop the page cache; evicting the collection's pages instead\n");
    dropCaches = false;
  }
  for (const std::string& name : c.names) {
    int fd = open((c.folder / name).c_str(), O_RDONLY);
    if (fd < 0) continue;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

void ColdJob(benchmark::State& state, Kind kind, bool cold) {
  const Collection& c = Large().at(kind);
  JobResult job;
  job.name = std::string(kind == Kind::Plain ? "plain" : "ZIP") + " scan " + (cold ? "cold" : "warm") +
             (baselineTool.empty() ? "" : " vs base");
  job.files = static_cast<int>(c.names.size());
  job.bytes = c.bytes;
  auto before = [&] {
    RemoveToolOutput(c.folder);
    if (cold) Evict(c);
  };
  MeasureJob(
      state, job,
      [&] {
        before();
        return RunTool(c.folder, {"scan"});
      },
      [&] {
        before();
        if (!baselineTool.empty()) return RunProcess(c.folder, baselineTool, {"scan", "NODB"}).seconds;
        return LimitSeconds(c, kind);
      },
      [&] {
        RemoveToolOutput(c.folder);
        return ToolPeakMemoryKb(c.folder, "scan");
      });
}

}  // namespace

BENCHMARK_CAPTURE(ColdJob, plain_warm, Kind::Plain, false)
    ->Name("job/io_plain_scan_warm")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ColdJob, plain_cold, Kind::Plain, true)
    ->Name("job/io_plain_scan_cold")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ColdJob, zip_warm, Kind::Zip, false)
    ->Name("job/io_zip_scan_warm")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ColdJob, zip_cold, Kind::Zip, true)
    ->Name("job/io_zip_scan_cold")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
