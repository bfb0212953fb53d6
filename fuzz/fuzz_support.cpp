/*
 * Keeps one temporary folder tree for the whole process and hands every input an emptied copy of
 * it. The tree is made on the first call of TheWorld, which all folder users go through, and an
 * exit handler removes it. A target holds a FreshRun first, then sets options and writes its
 * files, since making a FreshRun wipes both. Outcomes are counted in a table that libFuzzer reads,
 * and a broken promise ends the process through Fail.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/fresh_process.h"

static_assert(ExactBuffers, "the fuzz build keeps the image buffers at their exact size (DORV_EXACT_BUFFERS)");

namespace dorvfuzz {

namespace {

namespace fs = std::filesystem;

// Only prog ends in a slash, because file names are appended to it directly.
struct World {
  std::string caller;  // the current folder the fuzzer started in
  std::string root, start, prog, home;
};

void RemoveWorld();

// Never destroyed: the removal at exit still needs its paths.
World& TheWorld() {
  static World& world = *[] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dorvfuzz.XXXXXX";
    // mkdtemp writes the name it chose over the X's, so pattern holds the real path from here on.
    if (!mkdtemp(pattern.data())) Fail("cannot make the private folder");
    World* world = new World;
    World& w = *world;
    w.root = pattern;
    // Must be read before the first chdir; FreshRun calls TheWorld ahead of its own for this
    // reason.
    w.caller = fs::current_path().string();
    w.start = w.root + "/start";
    w.prog = w.root + "/prog/";
    w.home = w.root + "/home";
    for (const std::string& folder : {w.start, w.prog, w.home}) fs::create_directory(folder);
    std::atexit(RemoveWorld);
    if (!std::getenv("DORV_FUZZ_STDOUT") && !std::freopen("/dev/null", "w", stdout))
      Fail("cannot silence standard output");
    return world;
  }();
  return world;
}

void RemoveWorld() {
  // Errors go into ec, as an exception leaving an exit handler would terminate the process.
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(TheWorld().root, ec);
}

// Removes what the last input left in a folder. Rights the code took away
// are given back first, so that nothing stays behind.
void Empty(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

FreshRun::FreshRun() {
  World& w = TheWorld();
  dorvtest::ResetProcessState();
  if (chdir(w.start.c_str()) != 0) Fail("cannot enter the private folder");
  Empty(w.start);
  Empty(w.prog);
  Empty(w.home);
  StartFolder = w.start;
  ProgramFolder = w.prog;
  platform::SetHomeFolderForTesting(w.home);
}

FreshRun::~FreshRun() {
  if (chdir(TheWorld().caller.c_str()) != 0) Fail("cannot return to the folder of the fuzzer");
}

// Only sets options and never clears one, so it relies on the reset in FreshRun. For example, 0x92
// gives mode 2 (scan), the "." extension list and moveMode.
void ContainerRun(uint8_t run) {
  RunOptions.sectionTag = DefaultSectionTag;
  switch (run & 3) {
    case 0: RunOptions.renameMode = 1; break;
    case 1: RunOptions.listMode = RunOptions.renameMode = 1; break;  // as the driver runs a list
    case 2: RunOptions.scanMode = 1; break;
    case 3:  // movein
      RunOptions.fixedFolderMove = RunOptions.moveMode = RunOptions.scanMode = RunOptions.scanRecurse = 1;
      fs::create_directory(TheWorld().home + "/temp");
      break;
  }
  if (run & 0x08) RunOptions.inPlace = 1;
  if (run & 0x10) ExtensionList = ".";
  if (run & 0x20) RunOptions.scanNewOnly = 1;
  if (run & 0x40) RunOptions.quiet = 1;
  if (run & 0x80) RunOptions.moveMode = 1;
}

const std::string& StartPath() { return TheWorld().start; }
const std::string& ProgramPath() { return TheWorld().prog; }
const std::string& HomePath() { return TheWorld().home; }

// Replaces an existing file; empty data still leaves an empty file.
void WriteFile(const std::string& path, std::string_view data) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) Fail("cannot write a file of the input");
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
}

// libFuzzer reads the counters of this section beside its own coverage.
__attribute__((used, section("__libfuzzer_extra_counters"))) static uint8_t OutcomeCounters[4096];

void Outcome(uint64_t key) {
  uint8_t& counter = OutcomeCounters[Mix(key, 0) % sizeof OutcomeCounters];
  // Stops at 255, since wrapping to 0 would read as an outcome never reached.
  if (counter < 255) ++counter;
}

// "bad block 12 at 0x1f" and "bad block 7 at 0x2c" get the same key: only bad, block, at and the
// four spaces are mixed in. Null and empty text both give 0.
uint64_t MessageKey(const char* text) {
  // Words with a digit in them (numbers, 0x1f) are left out.
  uint64_t key = 0;
  const char* c = text ? text : "";
  while (*c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      key = Mix(key, static_cast<unsigned char>(*c++));
      continue;
    }
    const char* word = c;
    bool number = false;
    // The word is read to its end before any of it is mixed, because the digit may come last, as
    // in "sha1".
    for (; std::isalnum(static_cast<unsigned char>(*c)); ++c) number |= std::isdigit(static_cast<unsigned char>(*c)) != 0;
    if (!number)
      for (const char* w = word; w < c; ++w) key = Mix(key, static_cast<unsigned char>(*w));
  }
  return key;
}

void Fail(const char* what) {
  std::fprintf(stderr, "dorvfuzz: %s\n", what);
  std::abort();
}

}  // namespace dorvfuzz
