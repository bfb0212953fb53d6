// A scratch folder for tests that call the readers and the container scan
// in this process: it is the current folder and StartFolder while the test
// runs, and the run state is reset before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"
#include "support/test_support.h"

namespace ziptest {

namespace fs = std::filesystem;

class ScratchRun {
 public:
  ScratchRun() {
    char pattern[] = "/tmp/dorvzip-XXXXXX";
    root = mkdtemp(pattern);
    start = root / "start";
    fs::create_directories(start);
    fs::create_directories(root / "prog");
    fs::create_directories(root / "home");
    saved = fs::current_path();
    fs::current_path(start);
    Reset();
    StartFolder = start.string();
    ProgramFolder = (root / "prog").string() + "/";
    platform::SetHomeFolderForTesting((root / "home").string());
  }
  ~ScratchRun() {
    Reset();
    platform::SetHomeFolderForTesting("");
    fs::current_path(saved);
    fs::remove_all(root);
  }
  ScratchRun(const ScratchRun&) = delete;
  ScratchRun& operator=(const ScratchRun&) = delete;

  // Standard output of fn.
  static std::string Console(const std::function<void()>& fn) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  std::string ZipLog() const { return dorvtest::ReadFile(start / "Dorv_ZIP.txt"); }
  void ClearZipLog() const { fs::remove(start / "Dorv_ZIP.txt"); }
  std::string Listing() {
    CloseCachedOutputFiles();
    return dorvtest::ReadFile(start / "PCEScan.txt");
  }

  fs::path root, start;

 private:
  static void Reset() {
    CloseCachedOutputFiles();
    RunOptions = RunOptionsRecord{};
    ResetSortingConfig();
    ReleaseImageBuffer();
    ReleaseSwapBuffer();
    imageFromArchive = 0;
    ImageExtension = "";
    secondPass = 0;
    secondPassNeeded = 0;
    FirstIdentified = 0;
  }
  fs::path saved;
};

// "Error in zipfile NAME: STEP\n", one line of the ZIP error log.
inline std::string LogLine(const std::string& name, const std::string& step) {
  return "Error in zipfile " + name + ": " + step + "\n";
}

inline const char* const CorruptVerdict = "The zipfile seems to be corrupt, please check it";
inline const char* const UnsupportedVerdict = "The format of this zipfile is not supported, please recompress it";

// The console lines of one reader error.
inline std::string Report(const std::string& name, const char* verdict) {
  return "Error in zipfile " + name + "\n" + verdict + "\n";
}

}  // namespace ziptest
