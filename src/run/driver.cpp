// The order of a run.
#include "run/driver.h"

#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "catalogue/found_set.h"
#include "catalogue/mess_export.h"
#include "catalogue/stats.h"
#include "platform/platform.h"
#include "run/info_box.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/progress.h"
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

// A file of this name in the folder (with its trailing separator).
bool FilePresent(const std::string& folder, const std::string& name) {
  uint64_t size = 0;
  bool isFolder = false;
  return platform::EntrySize(folder + name, size, isFolder) && !isFolder;
}

// base/DorvPCE/ with trailing separator; empty when base is.
std::string OwnFolderIn(const std::string& base) {
  if (base.empty()) return std::string();
  std::string folder = base;
  if (folder.back() != platform::Separator) folder += platform::Separator;
  return folder + ProgramName + platform::Separator;
}

// Where the found set is kept and the sorting configuration looked for. The
// executable's folder, as always, where it can be written or already holds
// the file; otherwise (an installed tool) the user's own folders, which the
// run names.
// Where the executable's folder cannot be written, the files that are not
// already beside it live in the user's own folders. The configuration is
// placed first, since it may name the DAT; the record once the loaded
// table, and so its name, is known.
bool ProgramFolderReadOnly() {
  return !ProgramFolder.empty() && !platform::FolderWritable(ProgramFolder);
}

void ChooseConfigFolder() {
  ConfigFolder.clear();
  if (!ProgramFolderReadOnly() || FilePresent(ProgramFolder, ConfigFileName)) return;
  ConfigFolder = OwnFolderIn(platform::UserConfigFolder());
  if (!RunOptions.messExport && !ConfigFolder.empty() && FilePresent(ConfigFolder, ConfigFileName))
    LogMessage("Using %s%s (%s cannot be written)\n", ConfigFolder.c_str(), ConfigFileName, ProgramFolder.c_str());
}

void ChooseDataFolder() {
  DataFolder.clear();
  const std::string& record = CatalogueRecordName();
  if (RunOptions.noDatabase || !ProgramFolderReadOnly() || FilePresent(ProgramFolder, record)) return;
  DataFolder = OwnFolderIn(platform::UserDataFolder());
  if (DataFolder.empty()) return;
  platform::MakeFolders(DataFolder);
  // The export is the console output.
  if (!RunOptions.messExport)
    LogMessage("Using %s%s (%s cannot be written)\n", DataFolder.c_str(), record.c_str(), ProgramFolder.c_str());
}

void RunScan() {
  GrowImageBuffer(InitialImageCapacity);
  AllocateSwapBuffer(InitialImageCapacity);
  if (RunOptions.listMode) RunOptions.renameMode = 1;
  if (ImageBuffer.data && SwapBuffer.data) {
    LogMessage("Scanning .%s*%s\n", platform::SeparatorText, ExtensionList.c_str());
    StartProgress();
    WalkFolder(".");
    if (secondPassNeeded) {
      platform::SetCurrentFolder(StartFolder);
      secondPass = 1;
      WalkFolder(".");
    }
    EndProgress();
  } else {
    LogMessage("Failed to get memory buffers\n");
    MarkFailedInPart();  // nothing was scanned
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
  platform::PrepareProcess();
  // Before anything can be written: output files are placed in it. When it
  // cannot be read it stays empty and they go to the home folder.
  platform::GetCurrentFolder(StartFolder);
  RunOptions.sectionTag = DefaultSectionTag;
  int parsed = ParseOptions(argc, argv);
  int modes = RunOptions.listMode + RunOptions.messExport + RunOptions.auditMode +
              RunOptions.scanMode + RunOptions.renameMode + RunOptions.versionOnly;

  int status = ExitDone;
  if (parsed && RunOptions.helpAsked) {
    PrintHelp();
  } else if (parsed && RunOptions.versionAsked) {
    PrintVersionLine();
  } else if (!parsed || modes == 0) {
    RunOptions.versionOnly = 1;
    PrintUsage();
    PrintCatalogueStats();
    // Only the bare command line asks for the help; words that name no
    // mode asked for work that was not done.
    if (!parsed || argc > 1) status = ExitUsage;
  } else if (modes >= 2) {
    PrintUsage();
    fputs("Cannot use more than one of 'scan', 'list' or 'rename'\n", stderr);
    fputs("and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n", stderr);
    status = ExitUsage;
  } else {
    PrintBanner(RunOptions.versionOnly ? stdout : stderr);
    if (!RunOptions.versionOnly) {
      ShowInfoBox();
      ProgramFolder = DeriveProgramFolder();
      ChooseConfigFolder();
      LoadSortingConfig();
      if (!LoadChosenDat()) {
        // A DAT that cannot be used ends the run before anything is
        // scanned, renamed or written.
        status = ExitFailedInPart;
      } else {
        ChooseDataFolder();
        RunMode();
      }
      platform::SetCurrentFolder(StartFolder);
    }
  }
  CloseCachedOutputFiles();
  WaitForInfoBox();
  // The help, the export and a scan's account are the product when they
  // go to a file or a pipe: standard output that did not take them all
  // fails the run.
  fflush(stdout);
  CheckStandardOutput();
  if (status == ExitDone && RunFailedInPart()) status = ExitFailedInPart;
  return status;
}
