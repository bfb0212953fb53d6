// ZIP archive reader. An archive that fits the work buffer is read whole,
// in one read from its start (the disk reads it front to back, and the
// reader makes no other call for it); a larger one is read in pieces, its
// tail first. The end record is found by scanning the file's tail
// backwards, the central directory is walked in memory, and an entry is
// copied (stored) or inflated (deflated) straight into the caller's buffer.
// Both ways read the same bytes at the same places, so every fault is the
// same for either.
//
// Every claimed offset and size is checked against the file before it is
// used for an allocation, so a damaged archive costs no more memory than
// the file itself; and no byte of the file is taken as data by two
// different entries, so it costs no more reading and inflating than the
// file holds.
#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>

#include "archive/inflate.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "scan/crc.h"

namespace {

constexpr unsigned char EndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr int64_t SearchChunk = 2048;
constexpr uint32_t InflateChunk = 32768;

// Input of every inflate; one entry is inflated at a time.
thread_local unsigned char InflateInput[InflateChunk];

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}


// Ends an inflate stream on every way out unless it was ended on purpose.
struct InflateStream {
  z_stream stream{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&stream);
  }
  int End() {
    open = false;
    return inflateEnd(&stream);
  }
};

// The part of the archive that a read of an entry takes, from its local
// header to the end of its compressed data, and what decides the bytes the
// read gives. Sound archives never share these bytes between entries; the
// "overlapping files" bomb points thousands of local headers into one
// deflate stream, so that each entry inflates nearly the whole archive.
struct ZipClaim {
  uint64_t end = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t method = 0;
  bool operator==(const ZipClaim&) const = default;
};

}  // namespace

struct ZipArchive {
  platform::InputFile file;  // closed once the file is held
  int64_t fileLength = 0;
  int64_t place = 0;  // of the next read, as a stream's position
  // The whole file when it was read at the open (in SwapBuffer), else none.
  const unsigned char* held = nullptr;
  unsigned char endRecord[ZipEndRecordSize] = {};  // the fixed part; the comment is never used
  uint16_t thisDisk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t totalEntries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  const unsigned char* directory = nullptr;  // in the held file, or in directoryCopy
  std::unique_ptr<unsigned char[]> directoryCopy;
  uint64_t position = 0;  // of the next entry inside the directory
  ZipEntry current;
  int64_t dataStart = 0;  // of the entry last located by ZipSeekEntryData
  // The bytes taken by the entries read so far, by local-header offset;
  // never overlapping.
  std::map<uint32_t, ZipClaim> claimed;
};

namespace {

// A stream's seek: any place from the start on, past the end included.
bool SeekTo(ZipArchive* archive, int64_t offset) {
  if (offset < 0) return false;
  archive->place = offset;
  return true;
}

// Up to n bytes from the archive's place, which moves past them; the count.
size_t ReadSome(ZipArchive* archive, unsigned char* into, size_t n) {
  size_t got = 0;
  if (archive->held) {
    if (archive->place < archive->fileLength)
      got = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), archive->fileLength - archive->place));
    if (got) std::memcpy(into, archive->held + archive->place, got);
  } else {
    got = archive->file.ReadAt(static_cast<uint64_t>(archive->place), into, n);
  }
  archive->place += static_cast<int64_t>(got);
  return got;
}

// Reads exactly n bytes; a read of nothing never counts as complete.
bool ReadAll(ZipArchive* archive, unsigned char* into, size_t n) { return n != 0 && ReadSome(archive, into, n) == n; }

// Exactly n bytes from the archive's place, as ReadAll reads them: where
// the file is held they are used where they lie, else read into `scratch`.
// nullptr when they are not all there.
const unsigned char* TakeBytes(ZipArchive* archive, size_t n, unsigned char* scratch) {
  if (!archive->held) return ReadAll(archive, scratch, n) ? scratch : nullptr;
  int64_t at = archive->place;
  if (n == 0 || at >= archive->fileLength || static_cast<uint64_t>(archive->fileLength - at) < n) {
    archive->place = std::max(at, archive->fileLength);
    return nullptr;
  }
  archive->place += static_cast<int64_t>(n);
  return archive->held + at;
}

// The fast path of a deflated entry: the whole entry read in one call into
// the work buffer and inflated in one call. Its verdict is taken only when
// it is certainly the streaming inflate's: the stream ends with the declared
// size inside the last chunk that inflate would read, and the data has the
// directory's CRC-32 (zlib refuses some damaged streams that the faster
// inflater decodes, always into other data). Otherwise the file is put back
// at the entry's data for the streaming inflate to decide.
bool InflateInMemory(ZipArchive* archive, uint32_t compressedSize, uint32_t crc, unsigned char* out,
                     uint32_t outSize) {
  if (!FastInflateBuiltIn() || !SwapBuffer.data || compressedSize == 0 || compressedSize > SwapBuffer.size)
    return false;
  int64_t start = archive->place;
  size_t used = 0;
  const unsigned char* input = TakeBytes(archive, compressedSize, SwapBuffer.data.get());
  bool taken = input && InflateWhole(input, compressedSize, out, outSize, used) &&
               (used - 1) / InflateChunk == (compressedSize - 1) / InflateChunk &&
               Crc32(0, out, outSize) == crc;
  if (!taken) {
    SeekTo(archive, start);
    return false;
  }
  imageCrcKnown = 1;
  ImageCrc = crc;
  ImageCrcLength = outSize;
  return true;
}

ZipArchive* OpenArchive(const char* path, ZipOpening how, ZipFault& fault) {
  auto archive = std::make_unique<ZipArchive>();

  // The length comes with the open, from the one look at the handle.
  if (!archive->file.Open(path, how.listed)) {
    fault = ZipFault::Opening;
    return nullptr;
  }
  if (archive->file.Size() > uint64_t{INT64_MAX}) {
    fault = ZipFault::FileSize;
    return nullptr;
  }
  archive->fileLength = static_cast<int64_t>(archive->file.Size());
  if (archive->fileLength == 0) {
    fault = ZipFault::EmptyFile;
    return nullptr;
  }
  // One read from the start instead of a read of the tail, one of the
  // directory and two for each entry read. Not when only the directory
  // is wanted: then the entries' data would be read for nothing.
  bool whole = false;
  if (!how.directoryOnly && SwapBuffer.data && static_cast<uint64_t>(archive->fileLength) <= SwapBuffer.size) {
    size_t length = static_cast<size_t>(archive->fileLength);
    whole = archive->file.ReadAt(0, SwapBuffer.data.get(), length) == length;
    archive->file.Close();
    archive->held = SwapBuffer.data.get();
  }
  int64_t found = archive->held ? (whole ? ZipFindEndRecordInMemory(archive->held, archive->fileLength, archive->endRecord) : -1)
                                : ZipFindEndRecord(archive->file, archive->fileLength, archive->endRecord);
  if (found < 0) {
    fault = ZipFault::EndRecord;
    return nullptr;
  }

  const unsigned char* end = archive->endRecord;
  archive->thisDisk = Le16(end + 4);
  archive->directoryDisk = Le16(end + 6);
  archive->entriesOnDisk = Le16(end + 8);
  archive->totalEntries = Le16(end + 10);
  archive->directorySize = Le32(end + 12);
  archive->directoryOffset = Le32(end + 16);
  if (archive->thisDisk != archive->directoryDisk || archive->entriesOnDisk != archive->totalEntries ||
      archive->totalEntries == 0) {
    fault = ZipFault::SpansDisks;
    return nullptr;
  }

  if (!SeekTo(archive.get(), archive->directoryOffset)) {
    fault = ZipFault::SeekingDirectory;
    return nullptr;
  }
  // A directory that claims more than the file holds could never be read
  // whole; refuse it before allocating room for it.
  uint64_t directoryEnd = uint64_t{archive->directoryOffset} + archive->directorySize;
  if (archive->directorySize == 0 || directoryEnd > static_cast<uint64_t>(archive->fileLength)) {
    fault = ZipFault::ReadingDirectory;
    return nullptr;
  }
  if (archive->held) {
    archive->directory = archive->held + archive->directoryOffset;  // inside the file, as checked
  } else {
    archive->directoryCopy.reset(new (std::nothrow) unsigned char[archive->directorySize]);
    if (!archive->directoryCopy) {
      platform::NoteShortage();
      fault = ZipFault::Shortage;
      return nullptr;
    }
    if (!ReadAll(archive.get(), archive->directoryCopy.get(), archive->directorySize)) {
      fault = ZipFault::ReadingDirectory;
      return nullptr;
    }
    archive->directory = archive->directoryCopy.get();
  }
  archive->position = 0;
  return archive.release();
}

}  // namespace

ZipArchive* ZipOpen(const char* path, ZipFault& fault, ZipOpening how) {
  fault = ZipFault::None;
  try {
    return OpenArchive(path, how, fault);
  } catch (const std::bad_alloc&) {
    platform::NoteShortage();
    fault = ZipFault::Shortage;
    return nullptr;
  }
}

int64_t ZipFindEndRecord(platform::InputFile& file, int64_t fileLength, unsigned char (&record)[ZipEndRecordSize]) {
  // Each chunk holds the signature starts lo..hi and the record bytes that
  // follow the highest of them, so a record is never split between chunks.
  unsigned char chunk[SearchChunk + ZipEndRecordSize - 1];
  for (int64_t hi = fileLength - ZipEndRecordSize; hi >= 0;) {
    int64_t lo = std::max<int64_t>(0, hi - SearchChunk + 1);
    size_t count = static_cast<size_t>(hi - lo) + ZipEndRecordSize;
    if (file.ReadAt(static_cast<uint64_t>(lo), chunk, count) != count) return -1;
    for (int64_t i = hi - lo; i >= 0; --i) {
      if (std::memcmp(chunk + i, EndSignature, sizeof EndSignature) == 0) {
        std::memcpy(record, chunk + i, ZipEndRecordSize);
        return lo + i;
      }
    }
    hi = lo - 1;
  }
  return -1;
}

int64_t ZipFindEndRecordInMemory(const unsigned char* data, int64_t length, unsigned char (&record)[ZipEndRecordSize]) {
  for (int64_t i = length - ZipEndRecordSize; i >= 0; --i) {
    if (std::memcmp(data + i, EndSignature, sizeof EndSignature) == 0) {
      std::memcpy(record, data + i, ZipEndRecordSize);
      return i;
    }
  }
  return -1;
}

namespace {

// The entry at `at` in the directory, into archive->current; nullptr at
// the end, or (with `fault`) where the entry does not fit.
const ZipEntry* DecodeEntry(ZipArchive* archive, uint64_t& at, ZipFault& fault) {
  fault = ZipFault::None;
  uint64_t size = archive->directorySize;
  if (at >= size) return nullptr;
  const unsigned char* p = archive->directory + at;
  if (at + ZipDirectoryEntrySize > size || at + ZipDirectoryEntrySize + Le16(p + 28) > size) {
    fault = ZipFault::NameLength;
    return nullptr;
  }

  ZipEntry& entry = archive->current;
  entry.signature = Le32(p);
  entry.versionMadeBy = p[4];
  entry.hostSystem = p[5];
  entry.versionNeeded = p[6];
  entry.systemNeeded = p[7];
  entry.flags = Le16(p + 8);
  entry.method = Le16(p + 10);
  entry.modTime = Le16(p + 12);
  entry.modDate = Le16(p + 14);
  entry.crc32 = Le32(p + 16);
  entry.compressedSize = Le32(p + 20);
  entry.uncompressedSize = Le32(p + 24);
  entry.nameLength = Le16(p + 28);
  entry.extraLength = Le16(p + 30);
  entry.commentLength = Le16(p + 32);
  entry.diskNumber = Le16(p + 34);
  entry.internalAttributes = Le16(p + 36);
  entry.externalAttributes = Le32(p + 38);
  entry.localHeaderOffset = Le32(p + 42);
  try {
    entry.name.assign(reinterpret_cast<const char*>(p + ZipDirectoryEntrySize), entry.nameLength);
  } catch (const std::bad_alloc&) {
    platform::NoteShortage();
    entry.name.clear();
    fault = ZipFault::NameMemory;
    return nullptr;
  }
  // The extra field and the comment are not checked here: an entry that
  // claims more than is left simply ends the directory.
  at += ZipDirectoryEntrySize + entry.nameLength + entry.extraLength + entry.commentLength;
  return &entry;
}

}  // namespace

const ZipEntry* ZipNextEntry(ZipArchive* archive, ZipFault& fault) {
  return DecodeEntry(archive, archive->position, fault);
}

const ZipEntry* ZipPeekEntry(ZipArchive* archive, uint64_t& cursor) {
  ZipFault unsaid;
  return DecodeEntry(archive, cursor, unsaid);
}

ZipFault ZipSeekEntryData(const ZipEntry* entry, ZipArchive* archive) {
  unsigned char header[ZipLocalHeaderSize];
  if (!SeekTo(archive, entry->localHeaderOffset)) return ZipFault::SeekingHeader;
  if (!ReadAll(archive, header, sizeof header)) return ZipFault::ReadingHeader;
  // The local header's own lengths place the data, whatever the directory says.
  int64_t data = int64_t{entry->localHeaderOffset} + ZipLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
  if (!SeekTo(archive, data)) return ZipFault::SeekingData;
  archive->dataStart = data;
  return ZipFault::None;
}

namespace {

// Takes the bytes the entry located last would read. False when another
// entry read has taken any of them: such an entry's data is not its own, and
// reading it would let the cost of an archive grow with the square of its
// size. The same entry (or one that reads exactly the same bytes, as central
// entries naming one local entry do) may be read again.
bool ClaimEntryData(const ZipEntry* entry, ZipArchive* archive) {
  uint32_t start = entry->localHeaderOffset;
  ZipClaim claim{static_cast<uint64_t>(archive->dataStart) + entry->compressedSize, entry->compressedSize,
                 entry->uncompressedSize, entry->method};
  auto& claimed = archive->claimed;
  auto next = claimed.lower_bound(start);
  if (next != claimed.end() && next->first == start && next->second == claim) return true;
  if (next != claimed.end() && next->first < claim.end) return false;
  if (next != claimed.begin() && std::prev(next)->second.end > start) return false;
  try {
    claimed.emplace_hint(next, start, claim);
  } catch (const std::bad_alloc&) {
    // Unrecorded, the entry is still read as it would have been.
    platform::NoteShortage();
  }
  return true;
}

}  // namespace

namespace {

// Why ZipReadEntry refuses an entry by its directory fields alone, or
// ZipFault::None for one that is read.
ZipFault RefusedForm(const ZipEntry* entry, const ZipArchive* archive) {
  if (entry->method == 0) return entry->compressedSize != entry->uncompressedSize ? ZipFault::StoredSize : ZipFault::None;
  if (entry->method != 8) return ZipFault::Method;
  if (entry->versionNeeded > 20) return ZipFault::Version;
  if (entry->systemNeeded != 0) return ZipFault::System;
  if (entry->diskNumber != archive->thisDisk) return ZipFault::SpansDisks;
  return ZipFault::None;
}

constexpr uint16_t EncryptedFlag = 0x0001;

}  // namespace

bool ZipEntryReadPlainly(const ZipEntry* entry, const ZipArchive* archive) {
  return (entry->flags & EncryptedFlag) == 0 && RefusedForm(entry, archive) == ZipFault::None;
}

ZipFault ZipReadEntry(const ZipEntry* entry, ZipArchive* archive, unsigned char* buffer) {
  imageCrcKnown = 0;  // set again only by the one-call inflate
  if (ZipFault refusal = RefusedForm(entry, archive); refusal != ZipFault::None) return refusal;
  if (ZipFault seek = ZipSeekEntryData(entry, archive); seek != ZipFault::None) return seek;
  if (entry->method == 0)
    return ClaimEntryData(entry, archive) && ReadAll(archive, buffer, entry->compressedSize) ? ZipFault::None
                                                                                           : ZipFault::ReadingData;
  if (!ClaimEntryData(entry, archive)) return ZipFault::Inflating;
  if (InflateInMemory(archive, entry->compressedSize, entry->crc32, buffer, entry->uncompressedSize))
    return ZipFault::None;
  return ZipInflateEntry(archive, entry->compressedSize, buffer, entry->uncompressedSize) ? ZipFault::None
                                                                                          : ZipFault::Inflating;
}

bool ZipInflateEntry(ZipArchive* archive, uint32_t compressedSize, unsigned char* out, uint32_t outSize) {
  InflateStream inflater;
  z_stream& s = inflater.stream;
  if (int status = inflateInit2(&s, -MAX_WBITS); status != Z_OK) {
    if (status == Z_MEM_ERROR) platform::NoteShortage();
    return false;
  }
  inflater.open = true;
  if (compressedSize == 0) return false;
  s.next_out = out;
  s.avail_out = outSize;

  uint32_t remaining = compressedSize;
  for (;;) {
    // A short read means the declared data is not all in the file.
    uint32_t want = std::min(remaining, InflateChunk);
    const unsigned char* input = TakeBytes(archive, want, InflateInput);
    if (!input) return false;
    remaining -= want;
    s.next_in = const_cast<unsigned char*>(input);  // inflate only reads it
    s.avail_in = want;
    int result = inflate(&s, Z_NO_FLUSH);
    if (result == Z_MEM_ERROR) platform::NoteShortage();  // its window is made at the first call
    if (result == Z_STREAM_END) {
      // Bytes after the stream in the last chunk are allowed; a stream
      // that ends before the last chunk, or short of the size, is not.
      return inflater.End() == Z_OK && s.avail_out == 0 && remaining == 0;
    }
    // Input left over after "ok" means the output is full but the stream
    // goes on: it holds more than the declared size.
    if (result != Z_OK || s.avail_in != 0 || remaining == 0) return false;
  }
}

void ZipClose(ZipArchive* archive) { delete archive; }
