// ZIP archive reader: single-disk archives with stored or deflated entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

// The fixed fields of one central-directory entry and its name.
struct ZipEntry {
  uint32_t signature = 0;
  uint8_t versionMadeBy = 0;
  uint8_t hostSystem = 0;
  uint8_t versionNeeded = 0;
  uint8_t systemNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskNumber = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
  std::string name;
};

// One open archive; created by ZipOpen, destroyed by ZipClose.
struct ZipArchive;

inline constexpr uint32_t ZipEndRecordSize = 22;
inline constexpr uint32_t ZipDirectoryEntrySize = 46;
inline constexpr uint32_t ZipLocalHeaderSize = 30;

// Why the reader refused an archive or an entry: the step that failed.
// The reader says nothing itself; its callers word a fault, or keep it to
// themselves.
enum class ZipFault : uint8_t {
  None,
  Shortage,  // out of memory, noted by platform::NoteShortage
  // The file system's.
  Opening,
  FileSize,
  // The archive's damage.
  EmptyFile,
  EndRecord,
  SeekingDirectory,
  ReadingDirectory,
  NameLength,
  NameMemory,  // no memory for an entry's name (noted too)
  SeekingHeader,
  ReadingHeader,
  SeekingData,
  StoredSize,
  ReadingData,
  Inflating,
  // Forms this reader does not take.
  SpansDisks,
  Method,
  Version,
  System,
};

// How an archive is opened. `listed`: the name is one the walk's listing
// has just shown as a regular file (platform::InputFile::Open).
// `directoryOnly`: no entry will be read, so an archive that fits the work
// buffer is not read whole for its directory alone.
struct ZipOpening {
  bool listed = false;
  bool directoryOnly = false;
};

// Opens an archive and reads its central directory; nullptr, with `fault`,
// on failure. An archive no larger than SwapBuffer is read whole into it,
// which it then holds until ZipClose: nothing else may use SwapBuffer while
// such an archive is open.
ZipArchive* ZipOpen(const char* path, ZipFault& fault, ZipOpening how = {});
// The next directory entry, valid until the next call or ZipClose;
// nullptr at the end of the directory (`fault` None) or where an entry
// does not fit (`fault` says why).
const ZipEntry* ZipNextEntry(ZipArchive* archive, ZipFault& fault);
// The entries from `cursor` on (0: the directory's start), as ZipNextEntry
// gives them but without faults and without moving the archive's own
// place: for a look at the whole directory before the entries are read. The
// entry is the archive's current one, overwritten by each call.
const ZipEntry* ZipPeekEntry(ZipArchive* archive, uint64_t& cursor);
// Reads the whole entry into buffer, which holds at least its uncompressed
// size; ZipFault::None when it was read. Each read takes the entry's bytes,
// local header to end of data, for as long as the archive is open: an entry
// whose bytes overlap those another read took is damaged (ReadingData
// stored, Inflating deflated). The same entry may be read any number of
// times.
ZipFault ZipReadEntry(const ZipEntry* entry, ZipArchive* archive, unsigned char* buffer);
void ZipClose(ZipArchive* archive);
// True when ZipReadEntry takes the entry's method and form and its data is
// not encrypted: unless they are damaged, its bytes then read as the ones
// the directory's CRC-32 and size describe.
bool ZipEntryReadPlainly(const ZipEntry* entry, const ZipArchive* archive);

// Offset of the end-of-central-directory signature nearest the end of the
// file (but at least ZipEndRecordSize bytes before it), with the record's
// fixed bytes copied to `record`; -1 when there is none or a read fails.
int64_t ZipFindEndRecord(platform::InputFile& file, int64_t fileLength, unsigned char (&record)[ZipEndRecordSize]);
// The same over a file held whole in memory.
int64_t ZipFindEndRecordInMemory(const unsigned char* data, int64_t length, unsigned char (&record)[ZipEndRecordSize]);
// Positions the archive at the entry's data; ZipFault::None when it is there.
ZipFault ZipSeekEntryData(const ZipEntry* entry, ZipArchive* archive);
// Inflates compressedSize bytes of raw deflate data from the archive's
// current place into exactly outSize bytes of out. True only when the
// stream ends with the output full, in the call after the last chunk was read.
bool ZipInflateEntry(ZipArchive* archive, uint32_t compressedSize, unsigned char* out, uint32_t outSize);
