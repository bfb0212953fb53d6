// Renaming and moving identified files: the rename folder, sort folders,
// in-place renames with parking names, the duplicates folder with numbered
// names, repairs with the originals' folder, the changes log and the
// fixed-folder move.
//
// No file is ever replaced: every move goes through the safe move, which
// refuses a taken target, and a refused move either tries another free name
// or leaves the file where it is. A move goes ahead only while the name
// still leads to the file that was read.
//
// A repair (fix) writes the image out as its row's bytes beside its target,
// checks what was written and puts it in place; only then does the
// original leave, for the originals' folder, never to be deleted. When the
// original cannot go, the repaired image goes again, so the file is where
// it was.
#include "rename/rename_engine.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "platform/platform.h"
#include "rename/name_transforms.h"
#include "rename/preview_tree.h"
#include "rename/safe_move.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"

int FirstIdentified = 0;
thread_local platform::FileIdentity IdentityOfFileRead;

namespace {

using platform::FsError;
using Kind = MoveOutcome::Kind;

constexpr int FixedMoveAttempts = 10;

// A folder that files are kept in under numbered names (the duplicates, the
// originals of repaired images), as this run has used it: whether it was
// made, and for each path the name the last file was moved to, so that the
// next one starts after it instead of trying every taken name again.
// Cleared at the run's first identified file.
struct KeptFolder {
  bool folderMade = false;
  std::unordered_map<std::string, std::string> lastName;
};
KeptFolder Duplicates;
KeptFolder Originals;

// An image out of an archive is written out with this extension where its
// row gives none: the system's own, which every emulator takes.
constexpr char PlainImageExtension[] = ".pce";

// Repairs of this run: the folders whose stale copies (of runs killed while
// writing into them) were swept at the first repair into each; and what
// the repair of the file being handled did.
std::unordered_set<std::string> SweptFolders;
RepairOutcome Repair;

// The fixed folder of this run: made (or found missing) at the first file
// that goes there, and the last file moved into it, so that the further
// images of an archive already moved are not taken for failures.
struct FixedFolderState {
  bool tried = false;
  bool ready = false;
  std::string folder;  // with its trailing separator, looked up once
  std::string lastMoved;
  std::string lastTarget;  // where it went
};
FixedFolderState FixedFolder;

// Folders that images go into, as found at their first use in this run:
// true when a real folder, false when a link (named once, never moved into).
std::unordered_map<std::string, bool> TargetFolders;
// Folders this run could not make: a move into one fails, and that was said.
std::unordered_set<std::string> UnmadeFolders;

const std::string& RenameFolderName() {
  static const std::string name = OutputFileName("Ren");
  return name;
}

const std::string& DupesFolderName() {
  static const std::string name = OutputFileName("Dupes");
  return name;
}

const std::string& OriginalsFolderName() {
  static const std::string name = OutputFileName("Orig");
  return name;
}

const std::string& ChangesLogName() {
  static const std::string name = OutputFileName("Log");
  return name;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A file's own extension for its new name: from its last "." to the end,
// so that a file named only ".pce" keeps it (FileExtension would give none).
const char* OwnExtension(const char* fileName) {
  const char* dot = std::strrchr(fileName, '.');
  return dot ? dot : fileName + std::strlen(fileName);
}

// Where a path as the report and the changes log give it starts: from the
// start folder, without a leading "./".
size_t FromStartAt(const std::string& path) {
  return path.size() > 2 && path[0] == '.' && path[1] == platform::Separator ? 2 : 0;
}
std::string FromStart(const std::string& path) { return path.substr(FromStartAt(path)); }

// Why an identified file is where it was, for the report (the first
// reason given counts).
void LeftBecause(const std::string& reason) {
  FileOutcome* outcome = CurrentOutcome();
  if (outcome && outcome->reason.empty()) outcome->reason = reason;
}

// A move done, or in a preview one that would be done: where the file
// went, the preview's line and the changes log's row all come from here.
// A file already under its name has gone nowhere.
void FileWent(const char* fileName, const std::string& target) {
  static std::string from, to;
  ShownNameInto(from, fileName);
  to.assign(target, FromStartAt(target), std::string::npos);
  if (from == to) return;
  // A repaired row's went is its original's: the later moves are its image's.
  if (FileOutcome* outcome = CurrentOutcome())
    (outcome->status == FileStatus::Repaired ? outcome->repairedAs : outcome->went) = to;
  if (RunOptions.preview) {
    LogMessage("Would rename [%s] to [%s]\n", from.c_str(), to.c_str());
  } else if (!RunOptions.fixedFolderMove) {
    LogMove(from, to);
  }
}

// A move of the file that was read, or in a preview the move it would be.
template <typename FileMove>
MoveOutcome MoveOf(FileMove& file, const char* fileName, const std::string& to) {
  return RunOptions.preview ? PreviewMove(fileName, to) : file.MoveTo(to);
}

// True when `target` lies in a folder this run could not make.
bool InUnmadeFolder(const std::string& target) {
  for (const std::string& folder : UnmadeFolders) {
    if (target.size() > folder.size() && target.compare(0, folder.size(), folder) == 0 &&
        target[folder.size()] == platform::Separator)
      return true;
  }
  return false;
}

// A move that failed leaves the file where it was; it is said once with
// the system's reason (unless it went into a folder that could not be
// made, which was said), and the run fails in part.
void ReportMoveFailure(const char* fileName, const std::string& target, const platform::FsResult& why) {
  if (InUnmadeFolder(target)) {
    LeftBecause("a folder of its new name cannot be made");
  } else {
    LogMessage("Cannot move %s to %s: %s\n", ShownName(fileName).c_str(), target.c_str(),
               platform::ErrorText(why.code).c_str());
    LeftBecause("cannot be moved: " + platform::ErrorText(why.code));
  }
  MarkFailedInPart();
}

// What the identity check found, said once.
void ReportChanged(const char* fileName, const MoveOutcome& outcome, const std::string& target) {
  if (outcome.kind == Kind::Stranded) {
    LogMessage("%s changed since it was read; the file that took its name is now %s\n", ShownName(fileName).c_str(),
               target.c_str());
    MarkFailedInPart();
  } else {
    LogMessage("%s changed since it was read; left where it is\n", ShownName(fileName).c_str());
  }
  LeftBecause("changed since it was read");
}

// What became of an identified file.
enum class Handled {
  Moved,    // to its target, a parking name or the duplicates folder
  Failed,   // it stays where it was after a move that failed; counted, as a find
  Refused,  // it stays and is not counted (a needed folder is missing, or it is not the file read)
};

Handled HandledBy(const MoveOutcome& outcome, const char* fileName, const std::string& target) {
  switch (outcome.kind) {
    case Kind::Moved:
      return Handled::Moved;
    case Kind::NotMoved:
      ReportMoveFailure(fileName, target, outcome.why);
      return Handled::Failed;
    case Kind::Changed:
    case Kind::Stranded:
      ReportChanged(fileName, outcome, target);
      break;
  }
  return Handled::Refused;
}

// Moves the file to `name`, or, when that is taken, to the numbered names
// after it; with tryNameFirst false the numbers start right away. Gives
// the last move's outcome, with `name` where the file went when it moved;
// `usedUp` when the numbers ran out (which NextNumberedName says).
template <typename Move>
MoveOutcome MoveNumbered(std::string& name, bool tryNameFirst, Move move, bool& usedUp) {
  usedUp = false;
  MoveOutcome moved;
  if (tryNameFirst) {
    moved = move(name);
    if (!moved.Taken()) return moved;
  }
  for (;;) {
    if (!NextNumberedName(name)) {
      usedUp = true;
      return moved;
    }
    moved = move(name);
    if (!moved.Taken()) return moved;
  }
}

// The extension of the image a gzip file holds, put before ".gz" so that it
// unpacks to a name an emulator takes: its row's ROM extension where the
// DAT gives one, else the one its own name has before ".gz" when that is
// an image extension, else the system's own.
std::string GzImageExtension(int entry, const char* fileName) {
  const char* romExtension = RowRomExtension(entry);
  if (*romExtension) return romExtension;
  RomExtension own = RomNameExtension(std::string_view(fileName, static_cast<size_t>(FileExtension(fileName) - fileName)));
  if (*own.letters) {
    std::string inner = std::string(".") + own.letters;
    std::string list = LowerCopy(ExtensionList.c_str());
    for (size_t at = list.find(inner); at != std::string::npos; at = list.find(inner, at + 1)) {
      size_t end = at + inner.size();
      if (end == list.size() || list[end] == '.') return inner;
    }
  }
  return PlainImageExtension;
}

// The target path of an identified file: the rename folder (or "." in
// place), the sort folder, the fitted catalogue name and the extension:
// an archive's own (a gzip file's with the image's before it), else the
// row's ROM extension where the DAT gives one. A repaired image is a plain
// image, and an image out of an archive takes its row's name even in move
// mode, whose rule keeps the file's own name.
void BuildTarget(int entry, const char* fileName, bool repairing, std::string& target) {
  static std::string name;
  target = RunOptions.inPlace ? "." : RenameFolderName();
  target += platform::Separator;
  bool unpacking = repairing && imageFromArchive;
  if (RunOptions.moveMode && !unpacking) {
    target += fileName;
    return;
  }
  int pattern = -1;
  if (RunOptions.sortIntoDirs && ConfigLoaded && !RunOptions.moveMode) {
    pattern = MatchSortPattern(entry);
    if (pattern >= MaxSortPatterns) pattern = -1;
    if (pattern >= 0) target += SortPatterns[pattern].folder;
  }
  name = EntryName(entry);
  ApplyNameTransforms(name);
  target += name;
  const char* romExtension = RowRomExtension(entry);
  if (imageFromArchive && ImageExtension && !unpacking) {
    if (std::strcmp(ImageExtension, ".gz") == 0) target += GzImageExtension(entry, fileName);
    target += ImageExtension;
  } else if (*romExtension) {
    target += romExtension;
  } else if (pattern >= 0 && !SortPatterns[pattern].extension.empty()) {
    target += '.';
    target += SortPatterns[pattern].extension;
  } else if (unpacking) {
    target += PlainImageExtension;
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

// Moves the file to `path` in a kept folder (made at its first use in the
// run), or to the numbered names after it; `path` is where it went. Refused
// when the folder cannot be made (the file stays and is not counted).
Handled MoveIntoKeptFolder(KeptFolder& kept, const std::string& folder, const std::string& path,
                           const char* fileName, ReadFileMove& file, std::string& movedTo) {
  if (!kept.folderMade) {
    if (!CreateFolder(folder)) {
      LeftBecause(folder + " cannot be made");
      return Handled::Refused;
    }
    kept.folderMade = true;
  }
  if (!RealTargetFolder(path)) {
    LeftBecause("a link in place of a folder");
    return Handled::Failed;  // the file stays where it was
  }
  // The names up to the last one this run filled for the same path are
  // taken: the next file goes on from there.
  auto last = kept.lastName.find(path);
  bool resumed = last != kept.lastName.end();
  movedTo = resumed ? last->second : path;
  bool usedUp = false;
  MoveOutcome moved =
      MoveNumbered(movedTo, !resumed, [&](const std::string& to) { return MoveOf(file, fileName, to); }, usedUp);
  if (usedUp) {
    LeftBecause("no numbered name left");
    MarkFailedInPart();
    return Handled::Failed;  // the file stays where it was
  }
  Handled handled = HandledBy(moved, fileName, movedTo);
  if (handled == Handled::Moved) {
    if (resumed) {
      last->second = movedTo;
    } else {
      kept.lastName.emplace(path, movedTo);
    }
  }
  return handled;
}

// Sends a file whose target is taken to the duplicates folder. Refused when
// that folder cannot be made (the file stays and is not counted).
Handled MoveToDupes(int entry, const char* fileName, const std::string& target, ReadFileMove& file) {
  static std::string dupe, movedTo;
  LogMessage("File %s already exists (Original: %s)\n", target.c_str(), fileName);
  FileOutcome* outcome = CurrentOutcome();
  if (outcome && outcome->status != FileStatus::Repaired) outcome->status = FileStatus::Duplicate;
  dupe = DupesFolderName();
  dupe += platform::Separator;
  if (RunOptions.moveMode) {
    dupe += fileName;
  } else {
    // The catalogue name as it is and the file's own extension as spelled.
    dupe += EntryName(entry);
    dupe += OwnExtension(fileName);
  }
  Handled handled = MoveIntoKeptFolder(Duplicates, DupesFolderName(), dupe, fileName, file, movedTo);
  if (handled == Handled::Moved) FileWent(fileName, movedTo);
  return handled;
}

// A new find of a rename or move run, journalled just before the move that
// would put the image where no later walk finds it, so that a run killed
// right after the move has not lost it. Withdrawn again when the file is
// not moved after all and not counted.
class NewFind {
 public:
  // A preview records nothing.
  explicit NewFind(int entry)
      : entry_(!secondPass && !RunOptions.preview && FoundCounts.total[entry] == 0 ? entry : -1) {}
  // False when the journal could not take the find (which it said).
  bool Journal() {
    bool safe = entry_ < 0 || journalled_ || JournalFind(entry_);
    journalled_ = true;
    return safe;
  }
  void Withdraw() {
    if (entry_ >= 0 && journalled_) WithdrawFind(entry_);
    journalled_ = false;
  }

 private:
  int entry_;
  bool journalled_ = false;
};

// The in-place parking name of a target: "{Dorv}" before its name.
void ParkingName(const std::string& target, std::string& parking) {
  size_t cut = target.find(platform::Separator);
  parking = ".";
  parking += platform::Separator;
  parking += TempNameMarker;
  parking.append(target, cut == std::string::npos ? 0 : cut + 1, std::string::npos);
}

// The folder of a path, with its trailing separator.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of(platform::Separator);
  return cut == std::string::npos ? std::string(".") + platform::Separator : path.substr(0, cut + 1);
}

// Writes the image of `form` out as the bytes of row `entry` at `to`; see
// PlaceNewImage. A folder is swept of the copies runs killed while writing
// into it left, at the first repair into it. A preview only takes the name.
MoveOutcome PlaceRepaired(int entry, const StoredForm& form, const std::string& to, platform::FileIdentity& placed,
                          bool& checkFailed) {
  if (RunOptions.preview) return PreviewPlace(to);
  std::string folder = FolderOf(to);
  if (SweptFolders.insert(folder).second) RemoveStaleCopies(folder);
  NewImage image;
  image.bytes = form.image;
  image.length = form.length;
  image.reverseBits = form.bitReversed;
  uint64_t rowSize = Catalogue.imageSizes[static_cast<size_t>(entry)];
  image.size = rowSize != 0 ? rowSize : form.length;
  image.crc = CatalogueCrc[static_cast<size_t>(entry)];
  return PlaceNewImage(image, folder, to, placed, checkFailed);
}

// A repair that could not be made: said once, the file stays where it was.
Handled RepairFailed(const char* fileName, const std::string& target, const std::string& why) {
  Repair.failure = why;
  LogMessage("Cannot repair %s as %s: %s; left where it is\n", fileName, target.c_str(), why.c_str());
  LeftBecause("cannot be repaired: " + why);
  MarkFailedInPart();
  return Handled::Failed;
}

// What a repair undid, as the changes log and the preview name it.
std::string RepairWords(const RepairOutcome& repair) {
  std::string words;
  auto add = [&](const char* word) {
    if (!words.empty()) words += ", ";
    words += word;
  };
  if (repair.unpacked) add("unpacked");
  if (repair.header) add("header stripped");
  if (repair.bitReversed) add("bit order restored");
  return words;
}

// A repair done, or in a preview one that would be done: the file's row
// says where the original went and where its image was written (a parked
// image's row waits for the second walk, which meets a plain image), the
// preview's line or the changes log's row says both.
void FileRepaired(const char* fileName, bool parked) {
  static std::string from;
  ShownNameInto(from, fileName);
  const std::string repairedAt = FromStart(Repair.repairedAt), originalAt = FromStart(Repair.originalAt);
  if (FileOutcome* outcome = CurrentOutcome()) {
    outcome->status = FileStatus::Repaired;
    outcome->went = originalAt;
    outcome->repairedAs = repairedAt;
    if (parked) {
      outcome->parkedAs = repairedAt;
      outcome->fromArchive = 0;
      outcome->extension = "";
    }
  }
  if (RunOptions.preview) {
    LogMessage("Would repair [%s] as [%s] (%s), the original to [%s]\n", from.c_str(), repairedAt.c_str(),
               RepairWords(Repair).c_str(), originalAt.c_str());
  } else {
    LogMove(from, repairedAt, &Repair);
  }
}

// Writes the image out as its row's bytes at its target (in place, when
// that is taken in the first walk, at the parking name, as a file is
// parked), then sends the original to the originals' folder under its own
// name. A taken name sends the original to the duplicates folder as it is,
// as without the repair.
Handled RepairIdentified(int entry, const char* fileName, const StoredForm& form, const std::string& target,
                         ReadFileMove& file) {
  static std::string placedAt, original, kept;
  if (!form.image) {
    LogMessage("%s changed since it was read; left where it is\n", fileName);
    LeftBecause("changed since it was read");
    return Handled::Refused;
  }
  platform::FileIdentity placed;
  bool checkFailed = false;
  placedAt = target;
  MoveOutcome written = PlaceRepaired(entry, form, placedAt, placed, checkFailed);
  bool parked = false;
  if (written.Taken() && RunOptions.inPlace && !secondPass) {
    ParkingName(target, placedAt);
    secondPassNeeded = 1;
    parked = true;
    written = PlaceRepaired(entry, form, placedAt, placed, checkFailed);
  }
  if (written.Taken()) return MoveToDupes(entry, fileName, target, file);
  if (written.kind != Kind::Moved) {
    if (checkFailed) return RepairFailed(fileName, placedAt, "the image written is not its row's bytes");
    return RepairFailed(fileName, placedAt, platform::ErrorText(written.why.code));
  }
  original = OriginalsFolderName();
  original += platform::Separator;
  original += fileName;
  Handled handled = MoveIntoKeptFolder(Originals, OriginalsFolderName(), original, fileName, file, kept);
  if (handled != Handled::Moved) {
    // The file stays where it was, and so the repaired image goes again.
    if (RunOptions.preview) {
      PreviewUnplace(placedAt);
    } else {
      RemovePlaced(placedAt, placed);
    }
    Repair.failure = "its original cannot be kept in " + OriginalsFolderName();
    return handled;
  }
  Repair.done = true;
  Repair.repairedAt = placedAt;
  Repair.originalAt = kept;
  FileRepaired(fileName, parked);
  return Handled::Moved;
}

// Moves an identified file to its target, parking it under a "{Dorv}" name
// in place when the target is taken in the first walk; with a form to
// repair, writes the image out as its row's bytes instead.
Handled MoveIdentified(int entry, const char* fileName, const StoredForm* form) {
  static std::string target;
  static std::string parking;
  BuildTarget(entry, fileName, form != nullptr, target);
  if (!RealTargetFolder(target)) {
    LeftBecause("a link in place of a folder");
    return Handled::Refused;
  }
  // In place a catalogue name can be one of the run's own files, which the
  // run then appends to or replaces.
  if (RunOptions.inPlace && IsOwnOutputName(target.substr(2), CatalogueRecordName())) {
    LogMessage("%s is left where it is: %s is the name of one of the tool's own files\n", fileName, target.c_str());
    LeftBecause("its new name is one of the tool's own files");
    MarkFailedInPart();
    return Handled::Failed;
  }
  // The name may lead to another file by now (the tree changed while the
  // file was read): that file is not the image identified. (A file the
  // preview parked is on no disk.)
  ReadFileMove file(fileName, IdentityOfFileRead);
  if (!(RunOptions.preview && secondPass) && !file.StillTheFileRead()) {
    LogMessage("%s changed since it was read; left where it is\n", fileName);
    LeftBecause("changed since it was read");
    return Handled::Refused;
  }
  NewFind find(entry);
  if (!find.Journal() && !RunOptions.inPlace) {
    // A find the journal could not take is kept by the image itself: it
    // stays where the next run walks it again. Moved out of the start
    // folder, it would be known to the record alone, which may not be
    // written either.
    LogMessage("%s left where it is: its find cannot be recorded\n", fileName);
    LeftBecause("its find cannot be recorded");
    return Handled::Failed;
  }
  if (form) {
    Handled handled = RepairIdentified(entry, fileName, *form, target, file);
    if (handled == Handled::Refused) find.Withdraw();
    return handled;
  }
  MoveOutcome moved = MoveOf(file, fileName, target);
  Handled handled = Handled::Moved;
  if (moved.kind == Kind::Moved) {
    FileWent(fileName, target);
  } else if (!moved.Taken()) {
    handled = HandledBy(moved, fileName, target);
  } else if (RunOptions.inPlace && !secondPass) {
    // The holder of the name may move away later in this walk; the second
    // walk brings the parked file to its name.
    ParkingName(target, parking);
    secondPassNeeded = 1;
    moved = MoveOf(file, fileName, parking);
    handled = moved.Taken() ? MoveToDupes(entry, fileName, target, file) : HandledBy(moved, fileName, parking);
    if (handled == Handled::Moved && moved.kind == Kind::Moved) {
      FileWent(fileName, parking);
      // Its row waits for the second walk, which meets the file by this name.
      if (FileOutcome* outcome = CurrentOutcome()) outcome->parkedAs = FromStart(parking);
    }
  } else {
    handled = MoveToDupes(entry, fileName, target, file);
  }
  if (handled == Handled::Refused) find.Withdraw();
  return handled;
}

}  // namespace

void ResetRenameEngine() {
  FirstIdentified = 0;
  Duplicates = KeptFolder{};
  Originals = KeptFolder{};
  SweptFolders.clear();
  Repair = RepairOutcome{};
  FixedFolder = FixedFolderState{};
  TargetFolders.clear();
  UnmadeFolders.clear();
  IdentityOfFileRead = platform::FileIdentity{};
  ResetPreviewTree();
}

int RenameIdentified(const char* crcText, const char* fileName) {
  return RenameIdentifiedEntry(FindEntryByCrcText(0, crcText), fileName);
}

bool RepairsImage(int entry, bool header, bool bitReversed) {
  return RunOptions.fixImages && RunOptions.renameMode && !RunOptions.listMode && !RunOptions.fixedFolderMove &&
         entry >= 0 && (header || bitReversed || imageFromArchive);
}

const RepairOutcome& LastRepair() { return Repair; }

int RenameIdentifiedEntry(int entry, const char* fileName, const StoredForm* form) {
  Repair = RepairOutcome{};
  if (form) {
    Repair.tried = true;
    Repair.header = form->header;
    Repair.bitReversed = form->bitReversed;
    Repair.unpacked = imageFromArchive != 0;
  }
  // The fixed-folder move takes every image, known or not.
  if (RunOptions.fixedFolderMove) {
    MoveToFixedFolder(fileName);
    return 1;
  }
  if (entry < 0) return 0;

  if (!FirstIdentified) {
    FirstIdentified = 1;
    Duplicates = KeptFolder{};
    Originals = KeptFolder{};
    if (!RunOptions.listMode) {
      if (!RunOptions.inPlace && !CreateFolder(RenameFolderName())) {
        LeftBecause("a folder of its new name cannot be made");
        return 0;
      }
      if (!RunOptions.moveMode && RunOptions.sortIntoDirs && ConfigLoaded) CreateSortFolders();
    }
  }

  if (RunOptions.listMode) {
    // Nothing moves: the log shows each identification, as always.
    LogChange(fileName, EntryName(entry));
    if (!secondPass && !RunOptions.preview && FoundCounts.total[entry] == 0) JournalFind(entry);
  } else {
    // Each move is logged once it has happened (FileWent).
    if (MoveIdentified(entry, fileName, form) == Handled::Refused) return 0;
  }
  if (!secondPass) {
    ++FoundCounts.thisRun[entry];
    ++FoundCounts.total[entry];
  }
  return 1;
}

namespace {

// One row of the changes log, on the console too unless quiet; a repair
// done adds what it undid and where the original went.
void WriteChangeRow(const std::string& oldText, const std::string& newText, const RepairOutcome* repair) {
  static std::string line;
  AppendedOutput log;
  log.Open(ChangesLogName());
  const std::string& first = RunOptions.changesReversed ? oldText : newText;
  const std::string& second = RunOptions.changesReversed ? newText : oldText;
  // A name's quotes and line ends are escaped, so that the row stays one row.
  line = RunOptions.changesReversed ? "Old: \"" : "New: \"";
  AppendRowText(line, first.data(), first.size());
  line += RunOptions.changesReversed ? "\"  New: \"" : "\"  Old: \"";
  AppendRowText(line, second.data(), second.size());
  line += '"';
  if (repair) {
    const std::string words = RepairWords(*repair);
    line += "  Repaired: \"";
    AppendRowText(line, words.data(), words.size());
    line += "\"  Original: \"";
    const std::string original = FromStart(repair->originalAt);
    AppendRowText(line, original.data(), original.size());
    line += '"';
  }
  line += '\n';
  if (!RunOptions.quiet) WriteToConsole(line.data(), line.size());
  log.Append(line);
}

// The file name of a path without its folder and its extension.
std::string_view Stem(const std::string& path) {
  size_t start = path.find_last_of(platform::Separator);
  std::string_view name(path);
  if (start != std::string::npos) name.remove_prefix(start + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return name;
}

}  // namespace

void LogChange(const char* oldFileName, const char* newName) {
  if (!RunOptions.changesLog || RunOptions.preview) return;
  static std::string newText;
  static std::string oldText;
  newText = newName;
  if (RunOptions.separatorSet) ApplySeparator(newText);
  oldText.assign(oldFileName, static_cast<size_t>(FileExtension(oldFileName) - oldFileName));
  if (!RunOptions.changesAll && oldText == newText) return;
  WriteChangeRow(oldText, newText, nullptr);
}

void LogMove(const std::string& from, const std::string& to, const RepairOutcome* repair) {
  if (!RunOptions.changesLog || RunOptions.preview) return;
  // changesnew: only a move that changes the file's name, not just its
  // folder or extension; a repaired file changed, whatever its name.
  if (!RunOptions.changesAll && Stem(from) == Stem(to) && !repair) return;
  WriteChangeRow(from, to, repair);
}

void MoveWithRetry(const std::string& target, const char* source) {
  static std::string numbered;
  numbered = target;
  bool usedUp = false;
  MoveOutcome moved = MoveNumbered(numbered, true, [&](const std::string& to) {
    MoveOutcome outcome;
    outcome.why = SafeMove(source, to);
    if (!outcome.why.ok()) outcome.kind = Kind::NotMoved;
    return outcome;
  }, usedUp);
  if (usedUp || moved.kind != Kind::Moved) MarkFailedInPart();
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
  FsError err = RunOptions.preview ? PreviewMakeFolder(path) : platform::MakeFolder(path);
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
  UnmadeFolders.insert(path);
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
    // A preview makes nothing.
    if (!RunOptions.quiet && !RunOptions.preview) {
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

// The fixed folder, looked up and made at the first file of the run that
// goes there; the copies runs killed while copying into it left go then.
bool FixedFolderReady() {
  if (FixedFolder.tried) return FixedFolder.ready;
  FixedFolder.tried = true;
  FixedFolder.folder = platform::FixedMoveFolder();
  const std::string& folder = FixedFolder.folder;
  if (folder.empty()) {
    LogMessage("No home folder for the fixed folder of the move\n");
  } else if (platform::DriveMissing(folder)) {
    LogMessage("Drive %.2s does not exist: cannot make %s\n", folder.c_str(), folder.c_str());
  } else if (RunOptions.preview) {
    FixedFolder.ready = true;  // made, as far as the preview's moves go
  } else if (platform::MakeFolders(folder) != FsError::None) {
    LogMessage("Error creating dir: '%s'\n", folder.c_str());
  } else {
    FixedFolder.ready = true;
    RemoveStaleCopies(folder);
  }
  return FixedFolder.ready;
}

}  // namespace

void MoveToFixedFolder(const char* fileName) {
  // The further images of an archive that has already gone.
  uint64_t size = 0;
  bool isFolder = false;
  if (FixedFolder.lastMoved == fileName &&
      !(RunOptions.preview ? PreviewNameTaken(fileName) : platform::EntrySize(fileName, size, isFolder))) {
    if (FileOutcome* outcome = CurrentOutcome()) outcome->went = FromStart(FixedFolder.lastTarget);
    return;
  }

  bool ready = FixedFolderReady();
  const std::string& folder = FixedFolder.folder;
  static std::string prefix, target;
  prefix = folder;
  target = folder;
  target += fileName;
  MoveOutcome moved;
  moved.kind = Kind::NotMoved;
  if (ready) {
    MoveIntoFolder file(fileName, IdentityOfFileRead, folder);
    for (int attempt = 0; attempt < FixedMoveAttempts; ++attempt) {
      target = prefix;
      target += fileName;
      if (!RunOptions.preview) LogMessage("Moving [%s] to [%s]\n", ShownName(fileName).c_str(), target.c_str());
      moved = MoveOf(file, fileName, target);
      // Only a taken name is worth another name.
      if (!moved.Taken()) break;
      prefix += '_';
    }
  }
  if (moved.kind == Kind::Moved) {
    FileWent(fileName, target);
    FixedFolder.lastMoved = fileName;
    FixedFolder.lastTarget = target;
    return;
  }
  if (moved.kind == Kind::Changed || moved.kind == Kind::Stranded) {
    ReportChanged(fileName, moved, target);
    return;
  }
  LogMessage("Cannot move [%s] to [%s]\n", ShownName(fileName).c_str(), target.c_str());
  LeftBecause("cannot be moved");
  MarkFailedInPart();
}
