// Times DorvPCE as a whole process against the least work its job needs,
// measured side by side in the same run: pairs of (tool, limit), their order
// alternating, at least 5 pairs per job. Each job prints min/median/max of
// both and the median of the per-pair ratio limit time / tool time (the
// tool's speed as a share of the limit's).
//
//   plain scan/list  2,000 images of 256 KiB-1 MiB, half known
//                    limit: read each file into an aligned buffer + one CRC-32
//   ZIP, gzip        the same images, scan and rename
//                    limit: read + raw inflate + one CRC-32 of the same images
//   rename/inplace   10,000 small known images (12-20 KB), many duplicates
//                    limit: a loop of rename() over as many small files
//   list, small      1,000 and 20,000 small images, half known (cost per file)
//   7z               the 2,000 images as one solid 7z archive and one per
//                    image (seven_zip_bench.cpp); limit: 7zz t
//
// Also, as ordinary Google Benchmark functions, the CRC-32 and inflate
// routines of zlib, libdeflate and ISA-L over the same kind of data.
//
//   cold/warm        plain and ZIP scan with the collection's pages evicted
//                    before each run, and from the cache (cold_bench.cpp)
//
// Usage: dorv_bench [--pairs N] [--dir FOLDER] [--tool DORVPCE] [--baseline DORVPCE]
//                   [--drop-caches] [google benchmark flags]
// The collections live in FOLDER (default: a temporary folder) and are
// removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#ifdef DORV_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif
#ifdef DORV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/inflate.h"
#include "bench_support.h"
#include "catalogue/catalogue.h"
#include "run/run_state.h"
#include "scan/crc.h"

using namespace bench;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// Starts as the path compiled in through DORVPCE_EXE, and --tool replaces it. main copies this
// file into workDir, and the jobs run the copy.
std::string toolPath = DORVPCE_EXE;
// MeasureJob appends one entry per finished job, in the order the jobs ran, and PrintSummary reads
// them. A job whose check fails leaves no entry.
std::vector<JobResult> results;

// ---------------------------------------------------------------- images

// ROM-like bytes: code at the start, then runs of noise and of one value,
// so that deflate has something to do.
Bytes MakeImage(size_t size, uint32_t seed) {
  // size must be at least 33, since the marker bytes below reach index 32. The same size and seed
  // give the same image again, so collections can be rebuilt identically.
  Bytes data(size);
  std::mt19937 rng(seed);
  size_t i = 0;
  while (i < size) {
    // A run is 64 to 575 bytes long and is cut short where the image ends. Noise draws a new byte
    // per position; otherwise the one fill value is repeated, which deflate packs well.
    size_t run = 64 + rng() % 512;
    bool noise = rng() % 2;
    uint8_t fill = static_cast<uint8_t>(1 + rng() % 254);
    for (size_t k = 0; k < run && i < size; ++k, ++i) data[i] = noise ? static_cast<uint8_t>(1 + rng() % 254) : fill;
  }
  const uint8_t code[] = {0x78, 0xA9, 0xFF, 0x85, 0x00};
  std::memcpy(data.data(), code, sizeof code);
  data[16] = data[32] = 0x11;
  return data;
}

// Sets the last four bytes so that the CRC-32 of data becomes crc.
void ForgeTail(Bytes& data, uint32_t crc) {
  // With the length and the leading bytes fixed, a CRC is affine in the tail bits: the result is
  // the CRC for a zero tail, XORed with one fixed pattern per tail bit that is set. So the right
  // tail comes from solving 32 linear equations instead of trying values. data needs at least four
  // bytes, and whatever stood in the last four is lost.
  size_t n = data.size() - 4;
  uint32_t state = Crc32(0, data.data(), n);
  uint8_t x[4] = {0, 0, 0, 0};
  // The CRC with a zero tail is the constant part. XORing it out of a trial result leaves just the
  // effect of the one bit being tried.
  uint32_t base = Crc32(state, x, 4);
  uint32_t rows[32] = {};
  for (int b = 0; b < 32; ++b) {
    // Sets tail bit b alone, for example b = 10 gives x[1] = 0x04. The column it yields is stored
    // crosswise: bit b of rows[r] says whether tail bit b flips result bit r.
    x[b / 8] = static_cast<uint8_t>(1 << (b % 8));
    uint32_t column = Crc32(state, x, 4) ^ base;
    x[b / 8] = 0;
    for (int r = 0; r < 32; ++r) rows[r] |= ((column >> r) & 1u) << b;
  }
  // Gaussian elimination over GF(2): row r says which input bits flip result bit r.
  uint32_t rhs = crc ^ base;
  // pivotRow[c] is the row that ends up holding the value of tail bit c; row counts the pivots
  // found so far, and rows above it are finished.
  int pivotRow[32];
  int row = 0;
  for (int c = 0; c < 32; ++c) {
    int p = row;
    while (p < 32 && !(rows[p] >> c & 1)) ++p;
    // No remaining row depends on this tail bit, so it may stay 0. For a CRC-32 the last four
    // bytes map one to one onto the result, so a full set of 32 pivots is expected.
    if (p == 32) {
      pivotRow[c] = -1;
      continue;
    }
    std::swap(rows[p], rows[row]);
    // The right-hand side is packed into one word, so swapping two rows also means swapping bits p
    // and row of rhs. When p equals row, the bit is cleared and set back to its own value.
    uint32_t bp = rhs >> p & 1, br = rhs >> row & 1;
    rhs = (rhs & ~(1u << p) & ~(1u << row)) | (br << p) | (bp << row);
    for (int r = 0; r < 32; ++r)
      if (r != row && (rows[r] >> c & 1)) {
        // Clears column c from the other rows, above as well as below the pivot. No back
        // substitution is then needed, and each pivot row's rhs bit is the answer for its tail
        // bit.
        rows[r] ^= rows[row];
        rhs ^= (rhs >> row & 1) << r;
      }
    pivotRow[c] = row++;
  }
  uint32_t solution = 0;
  for (int c = 0; c < 32; ++c)
    if (pivotRow[c] >= 0) solution |= (rhs >> pivotRow[c] & 1) << c;
  // Low byte first, matching the trial loop, where tail bit b sat in byte b / 8 at position b % 8.
  for (int i = 0; i < 4; ++i) data[n + i] = static_cast<uint8_t>(solution >> (8 * i));
}

// Reads the CRC from hexadecimal text in the catalogue entry: "1A2B3C4D" becomes 0x1A2B3C4D. The
// eight characters are copied first because strtoul needs a string that ends there.
uint32_t EntryCrc(int entry) {
  return static_cast<uint32_t>(std::strtoul(std::string(Catalogue[entry], 8).c_str(), nullptr, 16));
}

// Window bits of -15 ask zlib for a bare deflate stream without header or checksum, so the same
// bytes fit into both MakeZip and MakeGzip.
Bytes RawDeflate(const Bytes& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound must come after deflateInit2, as it depends on the chosen settings. A buffer of
  // that size lets the single Z_FINISH call below complete the stream.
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

// Little-endian, as ZIP and gzip want it; bits above the lower 16 are dropped. Put32 builds on
// this, low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8 & 0xFF);
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A ZIP archive with one deflated entry.
Bytes MakeZip(const std::string& name, const Bytes& image, const Bytes& stream) {
  // The CRC and both sizes are known before writing, so they go straight into the local header.
  // TimeLimit depends on that: it reads the sizes from there and does not look at the central
  // directory.
  uint32_t crc = Crc32(0, image.data(), image.size());
  uint32_t packed = static_cast<uint32_t>(stream.size()), size = static_cast<uint32_t>(image.size());
  Bytes z;
  Put32(z, 0x04034b50); Put16(z, 20); Put16(z, 0); Put16(z, 8); Put16(z, 0); Put16(z, 0);
  Put32(z, crc); Put32(z, packed); Put32(z, size); Put16(z, static_cast<uint32_t>(name.size())); Put16(z, 0);
  z.insert(z.end(), name.begin(), name.end());
  z.insert(z.end(), stream.begin(), stream.end());
  // The end record needs the offset of the central directory, which is the archive's length at
  // this point.
  uint32_t dirStart = static_cast<uint32_t>(z.size());
  Put32(z, 0x02014b50); Put16(z, 20); Put16(z, 20); Put16(z, 0); Put16(z, 8); Put16(z, 0); Put16(z, 0);
  Put32(z, crc); Put32(z, packed); Put32(z, size); Put16(z, static_cast<uint32_t>(name.size()));
  // The final zero is the offset of the local header: the single entry starts the archive.
  Put16(z, 0); Put16(z, 0); Put16(z, 0); Put16(z, 0); Put32(z, 0); Put32(z, 0);
  z.insert(z.end(), name.begin(), name.end());
  // Must be taken before the end record is appended. It is 46 bytes plus the name, so 60 for
  // "image00000.pce".
  uint32_t dirSize = static_cast<uint32_t>(z.size()) - dirStart;
  Put32(z, 0x06054b50); Put16(z, 0); Put16(z, 0); Put16(z, 1); Put16(z, 1);
  Put32(z, dirSize); Put32(z, dirStart); Put16(z, 0);
  return z;
}

// A gzip file without optional header fields.
Bytes MakeGzip(const Bytes& image, const Bytes& stream) {
  // A flags byte of 0 keeps the header at exactly 10 bytes. With the CRC and length at the end
  // that makes 18 bytes around the stream, the figure TimeLimit subtracts.
  Bytes g = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  g.insert(g.end(), stream.begin(), stream.end());
  Put32(g, Crc32(0, image.data(), image.size()));
  Put32(g, static_cast<uint32_t>(image.size()));
  return g;
}

// Replaces an existing file. A short write counts as a failure too and ends the program, because a
// truncated image would no longer have the CRC forged for it.
void WriteBytes(const fs::path& p, const Bytes& b) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) {
    fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
  close(fd);
}

// ----------------------------------------------------------- collections

struct ImageShape {
  // Both bounds are inclusive. minSize has to satisfy MakeImage, and maxSize has to fit the
  // buffers the limits read into.
  size_t minSize, maxSize;
  int count;
  // Entry whose CRC image i carries, or -1 for an unknown image.
  std::function<int(int)> entryOf;
};

// Writes plain, ZIP and gzip forms of the same images into
// workDir/<tag>-plain, -zip, -gz (only the kinds asked for).
std::map<Kind, Collection> Generate(const std::string& tag, const ImageShape& shape, std::vector<Kind> kinds) {
  // The map gets its entries and the name lists their full length before the threads start. Worker
  // i then writes just slot i of names and sizes, so no lock is needed.
  std::map<Kind, Collection> out;
  // Indexed by the value of Kind, so the order here must follow the enumerators.
  const char* suffix[] = {"plain", "zip", "gz"};
  for (Kind k : kinds) {
    Collection& c = out[k];
    c.folder = workDir / (tag + "-" + suffix[static_cast<int>(k)]);
    fs::remove_all(c.folder);
    fs::create_directories(c.folder);
    c.names.resize(static_cast<size_t>(shape.count));
  }
  std::vector<uint64_t> sizes(static_cast<size_t>(shape.count));
  ParallelFor(shape.count, [&](int i) {
    // Seeds depend on i alone, not on which thread gets there first, so the collection does not
    // change with scheduling. entryOf is called from several threads at once and must allow that.
    std::mt19937 rng(static_cast<uint32_t>(i * 7919 + 17));
    size_t size = shape.minSize + rng() % (shape.maxSize - shape.minSize + 1);
    Bytes image = MakeImage(size, static_cast<uint32_t>(i + 1));
    int entry = shape.entryOf(i);
    // Has to happen before the image is compressed or written, so that the plain file, the ZIP and
    // the gzip file carry the same bytes and the same CRC.
    if (entry >= 0) ForgeTail(image, EntryCrc(entry));
    sizes[static_cast<size_t>(i)] = size;
    char stem[32];
    snprintf(stem, sizeof stem, "image%05d", i);
    Bytes stream;
    for (auto& [k, c] : out) {
      std::string name = stem;
      if (k == Kind::Plain) {
        name += ".pce";
        WriteBytes(c.folder / name, image);
      } else {
        // Compressing is the slow part, so the ZIP and the gzip file share one stream, made by
        // whichever comes first and not at all when just plain files are wanted.
        if (stream.empty()) stream = RawDeflate(image);
        name += k == Kind::Zip ? ".zip" : ".gz";
        WriteBytes(c.folder / name, k == Kind::Zip ? MakeZip(std::string(stem) + ".pce", image, stream)
                                                    : MakeGzip(image, stream));
      }
      c.names[static_cast<size_t>(i)] = name;
    }
  });
  // The uncompressed sizes count for each kind, which keeps the MB figures of plain, ZIP and gzip
  // jobs comparable.
  for (auto& [k, c] : out)
    for (uint64_t s : sizes) c.bytes += s;
  return out;
}

// Hard links of a collection's files in a fresh folder: a rename run moves
// them away, and the next run gets a fresh copy without rewriting the data.
void LinkCopy(const Collection& from, const fs::path& to) {
  // The old folder must go first, because link() fails on a name that exists. Removing it drops
  // links and leaves the originals' data alone. `to` must not be the collection's own folder, and
  // both must lie on one file system.
  fs::remove_all(to);
  fs::create_directories(to);
  for (const std::string& name : from.names) {
    if (link((from.folder / name).c_str(), (to / name).c_str()) != 0) {
      perror("link");
      std::exit(1);
    }
  }
}

}  // namespace

// ------------------------------------------------- shared with other jobs

namespace bench {

// main sets these four from the command line before a benchmark runs; the jobs read them
// afterwards.
int pairs = 5;
fs::path workDir;
std::string baselineTool;
bool dropCaches = false;

void ParallelFor(int n, const std::function<void(int)>& body) {
  // Worker w takes w, w + 8, w + 16 and so on, so 2,000 images make 250 per thread, with no shared
  // counter. The call returns when the last worker is done. body runs on several threads at once
  // and must not throw, since that would end the program.
  int workers = 8;
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (int i = w; i < n; i += workers) body(i);
    });
  for (auto& t : threads) t.join();
}

const std::map<Kind, Collection>& Large() {
  // Generated on the first call and kept, so a run filtered down to other jobs does not pay for
  // it. workDir must be set by then. Image 0 carries entry 0, image 2 entry 1, image 4 entry 2,
  // and odd ones are unknown; the entries start over when the catalogue is used up.
  static std::map<Kind, Collection> c = Generate(
      "large", {256 * 1024, 1024 * 1024, 2000, [](int i) { return i % 2 == 0 ? (i / 2) % CatalogueSize : -1; }},
      {Kind::Plain, Kind::Zip, Kind::Gz});
  return c;
}

Collection PackEach(const std::string& tag, const std::vector<size_t>& images, const std::string& extension,
                    const std::function<void(const fs::path& image, const fs::path& archive)>& pack) {
  const Collection& plain = Large().at(Kind::Plain);
  Collection c;
  c.folder = workDir / tag;
  fs::remove_all(c.folder);
  fs::create_directories(c.folder);
  // names gets its full length up front so that each worker fills its own slot, and names[k]
  // belongs to images[k]. pack is called from several threads at once.
  c.names.resize(images.size());
  ParallelFor(static_cast<int>(images.size()), [&](int k) {
    const std::string& image = plain.names[images[static_cast<size_t>(k)]];
    // With the extension ".7z", "image00004.pce" becomes "image00004.7z".
    c.names[static_cast<size_t>(k)] = fs::path(image).stem().string() + extension;
    pack(plain.folder / image, c.folder / c.names[static_cast<size_t>(k)]);
  });
  // Adds up the plain images and not the archives, as the collection's size is that of its
  // uncompressed data.
  for (size_t i : images) c.bytes += fs::file_size(plain.folder / plain.names[i]);
  return c;
}

void RemoveToolOutput(const fs::path& folder) {
  // Gives repeated runs the same starting folder. fs::remove does not treat a missing file as an
  // error, so this also works before the first run.
  for (const char* f : {"PCEScan.txt", "PCEHave.txt", "PCEMiss.txt", "PCEDupesG.txt", "PCEDupesL.txt", "PCELog.txt",
                        "PCEMsgs.txt", "Dorv_ZIP.txt"})
    fs::remove(folder / f);
}

Run RunProcess(const fs::path& folder, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, which must therefore not change or go away before the child has
  // started.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // posix_spawn, not fork: the child's peak memory is then its own, not a
  // copy of this process.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes folder, not this process, so the benchmark's own working directory stays
  // put.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  // The time runs from before the spawn until the child has been collected, so starting and ending
  // the process count as part of the tool's cost.
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest peak among
  // the children so far, and a small run after a big one would look big.
  wait4(pid, &status, 0, &usage);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  // A signal or a non-zero exit code ends the benchmark, so a run that broke off early cannot pass
  // for a fast one.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s %s failed in %s\n", program.c_str(), args.empty() ? "" : args[0].c_str(), folder.c_str());
    std::exit(1);
  }
  return {s, usage.ru_maxrss};
}

// Follows the rule in Large, where even indices are known: a count of 3 gives 0, 2, 4. Up to 1,000
// the indices stay within its 2,000 images.
std::vector<size_t> KnownImages(size_t count) {
  std::vector<size_t> known;
  for (size_t i = 0; known.size() < count; i += 2) known.push_back(i);
  return known;
}

std::string ReadText(const fs::path& p) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Run RunTool(const fs::path& folder, std::vector<std::string> args) {
  // Runs the copy main placed in workDir/tool. args is taken by value because NODB is appended to
  // it.
  args.push_back("NODB");
  return RunProcess(folder, (workDir / "tool" / "DorvPCE").string(), args);
}

// The run is started by a fresh copy of this program (--peak-memory), so
// that the tool's peak is not that of a child made from this large process.
long ToolPeakMemoryKb(const fs::path& folder, const std::string& mode) {
  // The command goes through a shell, where /proc/self would name another process, hence the
  // explicit process id. The paths are quoted but mode is not, so that "rename fix" arrives as two
  // words, which main tells apart by argc.
  std::string command = "/proc/" + std::to_string(getpid()) + "/exe --peak-memory '" +
                        (workDir / "tool" / "DorvPCE").string() + "' '" + folder.string() + "' " + mode;
  FILE* p = popen(command.c_str(), "r");
  long kb = 0;
  if (p) {
    // Without a readable number the result is 0 and the benchmark goes on, as the memory figure is
    // extra to the timing.
    if (fscanf(p, "%ld", &kb) != 1) kb = 0;
    pclose(p);
  }
  return kb;
}

// Sorts its own copy, so callers keep the order of their pairs. v must not be empty. {3, 1, 2}
// gives 2, and {1, 2, 3, 4} gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void MeasureJob(benchmark::State& state, JobResult job, const std::function<Run()>& tool,
                const std::function<double()>& limit, const std::function<long()>& peakMemory,
                const std::function<std::string()>& check) {
  for (auto _ : state) {
    // The warm-up runs are not recorded. check comes right after the tool's, while its output is
    // still in place, and a reason from it ends the job before time goes into the pairs.
    tool();
    if (check) {
      std::string wrong = check();
      if (!wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
      }
    }
    limit();
    for (int p = 0; p < pairs; ++p) {
      double t, l;
      // Even pairs start with the tool and odd ones with the limit, so that a machine slowly
      // speeding up or slowing down does not favour one side.
      if (p % 2 == 0) {
        Run r = tool();
        t = r.seconds;
        l = limit();
      } else {
        l = limit();
        Run r = tool();
        t = r.seconds;
      }
      job.tool.push_back(t);
      job.limit.push_back(l);
      // Taken per pair, so both times come from about the same moment. A limit of 80 ms against a
      // tool time of 100 ms gives 0.8, shown as 80 %.
      job.ratio.push_back(l / t);
    }
    // An extra run after the pairs, so that measuring memory does not disturb the timing.
    job.maxRssKb = peakMemory();
    // In seconds, and used by the library because the jobs are registered with UseManualTime. What
    // it would time itself includes the warm-up, the limit and the preparation.
    state.SetIterationTime(Median(job.tool));
    state.counters["tool_ms"] = Median(job.tool) * 1e3;
    state.counters["limit_ms"] = Median(job.limit) * 1e3;
    state.counters["ratio_%"] = Median(job.ratio) * 100;
  }
  results.push_back(std::move(job));
}

void ScanJob(benchmark::State& state, const Collection& c, const char* mode, JobResult job,
             const std::function<double()>& limit, const std::function<std::string()>& check) {
  MeasureJob(
      state, std::move(job),
      [&] {
        // Cleaning up here stays out of the measurement, as RunProcess starts its clock later.
        RemoveToolOutput(c.folder);
        return RunTool(c.folder, {mode});
      },
      limit,
      [&] {
        RemoveToolOutput(c.folder);
        return ToolPeakMemoryKb(c.folder, mode);
      },
      check);
}

}  // namespace bench

namespace {

// --------------------------------------------------------------- timing

// `word`: a second word beside the mode (rename fix), or nullptr.
int PeakMemoryMain(const char* exe, const char* folder, const char* mode, const char* word) {
  // This process was freshly started and is small, so forking is harmless to the figure here. The
  // child redirects its own output; the parent keeps stdout, the pipe on which ToolPeakMemoryKb
  // waits for the number.
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (chdir(folder) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (word) {
      // The ending null needs the cast because a variadic call does not convert it to a pointer by
      // itself.
      execl(exe, "DorvPCE", mode, word, "NODB", static_cast<char*>(nullptr));
    } else {
      execl(exe, "DorvPCE", mode, "NODB", static_cast<char*>(nullptr));
    }
    // Reached when execl fails. _exit leaves out the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}

// The read buffer of the limits: aligned like the tool's.
AlignedBytes& LimitBuffer() {
  // Allocated once and reused for each file. TimeLimit asks for it before starting its clock, so
  // the allocation is not timed.
  static AlignedBytes buffer = AllocateAligned(InitialImageCapacity + ImageBufferSlack);
  return buffer;
}
AlignedBytes& LimitOutput() {
  // Separate from LimitBuffer, since inflating reads from one while it writes to the other.
  static AlignedBytes buffer = AllocateAligned(InitialImageCapacity + ImageBufferSlack);
  return buffer;
}

// Reads one file whole; its length.
size_t ReadWhole(int dir, const std::string& name, unsigned char* into) {
  // Opening relative to the folder's descriptor saves resolving the whole path per file. One read
  // takes at most InitialImageCapacity bytes. A file that cannot be opened or read counts as
  // length 0.
  int fd = openat(dir, name.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, into, InitialImageCapacity);
  close(fd);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Raw inflate with the fastest inflater built in.
void InflateFastest(const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize) {
  size_t used = 0;
  // When InflateWhole returns false, zlib does the work from the start. outSize is the exact size
  // of the image, taken from the archive by TimeLimit.
  if (InflateWhole(in, inSize, out, outSize, used)) return;
  z_stream zs{};
  inflateInit2(&zs, -15);
  zs.next_in = const_cast<unsigned char*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(outSize);
  inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
}

// Gathers the CRCs that TimeLimit computes, so their results are put to use.
uint32_t sink = 0;

double TimeLimit(const Collection& c, Kind kind) {
  unsigned char* buf = LimitBuffer().get();
  unsigned char* out = LimitOutput().get();
  // The clock starts after the buffers are fetched and before the folder is opened, so opening the
  // folder and its files belongs to the limit.
  auto t0 = Clock::now();
  int dir = open(c.folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& name : c.names) {
    size_t n = ReadWhole(dir, name, buf);
    if (kind == Kind::Plain) {
      sink ^= Crc32(0, buf, n);
    } else if (kind == Kind::Zip && n > 30) {
      // The lengths of the name and the extra field decide where the stream starts:
      // "image00000.pce" has 14 characters and no extra field, so it begins at 30 + 14 = 44.
      size_t data = 30 + (buf[26] | buf[27] << 8) + (buf[28] | buf[29] << 8);
      // The top byte is widened to unsigned before the shift, since a value of 128 or more shifted
      // by 24 does not fit a signed int.
      uint32_t packed = buf[18] | buf[19] << 8 | buf[20] << 16 | static_cast<uint32_t>(buf[21]) << 24;
      uint32_t size = buf[22] | buf[23] << 8 | buf[24] << 16 | static_cast<uint32_t>(buf[25]) << 24;
      InflateFastest(buf + data, packed, out, size);
      sink ^= Crc32(0, out, size);
    } else if (kind == Kind::Gz && n > 18) {
      // The last four bytes of a gzip file hold the uncompressed length. The fixed start at 10 and
      // the 18 bytes taken off hold for files without optional header fields, as MakeGzip writes
      // them.
      uint32_t size = buf[n - 4] | buf[n - 3] << 8 | buf[n - 2] << 16 | static_cast<uint32_t>(buf[n - 1]) << 24;
      InflateFastest(buf + 10, n - 18, out, size);
      sink ^= Crc32(0, out, size);
    }
  }
  close(dir);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// rename() of every file of the collection into a subfolder.
double TimeRenameLoop(const Collection& c, const fs::path& folder) {
  // Links and the target folder are made before the clock starts, so the result covers the renames
  // alone.
  LinkCopy(c, folder);
  fs::create_directories(folder / "L");
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  std::string target;
  auto t0 = Clock::now();
  for (const std::string& name : c.names) {
    // Assigning and appending reuses the string's memory, which keeps allocations out of the timed
    // loop.
    target = "L/";
    target += name;
    renameat(dir, name.c_str(), dir, target.c_str());
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  close(dir);
  return s;
}

// ----------------------------------------------------------------- jobs

}  // namespace

// Gives jobs in other sources access to TimeLimit, which is local to this one.
double bench::LimitSeconds(const Collection& c, Kind kind) { return TimeLimit(c, kind); }

namespace {

void ScanJob(benchmark::State& state, const Collection& c, Kind kind, const char* mode, const char* name,
             double goal) {
  // Filled by position, so the order must match the fields of JobResult. The three empty lists are
  // the tool, limit and ratio samples MeasureJob adds; a goal of 0 means none.
  JobResult job{name, static_cast<int>(c.names.size()), c.bytes, {}, {}, {}, 0, goal};
  bench::ScanJob(state, c, mode, std::move(job), [&] { return TimeLimit(c, kind); });
}

}  // namespace

const Collection& bench::Small(int count) {
  // Each count is generated once. References into a std::map stay valid when entries are added, so
  // callers may keep the collection they were given.
  static std::map<int, Collection> cache;
  auto it = cache.find(count);
  if (it != cache.end()) return it->second;
  std::function<int(int)> entryOf = [](int i) { return i % 2 == 0 ? (i / 2) % CatalogueSize : -1; };
  // Image i gets entry i modulo the catalogue's size, so images 0 and CatalogueSize share a CRC
  // although their contents come from different seeds. Such pairs are the duplicates of the rename
  // jobs.
  if (count == 10000) entryOf = [](int i) { return i % CatalogueSize; };  // every one known
  auto made = Generate("small" + std::to_string(count), {12000, 20000, count, entryOf}, {Kind::Plain});
  return cache[count] = made[Kind::Plain];
}

namespace {

void RenameJob(benchmark::State& state, const Collection& c, Kind kind, const char* mode, const char* name,
               bool renameLimit, double goal) {
  JobResult job{name, static_cast<int>(c.names.size()), c.bytes, {}, {}, {}, 0, goal};
  fs::path folder = workDir / "run";
  MeasureJob(
      state, job,
      [&] {
        // The tool moves files away, so each run, including the one for memory, gets new links
        // first. Making them is not timed.
        LinkCopy(c, folder);
        return RunTool(folder, {mode});
      },
      [&] { return renameLimit ? TimeRenameLoop(c, workDir / "loop") : TimeLimit(c, kind); },
      [&] {
        LinkCopy(c, folder);
        return ToolPeakMemoryKb(folder, mode);
      });
  // Removes the links; the collection itself stays for later jobs.
  fs::remove_all(folder);
  fs::remove_all(workDir / "loop");
}

void RegisterJobs() {
  auto job = [](const char* name, std::function<void(benchmark::State&)> fn) {
    // One iteration, because MeasureJob does its own repeating, and manual time, because it
    // reports the median itself.
    benchmark::RegisterBenchmark(name, fn)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  // The collections are built inside the lambdas, when a job runs, and not while registering.
  job("job/plain_scan", [](benchmark::State& s) { ScanJob(s, Large().at(Kind::Plain), Kind::Plain, "scan", "plain scan", 0.80); });
  job("job/plain_list", [](benchmark::State& s) { ScanJob(s, Large().at(Kind::Plain), Kind::Plain, "list", "plain list", 0.90); });
  job("job/zip_scan", [](benchmark::State& s) { ScanJob(s, Large().at(Kind::Zip), Kind::Zip, "scan", "ZIP scan", 0.90); });
  job("job/zip_rename", [](benchmark::State& s) { RenameJob(s, Large().at(Kind::Zip), Kind::Zip, "rename", "ZIP rename", false, 0); });
  job("job/gz_scan", [](benchmark::State& s) { ScanJob(s, Large().at(Kind::Gz), Kind::Gz, "scan", "gzip scan", 0.90); });
  job("job/gz_rename", [](benchmark::State& s) { RenameJob(s, Large().at(Kind::Gz), Kind::Gz, "rename", "gzip rename", false, 0); });
  job("job/small_rename", [](benchmark::State& s) { RenameJob(s, Small(10000), Kind::Plain, "rename", "small rename", true, 0.50); });
  job("job/small_inplace", [](benchmark::State& s) { RenameJob(s, Small(10000), Kind::Plain, "inplace", "small inplace", true, 0.50); });
  // Measures the fixed cost of a run, which PrintSummary takes off the list jobs. It finds this
  // job and the two small lists by their display names, so a changed name must be changed there
  // too.
  job("job/empty_list", [](benchmark::State& s) {
    static Collection empty{workDir / "empty", {}, 0};
    fs::create_directories(empty.folder);
    ScanJob(s, empty, Kind::Plain, "list", "list empty folder", 0);
  });
  job("job/small_list_1000", [](benchmark::State& s) { ScanJob(s, Small(1000), Kind::Plain, "list", "list 1,000 small", 0); });
  job("job/small_list_20000", [](benchmark::State& s) { ScanJob(s, Small(20000), Kind::Plain, "list", "list 20,000 small", 0); });
}

// ------------------------------------------------------ library routines

// 64 MiB of the images' kind of data, and its raw deflate stream.
struct Sample {
  Bytes data, stream;
  Sample() {
    // Images of 1 MiB are added until 64 MiB are reached, which makes 64 of them with seeds 100 to
    // 163.
    for (uint32_t i = 0; data.size() < (64u << 20); ++i) {
      Bytes image = MakeImage(1 << 20, i + 100);
      data.insert(data.end(), image.begin(), image.end());
    }
    stream = RawDeflate(data);
  }
};
const Sample& TheSample() {
  // Built at the first use, before a timing loop starts, and shared by the CRC and inflate
  // routines.
  static Sample s;
  return s;
}

// Multiplying by the iterations gives the total that the library turns into a rate.
void Bytes_(benchmark::State& state, size_t n) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n)); }

void RegisterRoutines() {
  using Fn = std::function<uint32_t(const unsigned char*, size_t)>;
  std::vector<std::pair<std::string, Fn>> crcs = {
      {"crc32/zlib", [](const unsigned char* p, size_t n) { return static_cast<uint32_t>(crc32_z(0, p, n)); }},
      {"crc32_msb_first/table", [](const unsigned char* p, size_t n) { return Crc32MsbFirstPortable(0, p, n); }},
      {"crc32_bit_reversed_copy/zlib", [](const unsigned char* p, size_t n) {
         // The old way: a reversed copy in 64 KiB blocks, then zlib.
         static unsigned char block[65536];
         uLong c = 0;
         for (size_t at = 0; at < n; at += sizeof block) {
           size_t k = std::min(sizeof block, n - at);
           for (size_t i = 0; i < k; ++i) {
             unsigned char b = p[at + i];
             // Three swaps reverse the bits: the nibbles, then the pairs, then the neighbours.
             // 0x12 becomes 0x21, then 0x84, then 0x48.
             b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
             b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
             block[i] = static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
           }
           // Passing c back in joins the blocks into one CRC, including a last block shorter than
           // 64 KiB.
           c = crc32_z(c, block, k);
         }
         return static_cast<uint32_t>(c);
       }},
#ifdef DORV_HAVE_LIBDEFLATE
      {"crc32/libdeflate", [](const unsigned char* p, size_t n) { return libdeflate_crc32(0, p, n); }},
#endif
#ifdef DORV_HAVE_ISAL
      {"crc32/isal", [](const unsigned char* p, size_t n) { return crc32_gzip_refl(0, p, n); }},
      {"crc32_msb_first/isal", [](const unsigned char* p, size_t n) { return crc32_ieee(0, p, n); }},
#endif
      {"crc32_both_orders/tool", [](const unsigned char* p, size_t n) {
         uint32_t msb;
         return Crc32BothOrders(p, n, msb) ^ msb;
       }},
  };
  for (auto& [name, fn] : crcs) {
    // fn is captured by copy, as the benchmarks run after this function has returned and its table
    // is gone.
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& state) {
      const Sample& s = TheSample();
      for (auto _ : state) benchmark::DoNotOptimize(fn(s.data.data(), s.data.size()));
      Bytes_(state, s.data.size());
    })->Unit(benchmark::kMillisecond);
  }

  using Inflate = std::function<void(const Bytes&, Bytes&)>;
  std::vector<std::pair<std::string, Inflate>> inflaters = {
      {"inflate/zlib", [](const Bytes& in, Bytes& out) {
         z_stream zs{};
         inflateInit2(&zs, -15);
         zs.next_in = const_cast<unsigned char*>(in.data());
         zs.avail_in = static_cast<uInt>(in.size());
         zs.next_out = out.data();
         zs.avail_out = static_cast<uInt>(out.size());
         inflate(&zs, Z_FINISH);
         inflateEnd(&zs);
       }},
#ifdef DORV_HAVE_LIBDEFLATE
      {"inflate/libdeflate", [](const Bytes& in, Bytes& out) {
         // Allocated once and kept, so the timing covers decompression and not the setup.
         static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
         libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), nullptr);
       }},
#endif
#ifdef DORV_HAVE_ISAL
      {"inflate/isal", [](const Bytes& in, Bytes& out) {
         static inflate_state st;
         isal_inflate_init(&st);
         st.next_in = const_cast<unsigned char*>(in.data());
         st.avail_in = static_cast<uint32_t>(in.size());
         st.next_out = out.data();
         st.avail_out = static_cast<uint32_t>(out.size());
         isal_inflate(&st);
       }},
#endif
  };
  for (auto& [name, fn] : inflaters) {
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& state) {
      const Sample& s = TheSample();
      // Sized to the exact result outside the loop, as the inflaters write into out without
      // growing it.
      Bytes out(s.data.size());
      for (auto _ : state) {
        fn(s.stream, out);
        benchmark::DoNotOptimize(out.data());
      }
      // Compared after the loop, so it costs no measured time; it sees the output of the last
      // iteration.
      if (out != s.data) state.SkipWithError("inflated data differ");
      Bytes_(state, s.data.size());
    })->Unit(benchmark::kMillisecond);
  }
}

void PrintSummary() {
  // Nothing to print when the filter picked just library routines.
  if (results.empty()) return;
  printf("\nDorvPCE as a whole process against its limit (%d pairs, alternating; times in ms)\n", pairs);
  printf("%-18s %6s %8s | %8s %8s %8s | %8s %8s %8s | %7s %6s | %8s %7s\n", "job", "files", "MB", "tool min", "median",
         "max", "limit min", "median", "max", "ratio", "goal", "us/file", "maxRSS");
  for (const JobResult& j : results) {
    auto mm = [](const std::vector<double>& v) {
      return std::make_tuple(*std::min_element(v.begin(), v.end()) * 1e3, Median(v) * 1e3,
                             *std::max_element(v.begin(), v.end()) * 1e3);
    };
    auto [t0, t1, t2] = mm(j.tool);
    auto [l0, l1, l2] = mm(j.limit);
    char goal[16] = "-";
    // A goal of 0.80 prints as "80%", and a job without one keeps the dash.
    if (j.goal > 0) snprintf(goal, sizeof goal, "%.0f%%", j.goal * 100);
    // Time per file is the tool's median in ms times 1,000 over the number of files: 200 ms for
    // 2,000 files is 100 us. The empty folder has no files and shows 0 instead of dividing by
    // zero.
    printf("%-18s %6d %8.1f | %8.1f %8.1f %8.1f | %8.1f %8.1f %8.1f | %6.1f%% %6s | %8.1f %5.1fMB\n", j.name.c_str(),
           j.files, j.bytes / 1e6, t0, t1, t2, l0, l1, l2, Median(j.ratio) * 100, goal, j.files ? t1 * 1e3 / j.files : 0.0,
           j.maxRssKb / 1024.0);
  }
  printf("ratio: median over the pairs of limit time / tool time.\n");
  // Cost per file with the fixed cost of a run (an empty folder) taken off.
  const JobResult *empty = nullptr, *k1 = nullptr, *k20 = nullptr;
  for (const JobResult& j : results) {
    if (j.name == "list empty folder") empty = &j;
    if (j.name == "list 1,000 small") k1 = &j;
    if (j.name == "list 20,000 small") k20 = &j;
  }
  // Needs all three jobs, and a filter may have left one out.
  if (empty && k1 && k20) {
    // The base comes off the tool's times and not off the limit's. With 12 ms for 1,000 files and
    // 2 ms for the empty folder, the cost is 10 us per file.
    double base = Median(empty->tool);
    printf("list, cost per file beyond an empty run: %.2f us at 1,000 files, %.2f us at 20,000 (limit %.2f / %.2f)\n",
           (Median(k1->tool) - base) * 1e6 / k1->files, (Median(k20->tool) - base) * 1e6 / k20->files,
           Median(k1->limit) * 1e6 / k1->files, Median(k20->limit) * 1e6 / k20->files);
  }
  printf("limits (and this build of the tool): CRC-32 %s, inflate %s\n",
         FastCrcBuiltIn() ? "ISA-L" : "zlib", FastInflateBuiltIn() ? "libdeflate" : "zlib");
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before anything else, so the helper process started by ToolPeakMemoryKb creates no
  // folders and runs no benchmarks. A sixth argument is the second mode word.
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--peak-memory") == 0)
    return PeakMemoryMain(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
  std::vector<char*> rest;
  // Starts at 0 so that the program's name heads rest, where the benchmark library expects it.
  // Options not known here are passed on to it.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      // Fewer than five is raised to five, and so is text that is not a number, which atoi reads
      // as 0.
      pairs = std::max(5, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--tool") == 0 && i + 1 < argc) {
      toolPath = argv[++i];
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      workDir = argv[++i];
    } else if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc) {
      baselineTool = argv[++i];
    } else if (std::strcmp(argv[i], "--drop-caches") == 0) {
      dropCaches = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Remembered before a default is filled in, because the cleanup at the end depends on who chose
  // the folder.
  bool ownDir = workDir.empty();
  if (ownDir) workDir = fs::temp_directory_path() / ("dorv-bench-" + std::to_string(getpid()));
  fs::create_directories(workDir / "tool");
  // The jobs run this copy, so rebuilding the tool in the meantime does not change what is
  // measured. A copy left in a reused folder is overwritten.
  fs::copy_file(toolPath, workDir / "tool" / "DorvPCE", fs::copy_options::overwrite_existing);
  if (!baselineTool.empty()) {
    fs::copy_file(baselineTool, workDir / "tool" / "DorvPCE-baseline", fs::copy_options::overwrite_existing);
    // From here on the name means the copy, so both builds start from the same folder.
    baselineTool = (workDir / "tool" / "DorvPCE-baseline").string();
  }

  // The jobs against a limit time the tool on one thread, as the limits
  // are (threads_bench.cpp times it on more, against itself on one).
  setenv("DORV_THREADS", "1", 1);
  RegisterRoutines();
  RegisterJobs();
  int n = static_cast<int>(rest.size());
  // Takes out the flags it recognises and lowers n to match.
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the run because the results are collected while the jobs execute.
  PrintSummary();
  if (ownDir) {
    fs::remove_all(workDir);
  } else {
    // In a folder given with --dir, just the subfolders named here are removed and other contents
    // stay. A job that creates a new subfolder has to be added to this list.
    for (const char* sub : {"tool", "large-plain", "large-zip", "large-gz", "small1000-plain", "small10000-plain",
                            "small20000-plain", "small100000-plain", "large-7z-solid", "large-7z-single", "run", "loop", "empty", "dat",
                            "threads-7z", "threads-7z-solid", "threads-rar", "threads-rar-solid", "trust-zip", "trust-rar", "trust-7z"})
      fs::remove_all(workDir / sub);
  }
  return 0;
}
