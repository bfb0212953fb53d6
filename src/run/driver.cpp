// The order of a run.
#include "run/driver.h"

#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "catalogue/found_set.h"
#include "catalogue/fix_dat.h"
#include "catalogue/mess_export.h"
#include "catalogue/stats.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "run/info_box.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/report.h"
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

// Where the found set is kept and the sorting configuration looked for.
// The executable's folder, as always, for a tool kept in a folder of its
// own. An installed tool (in a "bin" folder, shared by every user of the
// system, or in a folder it cannot write) keeps them in the user's own
// folders; a file already beside it is still the one used, so that a
// record kept there before is never left behind. The configuration is
// placed first, since it may name the DAT; the record once the loaded
// table, and so its name, is known.
enum class Installed { No, InBinFolder, ReadOnly };

// "bin" as the last part of a folder path with its trailing separator.
bool IsBinFolder(const std::string& folder) {
  if (folder.size() < 5 || folder[folder.size() - 5] != platform::Separator) return false;
  std::string name = folder.substr(folder.size() - 4, 3);
  if (platform::NamesIgnoreCase)
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name == "bin";
}

Installed HowInstalled() {
  if (ProgramFolder.empty()) return Installed::No;
  if (!platform::FolderWritable(ProgramFolder)) return Installed::ReadOnly;
  return IsBinFolder(ProgramFolder) ? Installed::InBinFolder : Installed::No;
}

// The run names the user's folder it uses: while the folder cannot be
// written, at every run; for a bin folder, until the file is there.
void SayWhere(Installed how, const std::string& folder, const std::string& name) {
  if (how == Installed::ReadOnly)
    LogMessage("Using %s%s (%s cannot be written)\n", folder.c_str(), name.c_str(), ProgramFolder.c_str());
  else if (!FilePresent(folder, name))
    LogMessage("Using %s%s (%s is installed in %s)\n", folder.c_str(), name.c_str(), ProgramName,
               ProgramFolder.c_str());
}

void ChooseConfigFolder() {
  ConfigFolder.clear();
  Installed how = HowInstalled();
  if (how == Installed::No || FilePresent(ProgramFolder, ConfigFileName)) return;
  ConfigFolder = OwnFolderIn(platform::UserConfigFolder());
  // A missing file is named by the load; a bin folder's own place needs no
  // word each run.
  if (how == Installed::ReadOnly && !RunOptions.messExport && !ConfigFolder.empty() &&
      FilePresent(ConfigFolder, ConfigFileName))
    SayWhere(how, ConfigFolder, ConfigFileName);
}

void ChooseDataFolder() {
  DataFolder.clear();
  const std::string& record = CatalogueRecordName();
  Installed how = HowInstalled();
  if (RunOptions.noDatabase || how == Installed::No || FilePresent(ProgramFolder, record)) return;
  DataFolder = OwnFolderIn(platform::UserDataFolder());
  if (DataFolder.empty()) return;
  if (!RunOptions.preview) platform::MakeFolders(DataFolder);  // a preview makes nothing
  // The export is the console output.
  if (!RunOptions.messExport) SayWhere(how, DataFolder, record);
}

// The second walk of a preview, which parked nothing on the disk: the
// files the first walk would have parked, in the order a walk would meet
// their parking names, each with what its first turn found.
void PreviewSecondWalk() {
  for (const FileOutcome& parked : ParkedOutcomes()) {
    BeginOutcome(parked.parkedAs.c_str(), nullptr);
    imageFromArchive = parked.fromArchive;
    ImageExtension = parked.extension;
    RenameIdentifiedEntry(parked.row, parked.parkedAs.c_str());
    imageFromArchive = 0;
    EndOutcome();
  }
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
      if (RunOptions.preview) {
        PreviewSecondWalk();
      } else {
        WalkFolder(".");
      }
    }
    EndProgress();
  } else {
    LogMessage("Failed to get memory buffers\n");
    MarkFailedInPart();  // nothing was scanned
  }
  ReleaseImageBuffer();
  ReleaseSwapBuffer();
  if (RunOptions.renameMode) {
    // Under the record's lock, with what other runs found meanwhile (a
    // preview writes nothing: it gives the counts alone).
    if (!RunOptions.preview) BeginRecordUpdate();
    WriteMissList();
    WriteHaveList();
  }
  // Every run that renames or moves ends with what it did.
  if ((RunOptions.renameMode && !RunOptions.listMode) || RunOptions.fixedFolderMove) PrintSummaryLine();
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
  if (RunOptions.writeFixDat && !RunOptions.preview) WriteFixDat();
  if (RunOptions.writeReport) WriteReport();
}

// The DATs of this run: the command line's, else the configuration's. True
// when there is none or they loaded; false after the message of one.
bool LoadChosenDats() {
  const std::vector<std::string>& paths = !RunOptions.datFiles.empty() ? RunOptions.datFiles : ConfigDatFiles;
  return paths.empty() || LoadDatCatalogues(paths);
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
      if (!LoadChosenDats()) {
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
