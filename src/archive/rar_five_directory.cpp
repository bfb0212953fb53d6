// The RAR 5 directory: after the marker, blocks one after another, each a
// CRC-32 of its header, the header's size and the header, and (when the
// header says so) a data area. A file header gives the file's name, its
// unpacked size and, where set, its data's CRC-32; its extra area tells of
// encryption. Service headers (comments, quick-open data) are not files,
// and libarchive does not list them. Headers encrypted as a whole cannot
// be read. Every header is checked by its CRC-32 and is no larger than the
// format allows.
#include "archive/rar_five_directory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/header_bytes.h"
#include "scan/crc.h"

namespace {

constexpr unsigned char Marker[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr uint64_t MaxHeaderSize = 2 << 20;  // the format's own limit
constexpr size_t MaxFiles = 1 << 16;

enum HeaderType : uint64_t { MainHeader = 1, FileHeader = 2, ServiceHeader = 3, EncryptionHeader = 4, EndHeader = 5 };
// Header flags.
constexpr uint64_t HasExtra = 0x0001, HasData = 0x0002, SplitBefore = 0x0008, SplitAfter = 0x0010;
// File flags.
constexpr uint64_t IsDirectory = 0x0001, HasTime = 0x0002, HasCrc = 0x0004, SizeUnknown = 0x0008;
constexpr uint64_t FileEncryptionRecord = 0x01;

// Seven bits per byte, low first; the high bit says another follows.
uint64_t Vint(HeaderBytes& h) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const unsigned char* b = h.Take(1);
    if (!b) return 0;
    value |= static_cast<uint64_t>(*b & 0x7F) << shift;
    if (!(*b & 0x80)) return value;
  }
  h.Fail();
  return 0;
}

// True when the extra area holds a file encryption record.
bool Encrypted(HeaderBytes extra) {
  while (extra.ok() && extra.left() > 0) {
    uint64_t size = Vint(extra);
    if (size > extra.left()) return true;  // unreadable: taken as the worst
    const unsigned char* record = extra.Take(static_cast<size_t>(size));
    HeaderBytes r(record, static_cast<size_t>(size));
    if (Vint(r) == FileEncryptionRecord) return true;
  }
  return !extra.ok();
}

bool ReadFileHeader(HeaderBytes& h, uint64_t headerFlags, size_t extraSize, ListedFile& file) {
  uint64_t flags = Vint(h);
  uint64_t size = Vint(h);
  Vint(h);  // attributes
  if (flags & HasTime) h.U32();
  uint32_t crc = (flags & HasCrc) ? h.U32() : 0;
  uint64_t compression = Vint(h);
  Vint(h);  // host system
  size_t nameLength = static_cast<size_t>(Vint(h));
  if (!h.ok() || nameLength > h.left() || h.left() - nameLength != extraSize) return false;
  const unsigned char* name = h.Take(nameLength);
  file.name.assign(reinterpret_cast<const char*>(name), nameLength);
  bool encrypted = Encrypted(HeaderBytes(h.Take(extraSize), extraSize));
  file.hasCrc = (flags & (HasCrc | IsDirectory | SizeUnknown)) == HasCrc;
  file.size = (flags & (IsDirectory | SizeUnknown)) ? 0 : size;
  file.crc = file.hasCrc ? crc : 0;
  // Version 0 of the compression scheme is the one libarchive decodes.
  file.readable = file.hasCrc && !encrypted && (compression & 0x3F) == 0 &&
                  (headerFlags & (SplitBefore | SplitAfter)) == 0;
  return h.ok();
}

bool ParseDirectory(uint64_t archiveSize, DirectoryRead read, void* source, std::vector<ListedFile>& files) {
  unsigned char marker[sizeof Marker];
  if (archiveSize < sizeof Marker || !read(source, 0, marker, sizeof marker) ||
      std::memcmp(marker, Marker, sizeof Marker) != 0)
    return false;
  std::vector<unsigned char> header;
  for (uint64_t at = sizeof Marker; at < archiveSize;) {
    // The CRC-32 and the size's at most three bytes (a header is at most 2 MiB).
    unsigned char start[7];
    size_t got = static_cast<size_t>(std::min<uint64_t>(sizeof start, archiveSize - at));
    if (got < 5 || !read(source, at, start, got)) return false;
    HeaderBytes lead(start + 4, got - 4);
    uint64_t size = Vint(lead);
    size_t sizeBytes = got - 4 - lead.left();
    if (!lead.ok() || size == 0 || size > MaxHeaderSize || size > archiveSize - at - 4 - sizeBytes) return false;
    header.resize(sizeBytes + static_cast<size_t>(size));
    if (!read(source, at + 4, header.data(), header.size())) return false;
    uint32_t crc = Le32(start);
    if (Crc32(0, header.data(), header.size()) != crc) return false;
    HeaderBytes h(header.data() + sizeBytes, static_cast<size_t>(size));
    uint64_t type = Vint(h), flags = Vint(h);
    uint64_t extra = (flags & HasExtra) ? Vint(h) : 0;
    uint64_t data = (flags & HasData) ? Vint(h) : 0;
    if (!h.ok() || extra > h.left()) return false;
    if (type == EndHeader) return true;
    if (type == EncryptionHeader) return false;
    if (type == FileHeader) {
      if (files.size() >= MaxFiles) return false;
      files.emplace_back();
      if (!ReadFileHeader(h, flags, static_cast<size_t>(extra), files.back())) return false;
    }
    uint64_t next = at + 4 + header.size();
    if (data > archiveSize - next) return false;
    at = next + data;
  }
  return false;  // no end header
}

}  // namespace

bool ParseRarFiveDirectory(uint64_t size, DirectoryRead read, void* source, std::vector<ListedFile>& files) {
  files.clear();
  try {
    if (ParseDirectory(size, read, source, files)) return true;
  } catch (const std::bad_alloc&) {
  }
  files.clear();
  return false;
}
