// Images inside ZIP and gzip files. Each image is identified under the
// container's own name, so that the container is what gets listed, counted
// and moved. In the rename modes a ZIP archive is moved only when it holds
// exactly one image and no program file.
#include "scan/zip_scan.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/inflate.h"
#include "archive/zip_reader.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_state.h"
#include "scan/crc.h"
#include "scan/held_images.h"
#include "scan/identify.h"
#include "scan/image_rules.h"

namespace {

using GzHandle = std::unique_ptr<gzFile_s, int (*)(gzFile)>;

const char* const FilesystemVerdict = "Your filesystem seems to be corrupt, please check it";
const char* const CorruptVerdict = "The zipfile seems to be corrupt, please check it";
const char* const UnsupportedVerdict = "The format of this zipfile is not supported, please recompress it";

// How a fault is said: the step for the error log, the verdict for the
// console. No step: the fault is not said.
struct FaultWords {
  const char* step = nullptr;
  const char* verdict = nullptr;
};

FaultWords WordsOf(ZipFault fault) {
  switch (fault) {
    case ZipFault::None:
    case ZipFault::Shortage:
      return {};
    case ZipFault::Opening:
      return {"Opening for reading", FilesystemVerdict};
    case ZipFault::FileSize:
      return {"Get file size", FilesystemVerdict};
    case ZipFault::EmptyFile:
      return {"Empty file", CorruptVerdict};
    case ZipFault::EndRecord:
      return {"Reading ECD", CorruptVerdict};
    case ZipFault::SeekingDirectory:
      return {"Seeking to central directory", CorruptVerdict};
    case ZipFault::ReadingDirectory:
      return {"Reading central directory", CorruptVerdict};
    case ZipFault::NameLength:
      return {"Invalid filename length in directory", CorruptVerdict};
    case ZipFault::NameMemory:
      return {"Out of Memory in filename length", CorruptVerdict};
    case ZipFault::SeekingHeader:
      return {"Seeking to header", CorruptVerdict};
    case ZipFault::ReadingHeader:
      return {"Reading header", CorruptVerdict};
    case ZipFault::SeekingData:
      return {"Seeking to compressed data", CorruptVerdict};
    case ZipFault::StoredSize:
      return {"Wrong uncompressed size in store compression", CorruptVerdict};
    case ZipFault::ReadingData:
      return {"Reading compressed data", CorruptVerdict};
    case ZipFault::Inflating:
      return {"Inflating compressed data", CorruptVerdict};
    case ZipFault::SpansDisks:
      return {"Cannot span disks", UnsupportedVerdict};
    case ZipFault::Method:
      return {"Compression method unsupported", UnsupportedVerdict};
    case ZipFault::Version:
      return {"Version too new", UnsupportedVerdict};
    case ZipFault::System:
      return {"OS not supported", UnsupportedVerdict};
  }
  return {};
}

// An entry with a name and a CRC-32: directories and empty files have none.
bool NamedWithData(const ZipEntry& entry) { return entry.nameLength != 0 && entry.crc32 != 0; }

bool IsCandidate(const ZipEntry& entry) {
  return NamedWithData(entry) && IsCandidateImage(entry.name.c_str(), entry.uncompressedSize);
}

void CloseArchive(ZipArchive** archive) {
  ZipClose(*archive);
  *archive = nullptr;
}

void IdentifyFromArchive(uint64_t size, const char* name, const char* entryName) {
  imageFromArchive = 1;
  ImageEntryName = entryName;
  IdentifyImage(size, name);
  imageFromArchive = 0;
  ImageEntryName = "";
}

// A gzip file holds one image: the report names it as gunzip would.
std::string GzEntryName(const char* name) {
  std::string entry = name;
  if (entry.size() > 3) entry.resize(entry.size() - 3);
  return entry;
}

// The name of the entry being read, kept past the archive's closing.
thread_local std::string& ReadEntryName = NewThreadObject<std::string>();

// What a read of an entry depends on: its local header and the directory's
// fields that ZipReadEntry uses. Central entries with the same key read the
// same bytes, or fail the same way.
std::string LocalEntryKey(const ZipEntry& e) {
  uint32_t fields[7] = {e.localHeaderOffset, e.compressedSize, e.uncompressedSize, e.method, e.diskNumber,
                        e.versionNeeded, e.systemNeeded};
  return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

// The local entries that more than one candidate of the archive names
// (list and scan runs only); each is read once.
thread_local std::vector<std::string>& SharedLocalEntries = NewThreadObject<std::vector<std::string>>();

void FindSharedLocalEntries(ZipArchive* archive) {
  SharedLocalEntries.clear();
  uint64_t cursor = 0;
  while (const ZipEntry* entry = ZipPeekEntry(archive, cursor))
    if (IsCandidate(*entry) && InSizeWindow(entry->uncompressedSize))
      SharedLocalEntries.push_back(LocalEntryKey(*entry));
  RepeatedKeys(SharedLocalEntries);
}

// With trust: an entry that would be read as it stands (not encrypted, of
// a method and form read), identified by its directory.
bool IdentifiedByDirectory(const ZipEntry& entry, const ZipArchive* archive, const char* name) {
  return TrustsDirectories() && ZipEntryReadPlainly(&entry, archive) &&
         IdentifyByDirectory(entry.crc32, entry.uncompressedSize, name, entry.name.c_str());
}

// The second pass of the rename modes: the archive's one image, read and
// identified with the archive already closed so that it can be moved.
void RenameSingleImage(const char* name) {
  ZipFault fault;
  ZipArchive* archive = ZipOpen(name, fault, {true, false});
  if (archive) {
    while (const ZipEntry* entry = ZipNextEntry(archive, fault)) {
      // The same test as the count of the first pass, so the image read is
      // the one that was counted.
      if (!IsCandidate(*entry)) continue;
      ReadZipImage(entry, name, &archive, true);
      if (archive) ZipClose(archive);  // the read failed
      return;
    }
    ZipClose(archive);
  }
  ReportZipFault(name, fault);
  ReportNoImage(name, false);
}

uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Bytes of the gzip file that ScanGzFile read whole into the work buffer
// for ReadGzImage; 0 when it did not (the file is larger than the buffer).
thread_local size_t GzHeld = 0;

// The whole file in one read, when the fast inflater can use it.
void HoldGzFile(FILE* file) {
  GzHeld = 0;
  if (!FastInflateBuiltIn() || !SwapBuffer.data || fseek(file, 0, SEEK_END) != 0) return;
  long size = ftell(file);
  if (size >= 0 && static_cast<unsigned long>(size) <= SwapBuffer.size && fseek(file, 0, SEEK_SET) == 0 &&
      fread(SwapBuffer.data.get(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size))
    GzHeld = static_cast<size_t>(size);
  rewind(file);
}

// The fast path of a held gzip file: the header skipped here, the deflate
// stream inflated in one call. Taken only when the stream gives exactly
// `length` bytes and they have the CRC-32 of the member's trailer, which
// ends the file (zlib refuses some damaged streams that the faster inflater
// decodes, always into other data). Header CRCs and unknown flags are left
// to zlib.
bool InflateHeldGz(uint32_t length) {
  const unsigned char* p = SwapBuffer.data.get();
  size_t n = GzHeld;
  constexpr unsigned char Extra = 4, Name = 8, Comment = 16, HeaderCrcOrReserved = 0xE2;
  if (n < 18 || p[2] != 8 || (p[3] & HeaderCrcOrReserved) != 0) return false;
  size_t at = 10;
  if (p[3] & Extra) at += 2 + (static_cast<size_t>(p[at]) | static_cast<size_t>(p[at + 1]) << 8);
  for (unsigned char text : {Name, Comment}) {
    if (!(p[3] & text)) continue;
    while (at < n && p[at] != 0) ++at;
    ++at;
  }
  size_t used = 0;
  unsigned char* image = ImageBuffer.data.get();
  // The member's trailer must end the file: anything after it is left to
  // zlib, which reads a following member or stops.
  if (at >= n || !InflateWhole(p + at, n - at, image, length, used) || n - at - used != 8) return false;
  uint32_t crc = Crc32(0, image, length);
  if (crc != ReadLe32(p + at + used)) return false;
  imageCrcKnown = 1;
  ImageCrc = crc;
  ImageCrcLength = length;
  return true;
}

}  // namespace

void ScanZipFile(const char* name) {
  ImageExtension = ".zip";
  // The walk hands on only names it listed as files. A rename run reads
  // no entry in this pass, only counts them.
  ZipFault fault;
  ZipArchive* archive = ZipOpen(name, fault, {true, !IdentifiesEveryImage()});
  if (!archive) {
    ReportZipFault(name, fault);
    LogMessage("%s is not a ZIP file\n", ShownName(name).c_str());
    NoteDamagedArchive(name, "not a ZIP archive");
    return;
  }

  // First pass: count the candidates; list and scan runs identify them all.
  ReleaseHeldImages();
  SharedLocalEntries.clear();
  if (IdentifiesEveryImage()) FindSharedLocalEntries(archive);
  int count = 0;
  bool program = false;
  while (const ZipEntry* entry = ZipNextEntry(archive, fault)) {
    if (!NamedWithData(*entry)) continue;
    if (IsProgramName(entry->name.c_str())) program = true;
    if (!IsCandidate(*entry)) continue;
    if (IdentifiesEveryImage() && !IdentifiedByDirectory(*entry, archive, name))
      ReadZipImage(entry, name, &archive, false);
    ++count;
  }
  ReportZipFault(name, fault);
  ZipClose(archive);
  ReleaseHeldImages();

  // List and scan runs (the fixed-folder move too) are all done above. The
  // second pass takes the first entry the count would have taken; with none
  // counted it could find none.
  if (!ApplyOneImageRule(count, program, name, false)) return;
  RenameSingleImage(name);
}

void ReadZipImage(const ZipEntry* entry, const char* name, ZipArchive** archive, bool closeFirst) {
  uint32_t size = entry->uncompressedSize;
  ReadEntryName = entry->name;
  if (!InSizeWindow(size)) {
    if (closeFirst) CloseArchive(archive);
    IdentifyFromArchive(size, name, ReadEntryName.c_str());
    return;
  }
  if (!GrowImageBuffer(size)) {
    imageFromArchive = 0;
    return;
  }
  imageFromArchive = 1;
  // A local entry that several central entries name is read once; each of
  // them gets what that read gave, its report included.
  std::string key;
  const HeldImage* held = nullptr;
  if (!closeFirst && !SharedLocalEntries.empty()) {
    key = LocalEntryKey(*entry);
    if (!IsRepeatedKey(SharedLocalEntries, key)) key.clear();
    if (!key.empty()) held = FindHeldImage(key);
  }
  ZipFault fault;
  if (held) {
    fault = held->zipFault;
    if (fault == ZipFault::None) {
      RestoreHeldImage(*held, size);
      if (held->crcKnown) {  // checked by the one read, as it was then
        imageCrcKnown = 1;
        ImageCrc = held->crc;
        ImageCrcLength = size;
      }
    }
  } else {
    fault = ZipReadEntry(entry, *archive, ImageBuffer.data.get());
    ImageBufferRewritten();
    if (!key.empty()) {
      if (HeldImage* h = HoldImage(key, fault == ZipFault::None ? size : 0)) {
        h->zipFault = fault;
        h->crcKnown = fault == ZipFault::None && imageCrcKnown && ImageCrcLength == size;
        h->crc = ImageCrc;
      }
    }
  }
  ReportZipFault(name, fault);
  if (fault != ZipFault::None) {
    ReportEntryUnread(name, ReadEntryName.c_str());
    imageFromArchive = 0;
    return;
  }
  if (closeFirst) CloseArchive(archive);  // entry is not used after this
  IdentifyFromArchive(size, name, ReadEntryName.c_str());
}

void ScanGzFile(const char* name) {
  ImageExtension = ".gz";
  FileHandle file(platform::OpenFile(name, "rb"));
  if (!file) {
    ReportUnopenedFile(name, platform::LastError());
    return;
  }
  HoldGzFile(file.get());
  bool gzip;
  uint32_t length = 0;  // a trailer that cannot be read gives no size
  if (GzHeld > 0) {
    const unsigned char* held = SwapBuffer.data.get();
    gzip = GzHeld >= 2 && held[0] == 0x1F && held[1] == 0x8B;
    if (gzip && GzHeld >= 4) length = ReadLe32(held + GzHeld - 4);
  } else {
    unsigned char magic[2];
    gzip = fread(magic, 1, sizeof magic, file.get()) == sizeof magic && magic[0] == 0x1F && magic[1] == 0x8B;
    if (gzip) {
      unsigned char trailer[4];
      if (fseek(file.get(), -4, SEEK_END) == 0 && fread(trailer, 1, sizeof trailer, file.get()) == sizeof trailer)
        length = ReadLe32(trailer);
    }
  }
  file.reset();

  if (!gzip) {
    LogMessage("%s is not a GZ file\n", ShownName(name).c_str());
    NoteDamagedArchive(name, "not a gzip file");
  } else if (length <= MaxGzLength) {
    ReadGzImage(name, length);
  } else {
    // More than a gzip file's image may hold (or the end of a file cut
    // short): refused by its size, as the trailer gives it, unread.
    IdentifyFromArchive(uint64_t{MaxImageSize} + 1, name, GzEntryName(name).c_str());
  }
  GzHeld = 0;
}

void ReadGzImage(const char* name, uint32_t length) {
  imageCrcKnown = 0;  // set again only by the one-call inflate
  ReadEntryName = GzEntryName(name);
  const char* entryName = ReadEntryName.c_str();
  if (!InSizeWindow(length)) {
    IdentifyFromArchive(length, name, entryName);
    return;
  }
  if (GzHeld > 0) {
    if (!GrowImageBuffer(length)) return;
    if (InflateHeldGz(length)) {
      IdentifyFromArchive(length, name, entryName);
      return;
    }
  }
  GzHandle gz(platform::OpenGzFile(name), gzclose);
  if (!gz) {
    ReportEntryUnread(name, entryName);
    return;
  }
  if (!GrowImageBuffer(length)) return;
  unsigned char* image = ImageBuffer.data.get();
  // An image is taken only when the stream ends exactly where the trailer
  // says and zlib found its CRC-32 and length right: the byte after the
  // image must be the end, which makes zlib check the trailer. A trailer
  // that claims less than the stream holds, or more, is a damaged file,
  // never a cut-off image (nor one padded out with zeros).
  int got = gzread(gz.get(), image, length);
  unsigned char after;
  bool whole = got >= 0 && static_cast<uint32_t>(got) == length && gzread(gz.get(), &after, 1) == 0;
  int status = Z_OK;
  gzerror(gz.get(), &status);
  if (status == Z_MEM_ERROR) platform::NoteShortage();
  gz.reset();
  if (!whole || status != Z_OK) {
    imageFromArchive = 0;
    ReportEntryUnread(name, entryName);
    return;
  }
  IdentifyFromArchive(length, name, entryName);
}

void ReportZipFault(const char* name, ZipFault fault) {
  FaultWords words = WordsOf(fault);
  if (!words.step) return;
  const std::string shown = ShownName(name);
  if (!RunOptions.quiet) LogMessage("Error in zipfile %s\n%s\n", shown.c_str(), words.verdict);
  AppendOutputLine(std::string(FamilyWord) + "_ZIP", "Error in zipfile " + shown + ": " + words.step + "\n");
}
