// Images inside RAR archives, identified under the archive's own name so
// that the archive is what gets listed, counted and moved. In the rename
// modes an archive is moved only when it holds exactly one image and no
// program file; the archive is never open while it may be moved.
#include "scan/rar_scan.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "archive/libarchive_reader.h"
#include "archive/rar_reader.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/libarchive_scan.h"
#include "scan/walk.h"
#include "scan/zip_scan.h"
#include "sorting/sorting_config.h"

namespace {

struct EntryListDeleter {
  void operator()(RarEntryInfo* list) const { RarFreeList(list); }
};
using EntryList = std::unique_ptr<RarEntryInfo, EntryListDeleter>;

// Sizes outside the identification window are never extracted:
// identification refuses them by size alone.
bool InSizeWindow(uint64_t size) { return size >= MinImageSize && size <= MaxImageSize; }

bool Listing() { return RunOptions.listMode || RunOptions.scanMode; }

void IdentifyFromArchive(uint32_t size, const char* name) {
  imageFromArchive = 1;
  IdentifyImage(size, name);
  imageFromArchive = 0;
}

// The entry that took the version-error path is the one asked for, and of
// the 2.9 generation or later (libarchive decodes those).
bool IsLaterEntry(const RarFileHeader& entry, const char* entryName) {
  return entry.unpackVersion >= 29 && RarNamesEqual(entryName, entry.name.c_str());
}

}  // namespace

void ScanRarFile(const char* name) {
  ImageExtension = ".rar";
  RarEntryInfo* first = nullptr;
  if (RarListArchive(&first, name) == 0) {
    if (LibarchiveBuiltIn() && RarFiveMarker(name)) {
      ScanRarFiveFile(name);
      return;
    }
    LogMessage("%s is not a RAR file\n", name);
    return;
  }
  EntryList list(first);

  // List and scan runs take the images in archive order from one open
  // archive, so that a solid stream is decoded once. Only the fixed-folder
  // move can move the archive while its images are identified.
  RarExtraction extraction;
  RarExtraction* kept = RunOptions.fixedFolderMove ? nullptr : &extraction;
  std::unordered_set<std::string> names;

  // First pass: count the candidates; list and scan runs identify them all.
  int count = 0;
  bool program = false;
  for (const RarEntryInfo* entry = first; entry; entry = entry->next) {
    const char* entryName = entry->name.c_str();
    // Extraction by name finds the first entry of that name, which the open
    // archive may have passed already: start again from the beginning.
    bool repeated = Listing() && !names.insert(RarNameKey(entryName)).second;
    if (entry->unpackedSize == 0 || entry->fileCrc == 0) continue;
    if (!RunOptions.fixedFolderMove && ExtensionInList(".exe", entryName)) program = true;
    if (!ExtensionInList(ExtensionList.c_str(), entryName)) continue;
    if (Listing()) {
      if (repeated) RarCloseExtraction(extraction);
      ReadRarImage(entryName, entry->unpackedSize, name, kept);
    }
    ++count;
  }
  RarCloseExtraction(extraction);
  CloseLaterRarArchive();

  if (!RunOptions.fixedFolderMove && (count > 1 || program)) {
    ReportArchiveSkip(count, name, program);
    return;
  }
  if (Listing()) return;  // the fixed-folder move is a scan too: all done above

  // Second pass (rename modes): the first entry with an image extension,
  // whatever its size and CRC.
  for (const RarEntryInfo* entry = first; entry; entry = entry->next) {
    if (!ExtensionInList(ExtensionList.c_str(), entry->name.c_str())) continue;
    ReadRarImage(entry->name.c_str(), entry->unpackedSize, name);
    return;
  }
  // Quiet runs do not even form the line, so it misses the message log too.
  if (!RunOptions.quiet) LogMessage("NO %s %s found in %s\n", SystemDisplayName, "ROMS", name);
}

void ReadRarImage(const char* entryName, uint32_t size, const char* name, RarExtraction* kept) {
  if (!InSizeWindow(size)) {
    IdentifyFromArchive(size, name);
    return;
  }
  // The entry is extracted straight into ImageBuffer.
  if (!GrowImageBuffer(size)) {
    imageFromArchive = 0;
    return;
  }
  RarExtraction own;
  RarExtraction& x = kept ? *kept : own;
  RarVersionError = 0;
  // The entry found must be the one listed: its size is the buffer's.
  if (!(x.file || RarOpenExtraction(x, name)) || !RarSeekEntry(x, entryName) || x.entry.unpackedSize != size) {
    // An entry of a later generation is asked of libarchive before the
    // version error is reported.
    if (RarVersionError && IsLaterEntry(x.entry, entryName) &&
        ReadLaterRarEntry(x.place, size, name, kept != nullptr)) {
      if (!kept) RarCloseExtraction(x);
      IdentifyFromArchive(size, name);
      RarVersionError = 0;
      return;
    }
    LogMessage("Error reading %s ... skipping\n", name);
    if (RarVersionError) LogMessage("Cannot process RAR3 format for %s\n", entryName);
    imageFromArchive = 0;
    RarVersionError = 0;
    return;
  }
  unsigned char* image = ImageBuffer.data.get();
  uint32_t produced = 0;
  RarReadEntry(x, image, &produced);
  if (!kept) RarCloseExtraction(x);
  if (produced != size) {
    LogRarError("unrar: error unpacking", name);
    // The listed size is identified; the missing bytes are zeros, never
    // the previous image's.
    std::memset(image + produced, 0, size - produced);
  }
  IdentifyFromArchive(size, name);
  RarVersionError = 0;
}

void LogRarError(const char* text, const char* name) { LogArchiveError("RAR", text, name); }

void LogArchiveError(const char* kind, const char* text, const char* name) {
  FileHandle log(OpenOutputFile(std::string(FamilyWord) + "_" + kind, "a"));
  if (!log) return;
  fprintf(log.get(), "%s %s\n", text, name);
  LogMessage("%s %s\n", text, name);
}
