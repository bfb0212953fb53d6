// RAR archive reader. An archive is a marker, an archive header and a chain
// of blocks, each giving its own header size and, with flag 0x8000, the size
// of a data area after the header. The walk follows that chain to each file
// header; positions are 64-bit, so no claimed size can make it wrap.
//
// Extraction walks the chain to the wanted entry. In a solid archive every
// compressed entry on the way is decoded with its output discarded, since
// the stream carries from entry to entry; a RarExtraction keeps the archive
// and the decoder open between extractions, so that entries taken in
// archive order are each decoded once.
#include "archive/rar_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "scan/walk.h"

namespace {

constexpr unsigned char StandardMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char UniqueMarker[7] = {0x55, 0x6E, 0x69, 0x71, 0x75, 0x45, 0x21};
constexpr size_t MarkerSize = 7;
constexpr size_t ArchiveHeaderSize = 13;
constexpr size_t FixedHeaderSize = 32;
constexpr size_t MinBlockSize = 7;
constexpr size_t NameCompareLimit = 511;

constexpr uint8_t FileBlock = 0x74;
constexpr uint8_t EndBlock = 0x7B;

constexpr uint16_t LongBlock = 0x8000;        // a data area follows the header
constexpr uint16_t HighSizes = 0x0100;        // file header: high halves of the sizes before the name
constexpr uint16_t SolidContinuation = 0x0010;
constexpr uint16_t SplitOrEncrypted = 0x0007;  // continued from or in another volume, or encrypted
constexpr uint16_t DirectoryBits = 0x00E0;
constexpr uint16_t SolidArchive = 0x0008;     // archive header flag

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

bool SeekTo(FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return platform::SeekFile(file, static_cast<int64_t>(offset), SEEK_SET);
}

bool ReadExactly(FILE* file, unsigned char* into, size_t n) { return fread(into, 1, n, file) == n; }

bool IsDirectory(const RarFileHeader& h) { return (h.flags & DirectoryBits) == DirectoryBits; }

// Only the 2.0 scheme is decoded; 1.x compressed data (versions below 20)
// would come out as garbage, and later versions are another scheme.
bool SchemeSupported(uint8_t unpackVersion, uint8_t method) {
  if (unpackVersion < 13 || unpackVersion > 20) return false;
  return method == RarMethodStored || unpackVersion == 20;
}

// A directory, or an entry without packed data, never reaches the decoder:
// it has nothing to decode and must not reset a solid stream.
bool ForDecoder(const RarFileHeader& h) {
  return h.method != RarMethodStored && !IsDirectory(h) && h.packedSize != 0;
}

char NameChar(char c) {
  if (c == '\\' || c == '/') return '_';
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

// Decodes the entry at x.entry's data; out == nullptr discards.
void Decode(RarExtraction& x, const RarFileHeader& h, unsigned char* out, uint32_t* produced) {
  bool continues = (h.flags & SolidContinuation) != 0;
  // Outside a solid archive each entry is decoded as if alone: one that
  // claims to continue finds a fresh decoder, not the last entry's.
  if (!x.solid && continues && x.stateUsed) {
    x.state.reset(RarUnpackCreate());
    x.stateUsed = false;
  }
  if (!x.state || !SeekTo(x.file.get(), h.data)) return;
  RarUnpack(*x.state, x.file.get(), Clamp32(h.packedSize), Clamp32(h.unpackedSize), continues, out,
            out ? produced : nullptr);
  x.stateUsed = true;
}

// An entry the walk goes past: in a solid archive its stream is decoded.
void PassEntry(RarExtraction& x, const RarFileHeader& h) {
  if (x.solid && ForDecoder(h)) Decode(x, h, nullptr, nullptr);
}

}  // namespace

bool RarCheckMarker(FILE* file, RarArchiveHeader& header, uint64_t& firstBlock) {
  unsigned char marker[MarkerSize];
  if (!ReadExactly(file, marker, MarkerSize)) return false;
  if (std::memcmp(marker, StandardMarker, MarkerSize) != 0 && std::memcmp(marker, UniqueMarker, MarkerSize) != 0)
    return false;
  unsigned char b[ArchiveHeaderSize];
  if (!ReadExactly(file, b, ArchiveHeaderSize)) return false;
  header.headerCrc = Le16(b);
  header.type = b[2];
  header.flags = Le16(b + 3);
  header.headerSize = Le16(b + 5);
  firstBlock = MarkerSize + header.headerSize;
  return true;
}

bool RarFiveMarker(const char* path) {
  static const unsigned char FifthMarker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  FileHandle file(platform::OpenFile(path, "rb"));
  unsigned char marker[sizeof FifthMarker];
  return file && ReadExactly(file.get(), marker, sizeof marker) && std::memcmp(marker, FifthMarker, sizeof marker) == 0;
}

bool RarFindFileHeader(FILE* file, uint64_t from, RarFileHeader& h) {
  for (uint64_t at = from;;) {
    unsigned char b[FixedHeaderSize];
    if (!SeekTo(file, at) || !ReadExactly(file, b, FixedHeaderSize)) return false;
    h.offset = at;
    h.headerCrc = Le16(b);
    h.type = b[2];
    h.flags = Le16(b + 3);
    h.headerSize = Le16(b + 5);
    if (h.headerSize < MinBlockSize) return false;
    h.packedSize = Le32(b + 7);
    h.unpackedSize = Le32(b + 11);
    h.hostOs = b[15];
    h.fileCrc = Le32(b + 16);
    h.fileTime = Le32(b + 20);
    h.unpackVersion = b[24];
    h.method = b[25];
    h.nameLength = Le16(b + 26);
    h.attributes = Le32(b + 28);
    bool file64 = h.type == FileBlock && (h.flags & HighSizes);
    if (file64) {
      unsigned char high[8];
      if (!ReadExactly(file, high, sizeof high)) return false;
      h.packedSize |= uint64_t{Le32(high)} << 32;
      h.unpackedSize |= uint64_t{Le32(high + 4)} << 32;
    }
    // Every block moves the walk on by at least its 7-byte base; a size
    // that would carry past 64 bits ends it.
    uint64_t next = at + h.headerSize;
    if (h.flags & LongBlock) {
      if (h.packedSize > UINT64_MAX - next) return false;
      next += h.packedSize;
    }
    h.data = at + h.headerSize;
    h.next = next;
    if (h.type == FileBlock) {
      size_t keep = std::min<size_t>(h.nameLength, RarMaxNameLength);
      h.name.resize(keep);
      h.name.resize(fread(h.name.data(), 1, keep, file));
      return true;
    }
    if (h.type == EndBlock) return false;
    at = next;  // comments, sub-blocks and the like
  }
}

bool RarNamesEqual(const char* a, const char* b) {
  for (size_t i = 0; i < NameCompareLimit; ++i) {
    char x = NameChar(a[i]);
    if (x != NameChar(b[i])) return false;
    if (x == '\0') return true;
  }
  return true;
}

std::string RarNameKey(const char* name) {
  std::string key;
  for (size_t i = 0; i < NameCompareLimit && name[i] != '\0'; ++i) key += NameChar(name[i]);
  return key;
}

bool RarEntryReadPlainly(const RarEntryInfo& entry, bool later) {
  if (entry.flags & SplitOrEncrypted) return false;
  if (SchemeSupported(entry.unpackVersion, entry.method)) return true;
  return later && entry.unpackVersion >= 29 && (entry.flags & SolidContinuation) == 0;
}

int RarListArchive(RarEntryInfo** list, const char* path, int* openError) {
  *list = nullptr;
  if (openError) *openError = 0;
  FileHandle file(platform::OpenFile(path, "rb"));
  if (!file) {
    if (openError) *openError = platform::LastError();
    return 0;
  }
  RarArchiveHeader archive;
  uint64_t at = 0;
  if (!RarCheckMarker(file.get(), archive, at)) return 0;
  int count = 0;
  RarEntryInfo** tail = list;
  RarFileHeader h;
  try {
    while (RarFindFileHeader(file.get(), at, h)) {
      auto entry = std::make_unique<RarEntryInfo>();
      entry->name = h.name;
      entry->nameLength = static_cast<uint16_t>(h.name.size());
      // Sizes past 32 bits are listed as the largest 32-bit size, which no
      // image has.
      entry->packedSize = Clamp32(h.packedSize);
      entry->unpackedSize = Clamp32(h.unpackedSize);
      entry->hostOs = h.hostOs;
      entry->fileCrc = h.fileCrc;
      entry->fileTime = h.fileTime;
      entry->unpackVersion = h.unpackVersion;
      entry->method = h.method;
      entry->attributes = h.attributes;
      entry->flags = h.flags;
      *tail = entry.release();
      tail = &(*tail)->next;
      ++count;
      at = h.next;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: the entries listed so far stand.
    platform::NoteShortage();
  }
  return count;
}

void RarFreeList(RarEntryInfo* list) {
  while (list) {
    RarEntryInfo* next = list->next;
    delete list;
    list = next;
  }
}

bool RarOpenExtraction(RarExtraction& x, const char* path) {
  RarCloseExtraction(x);
  x.file.reset(platform::OpenFile(path, "rb"));
  if (!x.file) return false;
  RarArchiveHeader archive;
  if (!RarCheckMarker(x.file.get(), archive, x.firstBlock)) {
    RarCloseExtraction(x);
    return false;
  }
  x.state.reset(RarUnpackCreate());
  if (!x.state) {
    RarCloseExtraction(x);
    return false;
  }
  x.solid = (archive.flags & SolidArchive) != 0;
  x.next = x.firstBlock;
  return true;
}

void RarCloseExtraction(RarExtraction& x) {
  x.file.reset();
  x.state.reset();
  x.solid = x.stateUsed = x.stuck = x.pending = false;
  x.firstBlock = x.next = 0;
  x.place = x.walked = 0;
}

RarSeek RarSeekEntry(RarExtraction& x, const char* entryName) {
  if (!x.file) return RarSeek::Ended;
  if (x.pending) {
    x.pending = false;
    PassEntry(x, x.entry);
  }
  for (;;) {
    if (x.stuck) return RarSeek::OtherScheme;
    RarFileHeader& h = x.entry;
    if (!RarFindFileHeader(x.file.get(), x.next, h)) return RarSeek::Ended;
    x.next = h.next;
    x.place = x.walked++;
    bool wanted = RarNamesEqual(entryName, h.name.c_str());
    if (!wanted && !x.solid) continue;
    if (!SchemeSupported(h.unpackVersion, h.method)) {
      // A solid stream cannot be followed past an entry it cannot decode.
      x.stuck = x.solid;
      return RarSeek::OtherScheme;
    }
    if (wanted) {
      x.pending = true;
      return RarSeek::Found;
    }
    PassEntry(x, h);
  }
}

void RarReadEntry(RarExtraction& x, unsigned char* out, uint32_t* produced) {
  *produced = 0;
  if (!x.pending) return;
  x.pending = false;
  const RarFileHeader& h = x.entry;
  if (h.method == RarMethodStored) {
    uint64_t size = std::min(h.unpackedSize, h.packedSize);
    if (size != 0 && SeekTo(x.file.get(), h.data))
      *produced = static_cast<uint32_t>(fread(out, 1, static_cast<size_t>(size), x.file.get()));
    return;
  }
  if (ForDecoder(h)) Decode(x, h, out, produced);
}

int RarExtractFile(const char* path, const char* entryName, std::unique_ptr<unsigned char[]>& data,
                   uint32_t* produced, bool* otherScheme) {
  data.reset();
  *produced = 0;
  if (otherScheme) *otherScheme = false;
  RarExtraction x;
  if (!RarOpenExtraction(x, path)) return 0;
  RarSeek seek = RarSeekEntry(x, entryName);
  if (otherScheme) *otherScheme = seek == RarSeek::OtherScheme;
  if (seek != RarSeek::Found) return 0;
  // No entry is given a buffer larger than an image can be, whatever the
  // archive claims: a damaged header must not decide what is allocated.
  if (x.entry.unpackedSize > MaxImageSize) return 0;
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[std::max<uint64_t>(x.entry.unpackedSize, 1)]);
  if (!out) {
    platform::NoteShortage();
    return 0;
  }
  RarReadEntry(x, out.get(), produced);
  data = std::move(out);
  return 1;
}
