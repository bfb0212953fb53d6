// One process, many runs: after ResetProcessState a run sees what a fresh
// process sees. The fuzz targets rely on it for every input.
#include "support/fresh_process.h"

#include <gtest/gtest.h>

#include "scan/walk.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

struct RunRecord {
  std::string console;
  std::map<std::string, std::string> start, prog;
};

// A rename run into sort folders with every cached file in use: the message
// log, the changes log, the found set and the lists.
RunRecord RenameRun() {
  ScratchRun run;
  WriteFile(run.prog / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.sgx\nZ:Zed/\n");
  int entry = EntryIndexByName("Zipang (J)");
  EXPECT_GE(entry, 0);
  WriteFile(run.start / "a.pce", MakeCatalogueImage(entry, 20000));
  WriteFile(run.start / "B.PCE", MakeCatalogueImage(entry, 20000, 9));

  RunRecord record;
  record.console = Console([] {
    RunOptions.sectionTag = DefaultSectionTag;
    RunOptions.renameMode = 1;
    RunOptions.sortIntoDirs = 1;
    RunOptions.logMessages = 1;
    RunOptions.changesLog = 1;
    LoadSortingConfig();
    PrepareCatalogue();
    GrowImageBuffer(InitialImageCapacity);
    AllocateSwapBuffer(InitialImageCapacity);
    WalkFolder(".");
    WriteMissList();
    WriteHaveList();
    CloseCachedOutputFiles();
  });
  record.start = Snapshot(run.start);
  record.prog = Snapshot(run.prog);
  return record;
}

TEST(FreshState, ASecondRunInOneProcessMatchesTheFirst) {
  RunRecord first = RenameRun();
  EXPECT_EQ(first.start.count("PCERen/Zed/Zipang (J).pce"), 1u);
  EXPECT_EQ(first.start.count("PCEDupes/Zipang (J).PCE"), 1u);
  EXPECT_EQ(first.start.count("PCEMsgs.txt"), 1u);
  EXPECT_EQ(first.prog.count("DorvPCE.db"), 1u);

  RunRecord second = RenameRun();
  EXPECT_EQ(second.console, first.console);
  EXPECT_EQ(second.start, first.start);
  EXPECT_EQ(second.prog, first.prog);
}

}  // namespace
