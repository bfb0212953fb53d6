// Images inside 7z and RAR 5 archives, and later-generation RAR entries,
// read through libarchive. As in the other containers each image is
// identified under the archive's own name, and the archive is never open
// while the rename engine may move it.
#include "scan/libarchive_scan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/libarchive_reader.h"
#include "archive/rar_five_directory.h"
#include "archive/rar_reader.h"
#include "archive/seven_zip_directory.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_state.h"
#include "scan/held_images.h"
#include "scan/identify.h"
#include "scan/image_rules.h"

namespace {

// The one archive open through libarchive on this thread: a thread scans
// one archive at a time, so its read block is allocated once per thread.
thread_local LibarchiveReading& Reading = NewThreadObject<LibarchiveReading>();

// What differs between a container that follows the ZIP rules and one that
// follows the RAR rules.
struct ContainerRules {
  const char* extension;
  const char* notAnArchive;  // format of the line for a file that is not one
  LibarchiveFormat format;
  bool rar;
  DirectoryParser directory;  // this project's reader of the archive's directory, for trust
};
constexpr ContainerRules SevenZipRules{".7z", "%s is not a 7Z file\n", LibarchiveFormat::SevenZip, false,
                                       ParseSevenZipDirectory};
constexpr ContainerRules RarFiveRules{".rar", "%s is not a RAR file\n", LibarchiveFormat::Rar, true,
                                      ParseRarFiveDirectory};

// An image extension, or with a DAT a row's size where the archive gives one.
bool IsImageEntry(const LibarchiveEntry& entry) {
  return entry.sizeKnown ? IsCandidateImage(entry.name.c_str(), entry.size) : IsImageName(entry.name.c_str());
}

// A named file with data: what the ZIP and RAR scans tell by a CRC-32 other
// than 0. libarchive does not give the CRCs (it checks them itself while
// decoding), so the size tells.
bool HasData(const LibarchiveEntry& entry) {
  return entry.regular && !entry.name.empty() && (!entry.sizeKnown || entry.size != 0);
}

bool IsCandidate(const LibarchiveEntry& entry) { return HasData(entry) && IsImageEntry(entry); }

// With trust, the directory of the archive being read, as this project
// reads it: libarchive gives no CRC-32 of an entry. Empty when there is none.
thread_local std::vector<ListedFile>& Directory = NewThreadObject<std::vector<ListedFile>>();

// Names as archivers write them: either separator between folders.
bool SameName(const std::string& a, const std::string& b) {
  auto folded = [](char c) { return c == '\\' ? '/' : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return folded(x) == folded(y);
         });
}

// With trust: the entry Reading stands at, identified by the file at its
// place in the directory when that file has its name and size, a CRC-32 and
// data that libarchive decodes.
bool IdentifiedByDirectory(const char* name) {
  const LibarchiveEntry& entry = Reading.entry;
  if (Reading.index >= Directory.size() || !entry.sizeKnown) return false;
  const ListedFile& file = Directory[Reading.index];
  return file.hasCrc && file.readable && file.size == entry.size && SameName(file.name, entry.name) &&
         IdentifyByDirectory(file.crc, file.size, name, entry.name.c_str());
}

void IdentifyFromArchive(uint64_t size, const char* name, const char* entryName) {
  imageFromArchive = 1;
  ImageEntryName = entryName;
  IdentifyImage(size, name);
  imageFromArchive = 0;
  ImageEntryName = "";
}

// The name of the entry being read, kept past the archive's closing.
thread_local std::string& ReadEntryName = NewThreadObject<std::string>();

// What reading one entry into ImageBuffer gave.
enum class ReadKind {
  OutsideWindow,  // a listed size no image has: identified by size alone
  NoBuffer,       // ImageBuffer could not hold it
  TooLarge,       // of unknown size, and more than an image can be
  Failed,         // could not be read: "Error reading"
  Read,           // `size` bytes in ImageBuffer (zeros after `produced` when short)
};
struct EntryRead {
  ReadKind kind = ReadKind::Failed;
  uint64_t size = 0;
  bool shortRead = false;  // RAR rules: fewer bytes than listed, logged
};

// Reads the entry Reading stands at into ImageBuffer; with closeFirst the
// archive is closed after the read.
EntryRead ExtractImage(const ContainerRules& rules, bool closeFirst) {
  EntryRead r;
  bool known = Reading.entry.sizeKnown;
  uint64_t listed = Reading.entry.size;
  if (known && !InSizeWindow(listed)) {
    if (closeFirst) LibarchiveClose(Reading);
    r.kind = ReadKind::OutsideWindow;
    r.size = listed;
    return r;
  }
  // An entry of unknown size gets the whole window and no more.
  uint32_t room = known ? static_cast<uint32_t>(listed) : MaxImageSize;
  if (!GrowImageBuffer(room)) {
    r.kind = ReadKind::NoBuffer;
    return r;
  }
  unsigned char* image = ImageBuffer.data.get();
  uint32_t produced = 0;
  LibarchiveResult result = LibarchiveReadEntry(Reading, image, room, &produced);
  if (closeFirst) LibarchiveClose(Reading);

  if (result == LibarchiveResult::TooLarge) {
    if (!known) {
      r.kind = ReadKind::TooLarge;
      return r;
    }
    result = LibarchiveResult::Damaged;  // more data than listed
  }
  r.size = known ? listed : produced;
  if (result == LibarchiveResult::Damaged) {
    if (!rules.rar || produced == 0) {
      r.kind = ReadKind::Failed;
      return r;
    }
    // As for a RAR 2.0 entry that decodes short: the listed size is
    // identified with zeros after the bytes made.
    r.shortRead = true;
    std::memset(image + produced, 0, static_cast<size_t>(r.size - produced));
  }
  r.kind = ReadKind::Read;
  return r;
}

// The reports of a read, and the identification of what it gave.
void FinishImage(const ContainerRules& rules, const EntryRead& r, const char* name, const char* entryName) {
  switch (r.kind) {
    case ReadKind::OutsideWindow:
      IdentifyFromArchive(r.size, name, entryName);
      return;
    case ReadKind::NoBuffer:
      imageFromArchive = 0;
      return;
    case ReadKind::TooLarge:
      IdentifyFromArchive(uint64_t{MaxImageSize} + 1, name, entryName);  // too large for an image
      return;
    case ReadKind::Failed:
      ReportEntryUnread(name, entryName);
      if (!rules.rar) LogArchiveError("7Z", "7z: error unpacking", name);
      imageFromArchive = 0;
      return;
    case ReadKind::Read:
      if (r.shortRead) LogRarError("unrar: error unpacking", name);
      IdentifyFromArchive(r.size, name, entryName);
      return;
  }
}

// Reads the entry Reading stands at into ImageBuffer and identifies it;
// with closeFirst the archive is closed before identification.
void ReadImage(const ContainerRules& rules, const char* name, bool closeFirst) {
  ReadEntryName = Reading.entry.name;
  EntryRead r = ExtractImage(rules, closeFirst);
  FinishImage(rules, r, name, ReadEntryName.c_str());
}

// The fixed-folder move may move the archive at any image, so every image
// is read in the first pass, held, and identified once the archive is
// closed. Images past the limit of held bytes are read afterwards with the
// archive opened for each, as long as it is still there.
thread_local std::vector<size_t>& HeldPlaces = NewThreadObject<std::vector<size_t>>();
thread_local std::vector<size_t>& LaterPlaces = NewThreadObject<std::vector<size_t>>();

std::string PlaceKey(size_t place) { return std::string(reinterpret_cast<const char*>(&place), sizeof place); }

void HoldCandidate(const ContainerRules& rules) {
  size_t place = Reading.index;
  if (!LaterPlaces.empty()) {
    LaterPlaces.push_back(place);
    return;
  }
  EntryRead r = ExtractImage(rules, false);
  HeldImage* held = HoldImage(PlaceKey(place), r.kind == ReadKind::Read ? static_cast<size_t>(r.size) : 0);
  if (!held) {
    LaterPlaces.push_back(place);
    return;
  }
  held->status = static_cast<int>(r.kind);
  held->size = static_cast<uint32_t>(r.size > UINT32_MAX ? UINT32_MAX : r.size);
  held->shortRead = r.shortRead;
  held->wideSize = r.size;
  held->entryName = Reading.entry.name;
  HeldPlaces.push_back(place);
}

// One candidate, with the archive opened for it alone.
void ReadImageAt(const ContainerRules& rules, const char* name, size_t place) {
  if (LibarchiveOpen(Reading, name, rules.format)) {
    while (LibarchiveNextEntry(Reading)) {
      if (Reading.index < place) continue;
      if (Reading.index == place) {
        ReadImage(rules, name, true);
        return;
      }
      break;
    }
    LibarchiveClose(Reading);
  }
  ReportEntryUnread(name, "");
}

void IdentifyHeldCandidates(const ContainerRules& rules, const char* name) {
  for (size_t place : HeldPlaces) {
    const HeldImage* held = FindHeldImage(PlaceKey(place));
    if (!held) continue;
    EntryRead r;
    r.kind = static_cast<ReadKind>(held->status);
    r.size = held->wideSize;
    r.shortRead = held->shortRead;
    if (r.kind == ReadKind::Read) {
      if (!GrowImageBuffer(static_cast<uint32_t>(r.size))) {
        imageFromArchive = 0;
        continue;
      }
      RestoreHeldImage(*held, static_cast<size_t>(r.size));
    }
    FinishImage(rules, r, name, held->entryName.c_str());
  }
  for (size_t place : LaterPlaces) ReadImageAt(rules, name, place);
  HeldPlaces.clear();
  LaterPlaces.clear();
  ReleaseHeldImages();
}

// Why an archive did not open: the system's reason, a 7z file cut short
// or damaged (its start header tells), or no archive of the kind at all.
void ReportUnopened(const ContainerRules& rules, const char* name) {
  if (Reading.openError != 0) {
    ReportUnopenedFile(name, Reading.openError);
    return;
  }
  uint64_t actual = 0;
  bool damaged = false;
  uint64_t claimed = rules.rar ? 0 : SevenZipClaimedLength(name, actual, damaged);
  std::string shown = ShownName(name);
  if (damaged || (claimed != 0 && claimed <= actual)) {
    LogMessage("%s is a damaged 7Z file\n", shown.c_str());
    NoteDamagedArchive(name, "a damaged 7z archive");
  } else if (claimed != 0) {
    LogMessage("%s is a 7Z file cut short (%llu of %llu bytes)\n", shown.c_str(),
               static_cast<unsigned long long>(actual), static_cast<unsigned long long>(claimed));
    NoteDamagedArchive(name, "a 7z archive cut short");
  } else {
    LogMessage(rules.notAnArchive, shown.c_str());
    NoteDamagedArchive(name, rules.rar ? "not a RAR archive" : "not a 7z archive");
  }
}

void ScanThroughLibarchive(const char* name, const ContainerRules& rules) {
  ImageExtension = rules.extension;
  if (!LibarchiveOpen(Reading, name, rules.format)) {
    ReportUnopened(rules, name);
    return;
  }

  Directory.clear();
  if (TrustsDirectories()) ReadListedFiles(name, rules.directory, Directory);

  // First pass: count the candidates. List and scan runs read each image
  // as the walk reaches it, so a solid archive is decoded once. The
  // fixed-folder move is a scan too and, as with ZIP archives, reads every
  // image in this pass; they are identified (and the archive moved) once
  // it is closed.
  ReleaseHeldImages();
  HeldPlaces.clear();
  LaterPlaces.clear();
  int count = 0;
  size_t entries = 0;
  bool program = false;
  while (LibarchiveNextEntry(Reading)) {
    ++entries;
    const LibarchiveEntry& entry = Reading.entry;
    if (!HasData(entry)) continue;
    if (IsProgramName(entry.name.c_str())) program = true;
    if (!IsImageEntry(entry)) continue;
    if (RunOptions.fixedFolderMove) {
      HoldCandidate(rules);
    } else if (IdentifiesEveryImage() && !IdentifiedByDirectory(name)) {
      ReadImage(rules, name, false);
    }
    ++count;
  }
  LibarchiveClose(Reading);
  if (rules.rar && entries == 0) {
    LogMessage(rules.notAnArchive, ShownName(name).c_str());  // as for a RAR archive that lists no file
    NoteDamagedArchive(name, "not a RAR archive");
    return;
  }
  if (RunOptions.fixedFolderMove) IdentifyHeldCandidates(rules, name);

  // List and scan runs (the fixed-folder move too) are all done above.
  if (!ApplyOneImageRule(count, program, name, rules.rar)) return;
  // Second pass (rename modes). As in the ZIP scan, the image read is the
  // one that was counted (with none counted the rule has said so already).
  // The RAR rules take the first entry with an image extension, whatever
  // its size.
  if (LibarchiveOpen(Reading, name, rules.format)) {
    while (LibarchiveNextEntry(Reading)) {
      if (rules.rar ? !IsImageEntry(Reading.entry) : !IsCandidate(Reading.entry)) continue;
      ReadImage(rules, name, true);
      return;
    }
    LibarchiveClose(Reading);
  }
  ReportNoImage(name, rules.rar);
}

// Walks on to the entry at `place`; false when the walk ends first or has
// passed it.
bool Reach(size_t place) {
  for (;;) {
    if (Reading.atEntry && Reading.index >= place) return Reading.index == place;
    if (!LibarchiveNextEntry(Reading)) return false;
  }
}

}  // namespace

void ScanSevenZipFile(const char* name) { ScanThroughLibarchive(name, SevenZipRules); }

void ScanRarFiveFile(const char* name) { ScanThroughLibarchive(name, RarFiveRules); }

bool ReadLaterRarEntry(size_t place, uint32_t size, const char* name, bool keepOpen) {
  // A kept archive goes on from where it stands, since the entries are
  // asked for in archive order; one already passed is reached from the
  // start again.
  bool kept = Reading.handle && Reading.path == name;
  bool passed = Reading.index > place || (Reading.index == place && !Reading.atEntry && !Reading.firstWaiting);
  if (kept && passed) kept = false;
  if (!kept && !LibarchiveOpen(Reading, name, LibarchiveFormat::Rar)) return false;
  bool found = Reach(place);
  bool whole = false;
  if (found && Reading.entry.regular && Reading.entry.sizeKnown && Reading.entry.size == size) {
    uint32_t produced = 0;
    whole = LibarchiveReadEntry(Reading, ImageBuffer.data.get(), size, &produced) == LibarchiveResult::Whole;
  }
  if (!keepOpen || !found) LibarchiveClose(Reading);
  return whole;
}

void CloseLaterRarArchive() { LibarchiveClose(Reading); }
