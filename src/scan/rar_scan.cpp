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
#include <vector>

#include "archive/libarchive_reader.h"
#include "archive/rar_reader.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_state.h"
#include "scan/held_images.h"
#include "scan/libarchive_scan.h"
#include "scan/identify.h"
#include "scan/image_rules.h"

namespace {

struct EntryListDeleter {
  void operator()(RarEntryInfo* list) const { RarFreeList(list); }
};
using EntryList = std::unique_ptr<RarEntryInfo, EntryListDeleter>;

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

void IdentifyFromArchive(uint32_t size, const char* name, const char* entryName) {
  imageFromArchive = 1;
  ImageEntryName = entryName;
  IdentifyImage(size, name);
  imageFromArchive = 0;
  ImageEntryName = "";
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
  int openError = 0;
  if (RarListArchive(&first, name, &openError) == 0) {
    if (openError != 0) {
      ReportUnopenedFile(name, openError);
      return;
    }
    if (LibarchiveBuiltIn() && RarFiveMarker(name)) {
      ScanRarFiveFile(name);
      return;
    }
    LogMessage("%s is not a RAR file\n", ShownName(name).c_str());
    NoteDamagedArchive(name, "not a RAR archive");
    return;
  }
  EntryList list(first);

  // List and scan runs take the images in archive order from one open
  // archive, so that a solid stream is decoded once. Only the fixed-folder
  // move can move the archive while its images are identified.
  RarExtraction extraction;
  RarExtraction* kept = RunOptions.fixedFolderMove ? nullptr : &extraction;
  // Extraction by name takes the first entry of a name, so an entry whose
  // name came before gets what that first entry gave: the first is held
  // when its name comes again.
  // (The fixed-folder move opens the archive for each image, as the
  // rename modes do, so each gives what its own extraction gives.)
  std::vector<std::string> repeated;
  std::unordered_set<std::string> names;
  if (IdentifiesEveryImage() && kept) {
    for (const RarEntryInfo* entry = first; entry; entry = entry->next) repeated.push_back(RarNameKey(entry->name.c_str()));
    RepeatedKeys(repeated);
  }
  ReleaseHeldImages();

  // First pass: count the candidates; list and scan runs identify them all.
  int count = 0;
  bool program = false;
  for (const RarEntryInfo* entry = first; entry; entry = entry->next) {
    const char* entryName = entry->name.c_str();
    std::string key;
    bool shared = false, firstOfName = true;
    if (!repeated.empty()) {
      key = RarNameKey(entryName);
      shared = IsRepeatedKey(repeated, key);
      firstOfName = !shared || names.insert(key).second;
    }
    if (entry->unpackedSize == 0 || entry->fileCrc == 0) continue;
    if (IsProgramName(entryName)) program = true;
    if (!IsCandidateImage(entryName, entry->unpackedSize)) continue;
    if (IdentifiesEveryImage()) {
      // With trust, an entry that extraction by name would take itself.
      if (!shared && TrustsDirectories() && RarEntryReadPlainly(*entry, LibarchiveBuiltIn()) &&
          IdentifyByDirectory(entry->fileCrc, entry->unpackedSize, name, entryName)) {
        ++count;
        continue;
      }
      if (firstOfName) {
        ReadRarImage(entryName, entry->unpackedSize, name, kept, shared ? &key : nullptr);
      } else if (const HeldImage* held = FindHeldImage(key)) {
        GiveHeldRarImage(*held, entryName, entry->unpackedSize, name);
      } else {
        // The first entry of the name was not read (or not held): it is
        // found from the start of the archive again.
        RarCloseExtraction(extraction);
        ReadRarImage(entryName, entry->unpackedSize, name, kept);
      }
    }
    ++count;
  }
  RarCloseExtraction(extraction);
  CloseLaterRarArchive();
  ReleaseHeldImages();

  // List and scan runs (the fixed-folder move too) are all done above.
  if (!ApplyOneImageRule(count, program, name, true)) return;

  // Second pass (rename modes): the first entry with an image extension
  // (or, with a DAT, of a row's size), whatever its CRC.
  for (const RarEntryInfo* entry = first; entry; entry = entry->next) {
    if (!IsCandidateImage(entry->name.c_str(), entry->unpackedSize)) continue;
    ReadRarImage(entry->name.c_str(), entry->unpackedSize, name);
    return;
  }
  ReportNoImage(name, true);
}

namespace {

// What one extraction into ImageBuffer gave.
struct RarRead {
  bool read = false;          // bytes are in ImageBuffer (the listed size, zeros after those made)
  bool versionError = false;  // the entry, or one before it in a solid stream, needs another scheme
  uint32_t produced = 0;
  uint32_t entrySize = 0;     // the size of the entry found
};

RarRead ExtractRarImage(const char* entryName, uint32_t size, const char* name, RarExtraction* kept) {
  RarRead r;
  RarExtraction own;
  RarExtraction& x = kept ? *kept : own;
  // The entry found must be the one listed: its size is the buffer's.
  RarSeek seek = x.file || RarOpenExtraction(x, name) ? RarSeekEntry(x, entryName) : RarSeek::Ended;
  bool found = seek == RarSeek::Found;
  r.entrySize = found ? Clamp32(x.entry.unpackedSize) : 0;
  if (!found || x.entry.unpackedSize != size) {
    r.versionError = seek == RarSeek::OtherScheme;
    // An entry of a later generation is asked of libarchive before the
    // version error is reported.
    if (r.versionError && IsLaterEntry(x.entry, entryName) &&
        ReadLaterRarEntry(x.place, size, name, kept != nullptr)) {
      if (!kept) RarCloseExtraction(x);
      r.read = true;
      r.produced = size;
      r.entrySize = size;
    }
    return r;
  }
  unsigned char* image = ImageBuffer.data.get();
  RarReadEntry(x, image, &r.produced);
  if (!kept) RarCloseExtraction(x);
  r.read = true;
  // The listed size is identified; the missing bytes are zeros, never the
  // previous image's.
  if (r.produced != size) std::memset(image + r.produced, 0, size - r.produced);
  return r;
}

// The reports of an extraction, and the identification of what it gave.
void FinishRarImage(const RarRead& r, const char* entryName, uint32_t size, const char* name) {
  if (!r.read) {
    ReportEntryUnread(name, entryName);
    if (r.versionError) LogMessage("Cannot process RAR3 format for %s\n", entryName);
    imageFromArchive = 0;
    return;
  }
  if (r.produced != size) LogRarError("unrar: error unpacking", name);
  IdentifyFromArchive(size, name, entryName);
}

}  // namespace

void ReadRarImage(const char* entryName, uint32_t size, const char* name, RarExtraction* kept,
                  const std::string* holdAs) {
  if (!InSizeWindow(size)) {
    IdentifyFromArchive(size, name, entryName);
    return;
  }
  // The entry is extracted straight into ImageBuffer.
  if (!GrowImageBuffer(size)) {
    imageFromArchive = 0;
    return;
  }
  RarRead r = ExtractRarImage(entryName, size, name, kept);
  ImageBufferRewritten();
  if (holdAs) {
    if (HeldImage* held = HoldImage(*holdAs, r.read ? size : 0)) {
      held->status = r.read ? 1 : 0;
      held->produced = r.produced;
      held->versionError = r.versionError;
      held->size = r.entrySize;
    }
  }
  FinishRarImage(r, entryName, size, name);
}

void GiveHeldRarImage(const HeldImage& held, const char* entryName, uint32_t size, const char* name) {
  if (!InSizeWindow(size)) {
    IdentifyFromArchive(size, name, entryName);
    return;
  }
  RarRead r;
  r.versionError = held.versionError;
  // The first entry of the name is the one extracted: an entry of another
  // size cannot be it.
  if (held.status == 1 && held.size == size) {
    if (!GrowImageBuffer(size)) {
      imageFromArchive = 0;
      return;
    }
    RestoreHeldImage(held, size);
    r.read = true;
    r.produced = held.produced;
  }
  FinishRarImage(r, entryName, size, name);
}
