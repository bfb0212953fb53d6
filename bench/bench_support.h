// What the benchmark's jobs share, defined in collection_bench.cpp: the
// large collection, running a program as a whole process, and timing the
// tool against its limit in alternating pairs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

extern int pairs;         // pairs of (tool, limit) per job, at least 5
extern fs::path workDir;  // the collections and the copy of the tool that runs
extern std::string baselineTool;  // --baseline: another build to time the tool against, or empty
extern bool dropCaches;           // --drop-caches: cold runs drop the whole page cache

// A folder of files as the tool and the limits see it.
struct Collection {
  fs::path folder;
  std::vector<std::string> names;
  uint64_t bytes = 0;  // image bytes (uncompressed)
};

enum class Kind { Plain, Zip, Gz };

// 2,000 images of 256 KiB-1 MiB, every other one known, as plain files and
// one per ZIP and per gzip file (workDir/large-plain, -zip, -gz).
const std::map<Kind, Collection>& Large();

// `count` images of 12-20 KB, every other one known (all of them for
// 10,000), as plain files (workDir/small<count>-plain).
const Collection& Small(int count);

// The large collection's first `count` known images (0, 2, 4, ...), by
// their index in each of its kinds.
std::vector<size_t> KnownImages(size_t count);

// A file's bytes, whole.
std::string ReadText(const fs::path& p);

void ParallelFor(int n, const std::function<void(int)>& body);

// The large collection's plain images at `images`, each in an archive of
// its own made by `pack` into workDir/<tag>, named by the image's stem and
// `extension`.
Collection PackEach(const std::string& tag, const std::vector<size_t>& images, const std::string& extension,
                    const std::function<void(const fs::path& image, const fs::path& archive)>& pack);

// Drops the collection's pages from the page cache (the whole cache with
// --drop-caches), so that the next run reads it from the disk.
void Evict(const Collection& c);

// What the tool writes into the folder it runs in.
void RemoveToolOutput(const fs::path& folder);

struct Run {
  double seconds;
  long maxRssKb;
};

// program (looked up in PATH when it has no '/') run in folder as a whole
// process, its output discarded. Ends the benchmark when it fails.
Run RunProcess(const fs::path& folder, const std::string& program, const std::vector<std::string>& args);
// The tool with args and NODB.
Run RunTool(const fs::path& folder, std::vector<std::string> args);
// Peak memory of one run of the tool in `mode` (a mode word, or a mode and
// one more word, such as "rename fix"), in KiB.
long ToolPeakMemoryKb(const fs::path& folder, const std::string& mode);

double Median(std::vector<double> v);

// Seconds of the least work a scan of the collection needs: each file read
// whole, inflated when it is a ZIP or gzip file, and one CRC-32.
double LimitSeconds(const Collection& c, Kind kind);

struct JobResult {
  std::string name;
  int files = 0;
  uint64_t bytes = 0;
  std::vector<double> tool, limit, ratio;
  long maxRssKb = 0;
  double goal = 0;  // share of the limit to reach, 0 for none
};

// Measures one job: a warm-up of both, then `pairs` pairs in alternating
// order; the result goes into the summary. check, when given, looks at what
// the warm-up of the tool did and returns why it is wrong, or "".
void MeasureJob(benchmark::State& state, JobResult job, const std::function<Run()>& tool,
                const std::function<double()>& limit, const std::function<long()>& peakMemory,
                const std::function<std::string()>& check = {});

// The tool in `mode` in the collection's folder against limit.
void ScanJob(benchmark::State& state, const Collection& c, const char* mode, JobResult job,
             const std::function<double()>& limit, const std::function<std::string()>& check = {});

}  // namespace bench
