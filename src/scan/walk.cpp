// The folder walk and the choice of reader for each file.
#include "scan/walk.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run_state.h"
#include "archive/libarchive_reader.h"
#include "rename/rename_engine.h"
#include "scan/identify.h"
#include "scan/image_rules.h"
#include "scan/libarchive_scan.h"
#include "scan/rar_scan.h"
#include "scan/read_ahead.h"
#include "scan/zip_scan.h"
#include "sorting/sorting_config.h"

namespace {

// Files announced ahead of the one being read: enough to keep the disk
// busy while one file is checksummed, few enough that they are still in
// the cache when their turn comes.
constexpr size_t AnnounceAhead = 2;
// Files passed over without a look after one found in the cache.
constexpr size_t AnnouncePassOver = 7;

// What the announcing of the walk knows; used from the walk's thread only.
struct AnnounceState {
  size_t passOver = 0;  // files still to be passed over
} Announcing;

bool Recursing() {
  return RunOptions.listRecurse || RunOptions.scanRecurse || RunOptions.fixedFolderMove;
}

// Whether an identified file may be moved: then which file was read is
// taken, and the move goes ahead only while the name still leads to it.
bool MoveFollowsRead() {
  return (RunOptions.renameMode && !RunOptions.listMode) || RunOptions.fixedFolderMove;
}

bool CanOpen(const std::string& name) { return FileHandle(platform::OpenFile(name, "r")) != nullptr; }

bool WalkLevel(const std::string& folder, const std::string& shown, bool startFolder);

// Walks the subfolder `name` of the current folder (`shown` from the start
// folder, "." for the start folder itself) and comes back through a hold on
// the folder, so that no path is rebuilt at any depth. False when the walk
// could not get back to where it was.
bool WalkSubfolder(const std::string& folder, const std::string& shown, const std::string& name) {
  platform::HeldFolder saved;
  std::string relative = folder + platform::SeparatorText + name;
  std::string shownPath = shown + platform::SeparatorText + name;
  LogMessage("Scanning %s%s*%s\n", shownPath.c_str(), platform::SeparatorText, ExtensionList.c_str());
  if (!platform::SetCurrentFolder(relative)) {
    ReportCannotOpen(shownPath, platform::LastError());
    return true;  // skipped; still where we were
  }

  if (NoScanMarkerPresent()) {
    LogMessage("Skipping %s (noscan file found)\n", shownPath.c_str());
  } else {
    // Its files are named from the start folder; only this folder's files
    // are read while it is walked (the workers' too).
    SetShownFolder(shownPath.substr(2));
    WalkLevel(".", shownPath, false);  // a handle leads back even from a walk lost below; ".." is checked
    SetShownFolder(shown.size() > 2 ? shown.substr(2) : std::string());
  }
  return saved.Return();
}

// Walks the current folder, handing on its files and entering its
// subfolders, in the name order of one snapshot of the folder (`shown` is
// how its messages name it). Returns false when it lost its way back from
// a subfolder (the rest of this level is then left alone, since bare names
// would point elsewhere).
bool WalkLevel(const std::string& folder, const std::string& shown, bool startFolder) {
  std::vector<platform::FolderEntry> entries;
  // Sizes are taken from each file as it is opened.
  if (!platform::ListFolder(folder, entries, false)) {
    ReportCannotOpen(shown, platform::LastError());
    return true;
  }
  // The files this walk takes, so that the progress line knows them,
  // and of those the ones a reader opens, so that they can be announced.
  size_t files = 0;
  std::vector<size_t> reads;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!WalkTakesEntry(entries[i], startFolder)) continue;
    ++files;
    if (ReadByDispatch(entries[i].name.c_str())) reads.push_back(i);
  }
  ProgressFilesFound(files);
  size_t read = 0;       // of `reads`, the next to be opened
  size_t announced = 1;  // of `reads`, the first not announced (the first file is read at once)
  for (size_t i = 0; i < entries.size(); ++i) {
    const platform::FolderEntry& entry = entries[i];
    if (read < reads.size() && reads[read] == i) {
      // The next files are read from the disk while this one is worked on.
      for (; announced < reads.size() && announced <= read + AnnounceAhead; ++announced)
        AnnounceListedFile(entries, reads[announced]);
      ++read;
    }
    switch (entry.kind) {
      case platform::EntryKind::FolderLink:
        break;  // never entered: a link may lead back up the tree
      case platform::EntryKind::Special:
        break;  // pipes and devices are never opened: reading one could hang
      case platform::EntryKind::Folder:
        if (entry.hidden || !Recursing()) break;
        TakeAll();  // the files before it are done before the walk leaves this folder
        if (!WalkSubfolder(folder, shown, entry.name)) return false;
        break;
      case platform::EntryKind::File: {
        if (!WalkTakesEntry(entry, startFolder)) break;
        Turn turn = ReadingAhead() ? TurnOf(entry.name.c_str()) : Turn::ByWalkAlone;
        if (turn != Turn::ByWalkAlone) {
          QueueFile(entry.name, turn, entry.link);
          break;
        }
        TakeAll();
        ProgressFileStarted(entry.name.c_str());
        DispatchFile(entry.name.c_str());
        ProgressFileDone();
        break;
      }
    }
  }
  TakeAll();
  return true;
}

}  // namespace

void WalkFolder(const char* folder) {
  // The second walk of the rename modes brings parked files to names that
  // earlier files of the same walk free: it reads each file at its turn.
  StartReadAhead(secondPass ? 1 : ReadAheadThreads());
  SetShownFolder(std::string());
  WalkLevel(folder, folder, true);
  StopReadAhead();
}

bool WalkTakesEntry(const platform::FolderEntry& entry, bool startFolder) {
  if (entry.kind != platform::EntryKind::File) return false;
  if (secondPass && entry.name.find(TempNameMarker) == std::string::npos) return false;
  // The lists and logs this run (or one beside it) writes here.
  return !(startFolder && IsOwnOutputName(entry.name, CatalogueRecordName()));
}

bool IsContainerName(const char* name) {
  return ExtensionInList(".zip", name) || ExtensionInList(".rar", name) || ExtensionInList(".gz", name) ||
         (LibarchiveBuiltIn() && ExtensionInList(".7z", name));
}

bool ReadByDispatch(const char* name) { return IsContainerName(name) || IsImageName(name); }

// Only a hint to the system's cache: the file is opened and closed again at
// once and only its first byte looked at, so a file that an earlier one's
// move or rename takes away before the walk gets to it is read (or missed)
// exactly as without the hint.
void AnnounceListedFile(const std::vector<platform::FolderEntry>& entries, size_t index) {
  if (index >= entries.size()) return;
  // A collection read from the cache needs no hints, and even the look that
  // finds a file there costs an open and a close: after a file found in the
  // cache the next ones are passed over, until a look finds one that is not.
  if (Announcing.passOver > 0) {
    --Announcing.passOver;
    return;
  }
  if (platform::AnnounceFile(entries[index].name)) Announcing.passOver = AnnouncePassOver;
}

bool NoScanMarkerPresent() {
  return CanOpen(std::string("_noscan.") + FamilyWord) || CanOpen(std::string("_noscan.") + ProgramName);
}

void DispatchFile(const char* name) {
  imageFromArchive = 0;
  imageCrcKnown = 0;
  IdentityOfFileRead = platform::FileIdentity{};
  // An archive is read by its reader through its own opening: which file it
  // was is taken just before. A plain file's is taken from its handle.
  if (IsContainerName(name) && MoveFollowsRead()) platform::IdentifyPath(name, IdentityOfFileRead);
  if (ExtensionInList(".zip", name)) {
    ScanZipFile(name);
  } else if (ExtensionInList(".rar", name)) {
    ScanRarFile(name);
  } else if (ExtensionInList(".gz", name)) {
    ScanGzFile(name);
  } else if (LibarchiveBuiltIn() && ExtensionInList(".7z", name)) {
    ScanSevenZipFile(name);
  } else {
    ScanPlainFile(name);
  }
}

void ScanPlainFile(const char* name) {
  bool named = IsImageName(name);
  if (!named && !SizeMakesCandidates()) return;
  // Open, one look at the handle (which file, how large), one read, close.
  // The walk hands on only names its listing showed as regular files.
  platform::InputFile file;
  if (!file.Open(name, true)) {
    if (named) ReportUnopenedFile(name, platform::LastError());  // any other was no candidate
    return;
  }
  // A file of another name is a candidate by its size alone, known before
  // anything is read.
  uint64_t size = file.Size();
  if (!named && !IsCandidateImage(name, size)) return;
  if (MoveFollowsRead()) IdentityOfFileRead = file.Identity();
  // A size outside the window is reported by IdentifyImage without the file
  // being read; it is still opened, so that a file that cannot be opened says so.
  if (InSizeWindow(size)) {
    if (size >= ImageBuffer.capacity || !ImageBuffer.data || ExactBuffers) {
      if (!GrowImageBuffer(static_cast<uint32_t>(size))) return;
    }
    // Only the bytes really read count: a file that shrank since it was
    // opened must not be identified with stale bytes.
    size = file.ReadAt(0, ImageBuffer.data.get(), static_cast<size_t>(size));
  }
  file.Close();
  IdentifyImage(size, name);
}
