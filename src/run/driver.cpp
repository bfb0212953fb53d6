// The order of a run.
#include "run/driver.h"

#include <cstdio>

#include "catalogue/dat_reader.h"
#include "catalogue/found_set.h"
#include "catalogue/mess_export.h"
#include "catalogue/stats.h"
#include "platform/platform.h"
#include "run/info_box.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "sorting/audits.h"
#include "sorting/sorting_config.h"

namespace {

// The executable's folder with a trailing separator.
std::string DeriveProgramFolder() {
  std::string path;
  if (!platform::ExecutablePath(path)) return std::string();
  size_t cut = path.find_last_of(platform::Separator);
  if (cut != std::string::npos) path.resize(cut);
  return path + platform::Separator;
}

void RunScan() {
  GrowImageBuffer(InitialImageCapacity);
  AllocateSwapBuffer(InitialImageCapacity);
  if (RunOptions.listMode) RunOptions.renameMode = 1;
  if (ImageBuffer.data && SwapBuffer.data) {
    LogMessage("Scanning .%s*%s\n", platform::SeparatorText, ExtensionList.c_str());
    WalkFolder(".");
    if (secondPassNeeded) {
      platform::SetCurrentFolder(StartFolder);
      secondPass = 1;
      WalkFolder(".");
    }
  } else {
    LogMessage("Failed to get memory buffers\n");
  }
  ReleaseImageBuffer();
  ReleaseSwapBuffer();
  if (RunOptions.renameMode) {
    // Under the record's lock, with what other runs found meanwhile.
    BeginRecordUpdate();
    WriteMissList();
    WriteHaveList();
  }
}

}  // namespace

// The work of the chosen mode, on the catalogue now loaded.
void RunMode() {
  PrepareCatalogue();
  PrintCatalogueStats();
  if (RunOptions.messExport) {
    ExportMessCrcFile();
  } else if (RunOptions.auditMode) {
    RunAudits();
  } else {
    RunScan();
  }
}

// The DAT of this run: the command line's, else the configuration's. True
// when there is none or it loaded; false after its message.
bool LoadChosenDat() {
  const std::string& path = !RunOptions.datFile.empty() ? RunOptions.datFile : ConfigDatFile;
  return path.empty() || LoadDatCatalogue(path);
}

int RunDorvPCE(int argc, char** argv) {
  int status = 0;
  platform::PrepareProcess();
  // Before anything can be written: output files are placed in it. When it
  // cannot be read it stays empty and they go to the home folder.
  platform::GetCurrentFolder(StartFolder);
  RunOptions.sectionTag = DefaultSectionTag;
  int parsed = ParseOptions(argc, argv);
  int modes = RunOptions.listMode + RunOptions.messExport + RunOptions.auditMode +
              RunOptions.scanMode + RunOptions.renameMode + RunOptions.versionOnly;

  if (!parsed || modes == 0) {
    RunOptions.versionOnly = 1;
    PrintUsage();
    PrintCatalogueStats();
  } else if (modes >= 2) {
    PrintUsage();
    fputs("Cannot use more than one of 'scan', 'list' or 'rename'\n", stderr);
    fputs("and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n", stderr);
  } else {
    PrintBanner(RunOptions.versionOnly ? stdout : stderr);
    if (!RunOptions.versionOnly) {
      ShowInfoBox();
      ProgramFolder = DeriveProgramFolder();
      LoadSortingConfig();
      if (!LoadChosenDat()) {
        // A DAT that cannot be used ends the run before anything is
        // scanned, renamed or written.
        status = 1;
      } else {
        RunMode();
      }
      platform::SetCurrentFolder(StartFolder);
    }
  }
  CloseCachedOutputFiles();
  WaitForInfoBox();
  fflush(stdout);
  return status;
}
