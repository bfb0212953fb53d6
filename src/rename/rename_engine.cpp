// Renaming and moving identified files: the rename folder, sort folders,
// in-place renames with parking names, the duplicates folder with numbered
// names, the changes log and the fixed-folder move.
//
// No file is ever replaced: every move goes through platform::MoveFile,
// which refuses a taken target, and a refused move either tries another
// free name or leaves the file where it is.
#include "rename/rename_engine.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <unordered_set>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "platform/platform.h"
#include "rename/name_transforms.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/crc.h"
#include "sorting/sorting_config.h"

int FirstIdentified = 0;
thread_local platform::FileIdentity ReadFileIdentity;

namespace {

using platform::FsError;

constexpr int FixedMoveAttempts = 10;

// Duplicates of this run, cleared at its first identified file: whether the
// duplicates folder was made, and for each duplicate path the name the last
// copy was moved to, so that the next copy starts after it instead of
// trying every taken name again.
struct DuplicateState {
  bool folderMade = false;
  std::unordered_map<std::string, std::string> lastName;
};
DuplicateState Duplicates;

// The fixed folder of this run: made (or found missing) at the first file
// that goes there, and the last file moved into it, so that the further
// images of an archive already moved are not taken for failures.
struct FixedFolderState {
  bool tried = false;
  bool ready = false;
  std::string folder;  // with its trailing separator, looked up once
  std::string lastMoved;
};
FixedFolderState FixedFolder;

// Folders that images go into, as found at their first use in this run:
// true when a real folder, false when a link (named once, never moved into).
std::unordered_map<std::string, bool> TargetFolders;

const std::string& RenameFolderName() {
  static const std::string name = OutputFileName("Ren");
  return name;
}

const std::string& DupesFolderName() {
  static const std::string name = OutputFileName("Dupes");
  return name;
}

const std::string& ChangesLogName() {
  static const std::string name = OutputFileName("Log");
  return name;
}

bool TakenOrRefused(FsError err) { return err == FsError::AlreadyExists || err == FsError::AccessDenied; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A file's own extension for its new name: from its last "." to the end,
// so that a file named only ".pce" keeps it (FileExtension would give none).
const char* OwnExtension(const char* fileName) {
  const char* dot = std::strrchr(fileName, '.');
  return dot ? dot : fileName + std::strlen(fileName);
}

// Moves source to `name`, or, when that is taken, to the numbered names
// after it; with tryNameFirst false the numbers start right away. On success
// `name` is where the file went.
// A file that stays where it was is a move that failed: the run says so in
// its exit status.
bool MoveNumbered(std::string& name, const char* source, bool tryNameFirst) {
  if (tryNameFirst) {
    FsError err = platform::MoveFile(source, name);
    if (err == FsError::None) return true;
    if (!TakenOrRefused(err)) {
      MarkFailedInPart();
      return false;
    }
  }
  for (;;) {
    FsError err = FsError::Other;
    if (NextNumberedName(name)) err = platform::MoveFile(source, name);
    if (err == FsError::None) return true;
    if (!TakenOrRefused(err)) {
      MarkFailedInPart();
      return false;
    }
  }
}

// The target path of an identified file: the rename folder (or "." in
// place), the sort folder, the fitted catalogue name and the extension.
void BuildTarget(int entry, const char* fileName, std::string& target) {
  static std::string name;
  target = RunOptions.inPlace ? "." : RenameFolderName();
  target += platform::Separator;
  if (RunOptions.moveMode) {
    target += fileName;
    return;
  }
  int pattern = -1;
  if (RunOptions.sortIntoDirs && ConfigLoaded) {
    pattern = MatchSortPattern(entry);
    if (pattern >= MaxSortPatterns) pattern = -1;
    if (pattern >= 0) target += SortPatterns[pattern].folder;
  }
  name = EntryName(entry);
  ApplyNameTransforms(name);
  target += name;
  if (imageFromArchive && ImageExtension) {
    target += ImageExtension;
  } else if (pattern >= 0 && !SortPatterns[pattern].extension.empty()) {
    target += '.';
    target += SortPatterns[pattern].extension;
  } else {
    target += LowerCopy(OwnExtension(fileName));
  }
}

// True when every folder level of `target` below the start folder is a real
// folder, not a link that could lead out of the tree. Each level is looked
// at once per run; a link is named once.
bool RealTargetFolder(const std::string& target) {
  for (size_t at = target.find(platform::Separator); at != std::string::npos;
       at = target.find(platform::Separator, at + 1)) {
    static std::string folder;
    folder.assign(target, 0, at);
    if (folder == ".") continue;
    auto known = TargetFolders.find(folder);
    if (known == TargetFolders.end()) {
      bool real = !platform::IsLink(folder);
      if (!real) LogMessage("%s is a link, not followed: no image is moved into it\n", folder.c_str());
      known = TargetFolders.emplace(folder, real).first;
    }
    if (!known->second) return false;
  }
  return true;
}

// Sends a file whose target is taken to the duplicates folder. False when
// that folder cannot be made (the file stays and is not counted).
bool MoveToDupes(int entry, const char* fileName, const std::string& target) {
  static std::string dupe;
  LogMessage("File %s already exists (Original: %s)\n", target.c_str(), fileName);
  if (!Duplicates.folderMade) {
    if (!CreateFolder(DupesFolderName())) return false;
    Duplicates.folderMade = true;
  }
  dupe = DupesFolderName();
  dupe += platform::Separator;
  if (RunOptions.moveMode) {
    dupe += fileName;
  } else {
    // The catalogue name as it is and the file's own extension as spelled.
    dupe += EntryName(entry);
    dupe += OwnExtension(fileName);
  }
  if (!RealTargetFolder(dupe)) return true;  // the file stays where it was
  // The names up to the last one this run filled for the same path are
  // taken: the next copy goes on from there.
  static std::string name;
  auto last = Duplicates.lastName.find(dupe);
  bool resumed = last != Duplicates.lastName.end();
  name = resumed ? last->second : dupe;
  if (MoveNumbered(name, fileName, !resumed)) {
    if (resumed) {
      last->second = name;
    } else {
      Duplicates.lastName.emplace(dupe, name);
    }
  }
  return true;
}

// Moves an identified file to its target, parking it under a "{Dorv}" name
// in place when the target is taken in the first walk. False only when the
// duplicates folder was needed and could not be made.
bool MoveIdentified(int entry, const char* fileName) {
  static std::string target;
  static std::string parking;
  BuildTarget(entry, fileName, target);
  if (!RealTargetFolder(target)) return false;
  // In place a catalogue name can be one of the run's own files, which the
  // run then appends to or replaces.
  if (RunOptions.inPlace && IsOwnOutputName(target.substr(2), CatalogueRecordName())) {
    LogMessage("%s is left where it is: %s is the name of one of the tool's own files\n", fileName, target.c_str());
    MarkFailedInPart();
    return true;
  }
  FsError err = platform::MoveFile(fileName, target);
  if (err == FsError::None) return true;
  if (err == FsError::AlreadyExists && RunOptions.inPlace && !secondPass) {
    // The holder of the name may move away later in this walk; the second
    // walk brings the parked file to its name.
    size_t cut = target.find(platform::Separator);
    parking = ".";
    parking += platform::Separator;
    parking += TempNameMarker;
    parking.append(target, cut == std::string::npos ? 0 : cut + 1, std::string::npos);
    secondPassNeeded = 1;
    err = platform::MoveFile(fileName, parking);
    if (err == FsError::None) return true;
    if (!TakenOrRefused(err)) {
      MarkFailedInPart();
      return true;
    }
  } else if (!TakenOrRefused(err)) {
    MarkFailedInPart();
    return true;  // the file stays where it was
  }
  return MoveToDupes(entry, fileName, target);
}

}  // namespace

void ResetRenameEngine() {
  FirstIdentified = 0;
  Duplicates = DuplicateState{};
  FixedFolder = FixedFolderState{};
  TargetFolders.clear();
  ReadFileIdentity = platform::FileIdentity{};
}

int RenameIdentified(const char* crcText, const char* fileName) {
  return RenameIdentifiedEntry(FindEntryByCrcText(0, crcText), fileName);
}

int RenameIdentifiedEntry(int entry, const char* fileName) {
  // The fixed-folder move takes every image, known or not.
  if (RunOptions.fixedFolderMove) {
    MoveToFixedFolder(fileName);
    return 1;
  }
  if (entry < 0) return 0;

  if (!FirstIdentified) {
    FirstIdentified = 1;
    Duplicates = DuplicateState{};
    if (!RunOptions.listMode) {
      if (!RunOptions.inPlace && !CreateFolder(RenameFolderName())) return 0;
      if (!RunOptions.moveMode && RunOptions.sortIntoDirs && ConfigLoaded) CreateSortFolders();
    }
  }

  LogChange(fileName, EntryName(entry));
  if (!RunOptions.listMode) {
    // The name may lead to another file by now (the tree changed while the
    // file was read): that file is not the image identified.
    if (ReadFileIdentity.known && !platform::StillSameFile(fileName, ReadFileIdentity)) {
      LogMessage("%s changed since it was read; left where it is\n", fileName);
      return 0;
    }
  }
  // Journalled before the move, so that a run stopped after the move cannot
  // have lost the find.
  bool safe = secondPass || FoundCounts.total[entry] != 0 || JournalFind(entry);
  if (!RunOptions.listMode) {
    // A find the journal could not take is kept by the image itself: it
    // stays where the next run walks it again. Moved out of the start
    // folder, it would be known to the record alone, which may not be
    // written either.
    if (!safe && !RunOptions.inPlace) {
      LogMessage("%s left where it is: its find cannot be recorded\n", fileName);
    } else if (!MoveIdentified(entry, fileName)) {
      return 0;
    }
  }

  if (!secondPass) {
    ++FoundCounts.thisRun[entry];
    ++FoundCounts.total[entry];
  }
  return 1;
}

void LogChange(const char* oldFileName, const char* newName) {
  if (!RunOptions.changesLog) return;
  static std::string newText;
  static std::string oldText;
  static std::string line;
  newText = newName;
  if (RunOptions.separatorSet) ApplySeparator(newText);
  oldText.assign(oldFileName, static_cast<size_t>(FileExtension(oldFileName) - oldFileName));
  if (!RunOptions.changesAll && oldText == newText) return;

  AppendedOutput log;
  log.Open(ChangesLogName());
  const std::string& first = RunOptions.changesReversed ? oldText : newText;
  const std::string& second = RunOptions.changesReversed ? newText : oldText;
  // A name's quotes and line ends are escaped, so that the row stays one row.
  line = RunOptions.changesReversed ? "Old: \"" : "New: \"";
  AppendRowText(line, first.data(), first.size());
  line += RunOptions.changesReversed ? "\"  New: \"" : "\"  Old: \"";
  AppendRowText(line, second.data(), second.size());
  line += "\"\n";
  if (!RunOptions.quiet) WriteToConsole(line.data(), line.size());
  log.Append(line);
}

void MoveWithRetry(const std::string& target, const char* source) {
  static std::string numbered;
  numbered = target;
  MoveNumbered(numbered, source, true);
}

bool NextNumberedName(std::string& path) {
  size_t n = path.size();
  char u = n >= 1 ? path[n - 1] : '9';
  char t = n >= 2 ? path[n - 2] : '9';
  if (u == '9' && t == '9') {
    LogMessage("Out of temp filenames!\n");
    return false;
  }
  char tens = IsDigit(t) ? t : '0';
  if (!IsDigit(u)) {
    u = '0';
  } else if (++u > '9') {
    u = '0';
    ++tens;
  }
  if (tens != '0') {
    // The numbers live in the file name; they never overwrite its folder
    // nor reach before the start of the path.
    if (n < 2 || t == platform::Separator) {
      LogMessage("Out of temp filenames!\n");
      return false;
    }
    path[n - 2] = tens;
  }
  path[n - 1] = u;
  return true;
}

int CreateFolder(const std::string& path) {
  FsError err = platform::MakeFolder(path);
  if (err == FsError::None) return 1;
  // A link in place of a folder could lead images out of the tree.
  if (err == FsError::AlreadyExists && platform::IsLink(path)) {
    TargetFolders[path] = false;
    LogMessage("%s is a link, not followed: no image is moved into it\n", path.c_str());
    return 0;
  }
  // Taken by a folder is fine; taken by a file is not a folder to move into.
  uint64_t size = 0;
  bool isFolder = false;
  if (err == FsError::AlreadyExists && platform::EntrySize(path, size, isFolder) && isFolder) return 1;
  LogMessage("Error creating dir: '%s'\n", path.c_str());
  MarkFailedInPart();
  return 0;
}

int CreateSortFolders() {
  if (!CreateFolder(RenameFolderName())) return 0;
  std::unordered_set<std::string_view> seen;
  std::string path;
  int reported = 0;
  for (const SortPattern& slot : SortPatterns) {
    const std::string& folder = slot.folder;
    if (folder.empty() || !seen.insert(folder).second) continue;
    if (!RunOptions.quiet) {
      LogMessage("Creating %-25s  %s", folder.c_str(), reported % 2 ? "\n" : "");
      ++reported;
    }
    // Every level of a nested folder such as a/b/, outermost first.
    for (size_t at = folder.find(platform::Separator); at != std::string::npos;
         at = folder.find(platform::Separator, at + 1)) {
      path = RenameFolderName();
      path += platform::Separator;
      path.append(folder, 0, at);
      if (!CreateFolder(path)) return 0;
    }
  }
  if (reported % 2) LogMessage("\n");
  return 1;
}

namespace {

// Reads a whole file through `buffer`, giving its size and CRC-32; when `copy`
// is open every byte also goes there. False on any read or write error.
bool ReadWhole(FILE* file, FILE* copy, std::vector<unsigned char>& buffer, uint64_t& size, uint32_t& crc) {
  size = 0;
  crc = 0;
  for (;;) {
    size_t got = fread(buffer.data(), 1, buffer.size(), file);
    if (got > 0) {
      crc = Crc32(crc, buffer.data(), got);
      size += got;
      if (copy && fwrite(buffer.data(), 1, got, copy) != got) return false;
    }
    if (got < buffer.size()) return !ferror(file);
  }
}

// A copy of `source` in `folder` under a free temporary name, on the disk and
// read back whole with the same size and CRC-32 as the original. False (and
// nothing left behind) when any step fails.
bool CopyChecked(const char* source, const std::string& folder, std::string& temp) {
  static std::vector<unsigned char> buffer;  // one for the run
  if (buffer.empty()) buffer.resize(1 << 20);
  FileHandle in(platform::OpenFile(source, "rb"));
  if (!in) return false;
  FileHandle out;
  // A name another run left behind is never written over.
  for (int n = 0; n < 100 && !out; ++n) {
    temp = folder + TempNameMarker + std::to_string(n) + ".tmp";
    out.reset(platform::OpenFile(temp, "wbx"));
  }
  if (!out) {
    temp.clear();
    return false;
  }
  uint64_t size = 0, copiedSize = 0;
  uint32_t crc = 0, copiedCrc = 0;
  bool ok = ReadWhole(in.get(), out.get(), buffer, size, crc) && platform::SyncFile(out.get());
  ok = fclose(out.release()) == 0 && ok;
  if (ok) {
    FileHandle back(platform::OpenFile(temp, "rb"));
    ok = back && ReadWhole(back.get(), nullptr, buffer, copiedSize, copiedCrc) && copiedSize == size &&
         copiedCrc == crc;
  }
  if (!ok) {
    remove(temp.c_str());
    temp.clear();
    return false;
  }
  platform::KeepFileAttributes(source, temp);
  return true;
}

// The fixed folder, looked up and made at the first file of the run that
// goes there.
bool FixedFolderReady() {
  if (FixedFolder.tried) return FixedFolder.ready;
  FixedFolder.tried = true;
  FixedFolder.folder = platform::FixedMoveFolder();
  const std::string& folder = FixedFolder.folder;
  if (folder.empty()) {
    LogMessage("No home folder for the fixed folder of the move\n");
  } else if (platform::DriveMissing(folder)) {
    LogMessage("Drive %.2s does not exist: cannot make %s\n", folder.c_str(), folder.c_str());
  } else if (platform::MakeFolders(folder) != FsError::None) {
    LogMessage("Error creating dir: '%s'\n", folder.c_str());
  } else {
    FixedFolder.ready = true;
  }
  return FixedFolder.ready;
}

}  // namespace

void MoveToFixedFolder(const char* fileName) {
  // The further images of an archive that has already gone.
  uint64_t size = 0;
  bool isFolder = false;
  if (FixedFolder.lastMoved == fileName && !platform::EntrySize(fileName, size, isFolder)) return;

  bool ready = FixedFolderReady();
  const std::string& folder = FixedFolder.folder;
  static std::string prefix, target;
  static std::string copy;  // a checked copy in the folder, once the file had to cross file systems
  prefix = folder;
  target = folder;
  target += fileName;
  copy.clear();
  bool moved = false;
  if (ready) {
    for (int attempt = 0; attempt < FixedMoveAttempts; ++attempt) {
      target = prefix;
      target += fileName;
      LogMessage("Moving [%s] to [%s]\n", fileName, target.c_str());
      FsError err = platform::MoveFile(copy.empty() ? fileName : copy.c_str(), target);
      if (err == FsError::OtherDevice && copy.empty()) {
        // Another file system: the original goes only once its copy is in
        // place under the name, whole.
        if (!CopyChecked(fileName, folder, copy)) break;
        err = platform::MoveFile(copy, target);
      }
      if (err == FsError::None) {
        moved = copy.empty() || remove(fileName) == 0;
        if (!moved) remove(target.c_str());  // the original stays: no second copy
        copy.clear();
        break;
      }
      // Only a taken name is worth another name.
      if (err != FsError::AlreadyExists) break;
      prefix += '_';
    }
  }
  if (!copy.empty()) remove(copy.c_str());
  if (moved) {
    FixedFolder.lastMoved = fileName;
    return;
  }
  LogMessage("Cannot move [%s] to [%s]\n", fileName, target.c_str());
  MarkFailedInPart();
}
