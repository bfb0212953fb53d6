// What the system is asked for each input file, seen through strace: one
// look at the open handle, one read, a close (no look by name, no seek, no
// change of the handle's flags), and the files after the first of a folder
// announced to the kernel's cache ahead of their reads when they are not
// in it. A ZIP archive that fits
// the work buffer is read the same way, whole from its start.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_writer.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

#ifndef _WIN32

// Calls on each traced file, by kind: "look" (any fstat form), "read" (read
// or pread64), "seek", "flags" (fcntl), "announce" (fadvise64), "probe"
// (preadv2), "close".
using Calls = std::map<std::string, std::map<std::string, int>>;

std::string KindOf(const std::string& call) {
  if (call == "newfstatat" || call == "fstat" || call == "statx" || call == "fstat64" || call == "stat") return "look";
  if (call == "read" || call == "pread64") return "read";
  if (call == "lseek" || call == "_llseek") return "seek";
  if (call == "fcntl" || call == "fcntl64") return "flags";
  if (call == "fadvise64" || call == "fadvise64_64") return "announce";
  if (call == "preadv2") return "probe";
  return call;
}

// strace -P follows each named file through its descriptors: -y names the
// file a descriptor stands for in every line.
Calls TracedCalls(const World& w, const std::vector<std::string>& names, const std::vector<std::string>& args) {
  fs::path trace = w.root / "trace.txt";
  RunSettings s;
  s.wrapper = {"strace", "-f", "-qq", "-y", "-o", trace.string()};
  for (const std::string& n : names) {
    s.wrapper.push_back("-P");
    s.wrapper.push_back((w.start / n).string());
  }
  s.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  RunResult r = w.Run(args, s);
  EXPECT_EQ(r.status, 0) << r.err;
  Calls calls;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string pid, rest;
    words >> pid >> std::ws;
    std::getline(words, rest);
    size_t open = rest.find('(');
    if (open == std::string::npos) continue;
    std::string call = rest.substr(0, open);
    for (const std::string& n : names) {
      if (rest.find("/" + n + ">") != std::string::npos || rest.find("\"" + n + "\"") != std::string::npos) {
        ++calls[n][KindOf(call)];
      }
    }
  }
  return calls;
}

// Drops the file's pages from the cache; false when they stay (a file
// system in memory, say), as mincore shows.
bool Evict(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  bool gone = fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && fstat(fd, &st) == 0;
  if (gone) {
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    unsigned char first = 1;
    gone = map != MAP_FAILED && mincore(map, 1, &first) == 0 && (first & 1) == 0;
    if (map != MAP_FAILED) munmap(map, static_cast<size_t>(st.st_size));
  }
  close(fd);
  return gone;
}

// A plain file costs one look at its handle, one read and a close. The
// files after the first are looked at (their first byte, without waiting
// for the disk) and announced while the one before is worked on, unless
// they are in the cache: then the next ones are passed over.
TEST(InputCalls, APlainFileIsLookedAtOnceReadOnceAndAnnouncedWhenNotInTheCache) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace on this machine";
  for (bool cold : {false, true}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    World w;
    std::vector<std::string> names = {"a.pce", "b.pce", "c.pce"};
    for (size_t i = 0; i < names.size(); ++i) WriteFile(w.start / names[i], MakeImage(20000, static_cast<uint32_t>(i)));
    if (cold) {
      bool evicted = true;
      for (const std::string& n : names) evicted = Evict(w.start / n) && evicted;
      if (!evicted) GTEST_SKIP() << "the files' pages stay in memory here";
    }
    WriteFile(w.start / "notes.txt", std::string("not an image"));
    names.push_back("notes.txt");
    Calls calls = TracedCalls(w, names, {"list"});
    for (const char* n : {"a.pce", "b.pce", "c.pce"}) {
      SCOPED_TRACE(n);
      std::map<std::string, int> expected = {{"look", 1}, {"read", 1}, {"close", 1}};
      bool first = std::string(n) == "a.pce";
      // Warm: b is found in the cache, so c is passed over.
      bool looked = !first && (cold || std::string(n) == "b.pce");
      if (looked) {
        expected["probe"] = 1;
        expected["close"] = 2;
        if (cold) expected["announce"] = 1;
      }
      std::map<std::string, int> got = calls[n];
      got.erase("openat");  // named relative to the folder, so strace may not match them
      got.erase("open");
      EXPECT_EQ(got, expected);
    }
    // A file no reader takes is neither announced nor opened.
    EXPECT_TRUE(calls["notes.txt"].empty());
  }
}

TEST(InputCalls, ASmallZipIsReadWholeFromItsStartInOneRead) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace on this machine";
  World w;
  WriteFile(w.start / "one.zip", ziptest::DeflatedZip("one.pce", MakeImage(30000, 7)));
  WriteFile(w.start / "two.zip",
            ziptest::ZipOf({{"x.pce", MakeImage(20000, 8)}, {"y.pce", MakeImage(20000, 9)}}));
  Calls calls = TracedCalls(w, {"one.zip", "two.zip"}, {"scan"});
  for (const char* n : {"one.zip", "two.zip"}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(calls[n]["look"], 1);
    EXPECT_EQ(calls[n]["read"], 1);
    EXPECT_EQ(calls[n].count("seek"), 0u);
    EXPECT_EQ(calls[n].count("flags"), 0u);
  }
  std::ifstream listing(w.start / "PCEScan.txt");
  std::string text((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, ListingLine(MakeImage(30000, 7), "one") + ListingLine(MakeImage(20000, 8), "two") +
                      ListingLine(MakeImage(20000, 9), "two"));
}

#endif

}  // namespace
