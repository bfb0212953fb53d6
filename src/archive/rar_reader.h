// RAR archive reader: lists the file entries of RAR 2.x archives (and of
// 3.x ones, which share the block layout) and extracts entries, stored or
// compressed with the 2.0 scheme, solid archives included. It prints
// nothing; the container reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/rar_unpack.h"
#include "run/messages.h"

// One listed file entry; the list is singly linked in archive order.
struct RarEntryInfo {
  std::string name;          // at most RarMaxNameLength bytes
  uint16_t nameLength = 0;   // the kept length
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  uint32_t attributes = 0;
  uint16_t flags = 0;
  RarEntryInfo* next = nullptr;
};

inline constexpr size_t RarMaxNameLength = 259;
inline constexpr uint8_t RarMethodStored = 0x30;

// The number of file entries listed into *list (0: not an archive, cannot
// be opened, or no file entry; *list is then empty). Release with RarFreeList.
// *openError, when given, is the system's error when the file could not be
// opened at all, else 0.
int RarListArchive(RarEntryInfo** list, const char* path, int* openError = nullptr);
void RarFreeList(RarEntryInfo* list);
// True when the entry's data is neither encrypted nor split over volumes
// and this reader decodes its scheme, or, with `later`, it is of the 2.9
// generation or later and does not go on from an earlier entry's stream
// (libarchive decodes those): unless damaged, its bytes then read as the
// ones its header's CRC-32 and size describe.
bool RarEntryReadPlainly(const RarEntryInfo& entry, bool later);

// Extracts the first entry named entryName. 1: found and processed, data
// holds exactly its unpacked size and *produced the bytes made (fewer when
// the data is damaged); 0: data empty, *produced 0. An entry that claims
// more than the largest image (MaxImageSize) is not extracted (0).
// *otherScheme, when given, is true when the entry (or one before it in a
// solid stream) needs another compression scheme than the 2.0 one.
int RarExtractFile(const char* path, const char* entryName, std::unique_ptr<unsigned char[]>& data,
                   uint32_t* produced, bool* otherScheme = nullptr);

// The walk.
struct RarArchiveHeader {
  uint16_t headerCrc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t headerSize = 0;
};

struct RarFileHeader {
  uint16_t headerCrc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t headerSize = 0;
  uint64_t packedSize = 0;    // with the high half of 64-bit headers
  uint64_t unpackedSize = 0;
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;
  uint8_t unpackVersion = 0;
  uint8_t method = 0;
  uint16_t nameLength = 0;    // as the header gives it
  uint32_t attributes = 0;
  std::string name;           // the first RarMaxNameLength bytes at most
  uint64_t offset = 0;        // of the block
  uint64_t data = 0;          // of the data area: offset + header size
  uint64_t next = 0;          // of the following block
};

// Reads the marker and the archive header and gives the offset of the
// first block; false when the file is not an archive.
bool RarCheckMarker(FILE* file, RarArchiveHeader& header, uint64_t& firstBlock);
// True when the file starts with the marker of RAR 5 ("Rar!" 1A 07 01 00),
// a later format that this reader does not list.
bool RarFiveMarker(const char* path);
// Walks from the block at `from` to the next file header; false when the
// walk ends (short read, header size below 7, no progress, end block).
bool RarFindFileHeader(FILE* file, uint64_t from, RarFileHeader& header);
// Names compared as the archiver's tools do: case and separator blind.
bool RarNamesEqual(const char* a, const char* b);
// The form of a name that RarNamesEqual compares.
std::string RarNameKey(const char* name);

// An archive open for extraction. Extractions through one RarExtraction
// walk on from where the previous one stopped, so entries taken in archive
// order cost one pass over a solid stream, as if each were extracted alone.
struct RarExtraction {
  FileHandle file;
  RarUnpackStatePtr state;
  bool solid = false;
  bool stateUsed = false;  // something was decoded since the state was made
  bool stuck = false;      // a solid stream that needs another scheme
  bool pending = false;    // `entry` was found and not yet read
  uint64_t firstBlock = 0;
  uint64_t next = 0;       // where the walk goes on
  RarFileHeader entry;
  size_t place = 0;        // entry's place among the file entries, from 0
  size_t walked = 0;       // file entries walked since the open
};

// Opens an archive for extraction from its first entry; false when it
// cannot be opened, is not an archive or there is no memory.
bool RarOpenExtraction(RarExtraction& x, const char* path);
void RarCloseExtraction(RarExtraction& x);
// Where a walk to an entry stopped.
enum class RarSeek {
  Found,        // the entry is x.entry
  Ended,        // the walk ended first, or the archive is not open
  OtherScheme,  // an entry to be decoded needs another compression scheme than the 2.0 one
};
// Walks on to the next entry named entryName, decoding in a solid archive
// every entry on the way.
RarSeek RarSeekEntry(RarExtraction& x, const char* entryName);
// Reads the entry found into out, which has room for its unpacked size.
void RarReadEntry(RarExtraction& x, unsigned char* out, uint32_t* produced);
