// Builds RAR 2.x archives in memory for tests: either marker, the archive
// header, file blocks with every field settable, comment, sub- and other
// blocks between files, and the end-of-archive block. Header CRCs are the
// format's (low 16 bits of the CRC-32 of the header from its third byte),
// unless a test sets its own. Compressed data is taken as given: the writer
// never compresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/test_support.h"

namespace rartest {

using dorvtest::Bytes;

inline const std::string RarMarker("Rar!\x1A\x07\x00", 7);
inline const std::string UniqueMarker = "UniquE!";

inline constexpr uint8_t FileBlock = 0x74;
inline constexpr uint8_t CommentBlockType = 0x75;
inline constexpr uint8_t SubBlockType = 0x77;
inline constexpr uint8_t EndBlockType = 0x7B;

inline constexpr uint8_t MethodStored = 0x30;
inline constexpr uint8_t MethodNormal = 0x33;

// File block flags.
inline constexpr uint16_t SolidFlag = 0x0010;      // continues the previous entry's stream
inline constexpr uint16_t EncryptedFlag = 0x0004;
inline constexpr uint16_t DirectoryFlags = 0x00E0;
inline constexpr uint16_t HighSizeFlag = 0x0100;   // 64-bit sizes: high halves before the name
inline constexpr uint16_t ExtTimeFlag = 0x1000;    // extended times after the name
inline constexpr uint16_t LongBlock = 0x8000;      // a data area follows the header
// Archive header flags.
inline constexpr uint16_t SolidArchive = 0x0008;

inline constexpr uint8_t HostMsDos = 0;
inline constexpr uint8_t HostWin32 = 2;
inline constexpr uint8_t HostUnix = 3;

// One file block. LongBlock is always written; overrides damage a field.
struct RarFile {
  std::string name;
  Bytes packed;                 // the data area as written
  uint32_t unpackedSize = 0;
  uint32_t crc = 0;             // CRC-32 of the unpacked data
  uint8_t method = MethodStored;
  uint8_t unpackVersion = 20;
  uint8_t hostOs = HostMsDos;
  uint16_t flags = 0;
  uint32_t fileTime = 0x50216000;  // 2020-01-01 12:00
  uint32_t attributes = 0x20;
  uint32_t highPackedSize = 0;     // written with HighSizeFlag
  uint32_t highUnpackedSize = 0;
  Bytes afterName;                 // header fields after the name
  std::optional<uint16_t> headerSize, nameLength, headerCrc;
  std::optional<uint32_t> packedSize;
};

// Any other block: a 7-byte base, then with LongBlock in flags the 4-byte
// data size (written from data unless dataSize is set), then fields.
struct RarBlock {
  uint8_t type = 0;
  uint16_t flags = 0;
  Bytes fields;
  Bytes data;
  std::optional<uint16_t> headerSize, headerCrc;
  std::optional<uint32_t> dataSize;
};

using RarItem = std::variant<RarFile, RarBlock>;

struct RarArchive {
  std::string marker = RarMarker;
  uint16_t archiveFlags = 0;
  Bytes archiveExtra;               // inside the archive header, after its 13 bytes
  std::optional<uint16_t> archiveHeaderSize, archiveHeaderCrc;
  std::vector<RarItem> items;
  bool endBlock = true;             // close with the end-of-archive block
};

// Where the parts of a built archive are: per item, the block's offset and
// the offset of its data area (just after the header).
struct RarLayout {
  size_t archiveHeader = 0;
  std::vector<size_t> block, data;
  size_t end = 0;  // of the end-of-archive block, or of the file without one
};

// A stored entry holding data.
RarFile StoredFile(const std::string& name, const Bytes& data);
// A compressed entry: packed is its stream, data what it must unpack to.
RarFile CompressedFile(const std::string& name, const Bytes& packed, const Bytes& data,
                       uint8_t method = MethodNormal);
// A directory entry: flags 0x00E0, no data.
RarFile DirectoryEntry(const std::string& name);
// An entry of the later generation (unpack version 29) with extended times
// after its name, as RAR 3.x writes them; packed is taken as its stream.
RarFile LaterGenerationFile(const std::string& name, const Bytes& packed, const Bytes& data,
                            uint8_t method = MethodNormal);

// The header flag of a name stored in both forms, and the name field it
// asks for: the OEM bytes, a NUL, then the name's UTF-16 code units in the
// archiver's packed form (here every unit written whole, 16 bits).
inline constexpr uint16_t UnicodeNameFlag = 0x0200;
std::string UnicodeNameField(const std::string& oem, const std::u16string& name);

// An archive comment block (type 0x75) holding text stored.
RarBlock CommentBlock(const std::string& text);
// A sub-block (type 0x77) of the given sub-type with a data area, such as
// an OS/2 extended-attributes block or an NTFS stream before a file.
RarBlock SubBlock(uint16_t subType, const Bytes& data);
// A Unix owner sub-block without a data area, as written before each file
// on Unix.
RarBlock OwnerBlock(const std::string& owner, const std::string& group);
RarBlock EndBlock();

// An archive of the files in this order; solid sets the archive flag and
// the continuation flag of every file after the first.
RarArchive ArchiveOf(const std::vector<RarFile>& files, bool solid = false);

Bytes BuildRar(const RarArchive& archive, RarLayout* layout = nullptr);

// The header CRC the format asks for: the low 16 bits of the CRC-32 of the
// header from its third byte.
uint16_t HeaderCrc(const uint8_t* header, size_t size);

// True when unar and lsar can be run here.
bool HaveUnar();

}  // namespace rartest
