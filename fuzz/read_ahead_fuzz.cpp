// A file read ahead gives exactly what the same file read at its turn
// gives: the scan of one file done twice, each time in a fresh run over the
// same world,
//   (a) at its turn, as the one-thread walk does: DispatchFile;
//   (b) split as reading ahead does: the file is read under recording on a
//       thread of its own, with a worker's own buffers and per-thread scan
//       state, and the record is then applied on this thread;
// and the console output and every folder of the run (each file's name,
// kind and bytes: the output files, renamed and moved files, made folders)
// must be the same byte for byte. The worker thread is joined before the
// record is applied: what is checked is the split into a record and its
// application, not the timing of threads (ThreadSanitizer covers that).
// Runs of one process share its token, so no name differs between the two.
//
// Input: the run byte (ContainerRun; its bit 0x04 the word fix in a rename
// run, whose repair reads the file once more at its turn), a kind byte naming the file game.zip,
// game.gz, game.rar, game.pce or (when libarchive is built in) game.7z by
// its low bits, its bit 0x80 the word trust (an archive's directory looked
// up on the worker); the rest is the file. A file the walk reads itself at its turn (an archive
// under the fixed-folder move) has nothing to compare.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/libarchive_reader.h"
#include "catalogue/found_set.h"
#include "fuzz_support.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/file_record.h"
#include "scan/read_ahead.h"
#include "scan/walk.h"

namespace {

namespace fs = std::filesystem;

// What standard output receives while it lives.
class Console {
 public:
  Console() {
    fflush(stdout);
    saved_ = dup(fileno(stdout));
    file_ = memfd_create("console", 0);
    if (saved_ < 0 || file_ < 0 || dup2(file_, fileno(stdout)) < 0) dorvfuzz::Fail("cannot catch standard output");
  }
  ~Console() {
    Restore();
    if (file_ >= 0) close(file_);
  }
  std::string Text() {
    Restore();
    std::string text;
    char block[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(file_, block, sizeof block, at)) > 0; at += n) text.append(block, static_cast<size_t>(n));
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int file_ = -1;
};

// Every entry under the run's folders, in name order: its path, kind and
// permission bits, and its bytes (a file's; where a link leads).
using Tree = std::vector<std::pair<std::string, std::string>>;
Tree TreeOfRun() {
  Tree tree;
  for (const std::string& root : {dorvfuzz::StartPath(), dorvfuzz::ProgramPath(), dorvfuzz::HomePath()}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      fs::file_status status = it->symlink_status(ec);
      std::string entry = it->path().string() + " kind " + std::to_string(static_cast<int>(status.type())) +
                          " mode " + std::to_string(static_cast<int>(status.permissions()));
      std::string bytes;
      if (fs::is_symlink(status)) {
        bytes = fs::read_symlink(it->path(), ec).string();
      } else if (fs::is_regular_file(status)) {
        FILE* file = fopen(it->path().c_str(), "rb");
        if (!file) dorvfuzz::Fail("cannot read a file of the run");
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
        fclose(file);
      }
      tree.emplace_back(entry, bytes);
    }
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

struct Outcome {
  std::string console;
  Tree tree;
};

// One fresh run of the file; `ahead` reads it as a worker would.
Outcome Run(uint8_t run, bool trust, const char* name, std::string_view file, bool ahead) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::ContainerRun(run);
  RunOptions.trustDirectories = trust ? 1 : 0;
  RunOptions.fixImages = (run & 0x04) && (run & 3) == 0 ? 1 : 0;
  dorvfuzz::WriteFile(name, file);
  // A work buffer that holds the whole file, as the scan's does (the
  // image buffer is made at each image's exact size in this build).
  const uint32_t work = static_cast<uint32_t>(file.size());
  AllocateSwapBuffer(work);
  Outcome out;
  {
    Console console;
    if (ahead) {
      FileRecord record;
      std::thread worker([&] {
        AllocateSwapBuffer(work);
        BeginRecording(record);
        DispatchFile(name);
        EndRecording();
        ReleaseThreadObjects();
      });
      worker.join();
      ApplyFileRecord(record, name);
    } else {
      DispatchFile(name);
    }
    CloseCachedOutputFiles();
    ResetFoundCounts();  // closes the journal of finds a move keeps open
    out.console = console.Text();
  }
  out.tree = TreeOfRun();
  return out;
}

// A text as it can be printed: other bytes as \xNN, and no more than a
// screenful or two.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text.substr(0, 6000)) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  if (text.size() > 6000) shown += "\n[... " + std::to_string(text.size() - 6000) + " bytes more]";
  return shown;
}

void Differ(const char* what, const std::string& atTurn, const std::string& readAhead) {
  fprintf(stderr, "dorvfuzz: read ahead, the %s differs\n--- at its turn:\n%s\n--- read ahead:\n%s\n---\n", what,
          Shown(atTurn).c_str(), Shown(readAhead).c_str());
  dorvfuzz::Fail("a file read ahead gave other results than read at its turn");
}

// Both trees' entries with their sizes, then the first entry that differs.
std::string Listing(const Tree& tree, const Tree& other) {
  std::string text;
  for (const auto& [entry, bytes] : tree) text += entry + " size " + std::to_string(bytes.size()) + "\n";
  for (size_t i = 0; i < tree.size(); ++i) {
    if (i < other.size() && tree[i] == other[i]) continue;
    text += "first difference, " + tree[i].first + ":\n" + tree[i].second;
    break;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const names[] = {"game.zip", "game.gz", "game.rar", "game.pce", "game.7z"};
  dorvfuzz::Input in(data, size);
  uint8_t run = in.Byte();
  uint8_t kind = in.Byte();
  const char* name = names[(kind & 0x7f) % (LibarchiveBuiltIn() ? 5 : 4)];
  const bool trust = (kind & 0x80) != 0;
  std::string_view file = in.Rest();
  {
    dorvfuzz::FreshRun fresh;
    dorvfuzz::ContainerRun(run);
    if (TurnOf(name) != Turn::ByWorker) return 0;
  }
  Outcome atTurn = Run(run, trust, name, file, false);
  Outcome readAhead = Run(run, trust, name, file, true);
  if (readAhead.console != atTurn.console) Differ("console output", atTurn.console, readAhead.console);
  if (readAhead.tree != atTurn.tree)
    Differ("tree", Listing(atTurn.tree, readAhead.tree), Listing(readAhead.tree, atTurn.tree));
  return 0;
}
