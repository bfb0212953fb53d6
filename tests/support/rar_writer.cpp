/*
 * Turns descriptions of archives into RAR 2.x bytes, low byte first. The builder functions fill
 * plain file and block values, ArchiveOf gathers files into an archive value, and BuildRar walks
 * that once, writing the marker, the archive header, then each item's header followed by its data
 * area. A header starts with zeros in place of its CRC and size, and Seal fills these in when the
 * header is complete, so it must run before the data area is appended. Overrides are written in
 * place of computed values before the CRC is taken, so a damaged field still passes the CRC check
 * unless the CRC is overridden too.
 */
#include "support/rar_writer.h"

#include <algorithm>
#include <cstdlib>

namespace rartest {

namespace {

void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites two bytes already in b, so at + 1 must lie inside it.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void Append(Bytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

// Sets the header size and the CRC of the header that begins at `at` and
// runs to the end of out, unless they are overridden.
void Seal(Bytes& out, size_t at, std::optional<uint16_t> size, std::optional<uint16_t> crc) {
  // The size at offset 5 lies within the bytes the CRC covers, so it has to be in place before the
  // CRC is computed.
  Put16(out, at + 5, size.value_or(static_cast<uint16_t>(out.size() - at)));
  Put16(out, at, crc.value_or(HeaderCrc(out.data() + at, out.size() - at)));
}

void WriteFile(Bytes& out, const RarFile& f) {
  size_t at = out.size();
  Append16(out, 0);
  out.push_back(FileBlock);
  Append16(out, static_cast<uint16_t>(f.flags | LongBlock));
  Append16(out, 0);
  Append32(out, f.packedSize.value_or(static_cast<uint32_t>(f.packed.size())));
  Append32(out, f.unpackedSize);
  out.push_back(f.hostOs);
  Append32(out, f.crc);
  Append32(out, f.fileTime);
  out.push_back(f.unpackVersion);
  out.push_back(f.method);
  Append16(out, f.nameLength.value_or(static_cast<uint16_t>(f.name.size())));
  Append32(out, f.attributes);
  // The high halves come straight from the fields; they are not derived from the size of the
  // packed data.
  if (f.flags & HighSizeFlag) {
    Append32(out, f.highPackedSize);
    Append32(out, f.highUnpackedSize);
  }
  Append(out, f.name);
  Append(out, f.afterName);
  Seal(out, at, f.headerSize, f.headerCrc);
}

// Writes the header alone. BuildRar appends b.data after it, whatever the flags say.
void WriteBlock(Bytes& out, const RarBlock& b) {
  size_t at = out.size();
  Append16(out, 0);
  out.push_back(b.type);
  Append16(out, b.flags);
  Append16(out, 0);
  if (b.flags & LongBlock) Append32(out, b.dataSize.value_or(static_cast<uint32_t>(b.data.size())));
  Append(out, b.fields);
  Seal(out, at, b.headerSize, b.headerCrc);
}

}  // namespace

uint16_t HeaderCrc(const uint8_t* header, size_t size) {
  // A header shorter than its own CRC field gives 0, which also keeps size - 2 from wrapping.
  return size < 2 ? 0 : static_cast<uint16_t>(dorvtest::Crc32(header + 2, size - 2));
}

RarFile StoredFile(const std::string& name, const Bytes& data) {
  RarFile f;
  f.name = name;
  f.packed = data;
  f.unpackedSize = static_cast<uint32_t>(data.size());
  f.crc = dorvtest::Crc32(data);
  return f;
}

RarFile CompressedFile(const std::string& name, const Bytes& packed, const Bytes& data, uint8_t method) {
  // Starting from a stored entry leaves the size and CRC describing the unpacked data; the packed
  // stream then replaces the data area.
  RarFile f = StoredFile(name, data);
  f.packed = packed;
  f.method = method;
  return f;
}

RarFile DirectoryEntry(const std::string& name) {
  RarFile f;
  f.name = name;
  f.flags = DirectoryFlags;
  f.attributes = 0x10;
  return f;
}

RarFile LaterGenerationFile(const std::string& name, const Bytes& packed, const Bytes& data, uint8_t method) {
  RarFile f = CompressedFile(name, packed, data, method);
  f.unpackVersion = 29;
  f.hostOs = HostWin32;
  f.flags = ExtTimeFlag;
  Append16(f.afterName, 0);  // no extended times present
  return f;
}

std::string UnicodeNameField(const std::string& oem, const std::u16string& name) {
  std::string field = oem;
  field += '\0';
  field += '\0';  // the high byte that shorter codes would add
  // Four codes per flag byte, two bits each from the top; code 2 is a whole
  // 16-bit unit, low byte first.
  for (size_t i = 0; i < name.size(); ++i) {
    if (i % 4 == 0) {
      size_t codes = std::min<size_t>(4, name.size() - i);
      unsigned flags = 0;
      // A full group gives binary 10101010, 0xAA. A last group of one unit gives 10000000, 0x80,
      // its unused codes left 0.
      for (size_t k = 0; k < 4; ++k) flags = flags << 2 | (k < codes ? 2u : 0u);
      field += static_cast<char>(flags);
    }
    field += static_cast<char>(name[i] & 0xFF);
    field += static_cast<char>(name[i] >> 8);
  }
  return field;
}

RarBlock CommentBlock(const std::string& text) {
  RarBlock b;
  b.type = CommentBlockType;
  Append16(b.fields, static_cast<uint16_t>(text.size()));
  b.fields.push_back(15);            // unpack version
  b.fields.push_back(MethodStored);
  Bytes bytes(text.begin(), text.end());
  Append16(b.fields, static_cast<uint16_t>(dorvtest::Crc32(bytes)));
  Append(b.fields, text);
  return b;
}

RarBlock SubBlock(uint16_t subType, const Bytes& data) {
  RarBlock b;
  b.type = SubBlockType;
  b.flags = LongBlock;
  Append16(b.fields, subType);
  b.fields.push_back(0);  // level
  b.data = data;
  return b;
}

RarBlock OwnerBlock(const std::string& owner, const std::string& group) {
  RarBlock b;
  b.type = SubBlockType;
  Append16(b.fields, 0x0101);
  b.fields.push_back(0);
  Append16(b.fields, static_cast<uint16_t>(owner.size()));
  // Both lengths come before both names, so the names need no terminator between them.
  Append16(b.fields, static_cast<uint16_t>(group.size()));
  Append(b.fields, owner);
  Append(b.fields, group);
  return b;
}

RarBlock EndBlock() {
  RarBlock b;
  b.type = EndBlockType;
  b.flags = 0x4000;
  return b;
}

RarArchive ArchiveOf(const std::vector<RarFile>& files, bool solid) {
  RarArchive a;
  if (solid) a.archiveFlags = SolidArchive;
  for (size_t i = 0; i < files.size(); ++i) {
    RarFile f = files[i];
    // f is a copy, so the caller's files keep their flags. The first file has no stream before it
    // to continue.
    if (solid && i > 0) f.flags |= SolidFlag;
    a.items.push_back(f);
  }
  return a;
}

Bytes BuildRar(const RarArchive& archive, RarLayout* layoutOut) {
  RarLayout layout;
  Bytes out;
  Append(out, archive.marker);
  layout.archiveHeader = out.size();
  Append16(out, 0);
  out.push_back(0x73);
  Append16(out, archive.archiveFlags);
  Append16(out, 0);
  // These six zero bytes bring the fixed part to 13 bytes: 2 + 1 + 2 + 2 + 2 + 4.
  Append16(out, 0);
  Append32(out, 0);
  Append(out, archive.archiveExtra);
  Seal(out, layout.archiveHeader, archive.archiveHeaderSize, archive.archiveHeaderCrc);
  for (const RarItem& item : archive.items) {
    // Both offset lists grow by one per item, so index i in either belongs to items[i].
    layout.block.push_back(out.size());
    if (const RarFile* f = std::get_if<RarFile>(&item)) {
      WriteFile(out, *f);
      layout.data.push_back(out.size());
      Append(out, f->packed);
    } else {
      const RarBlock& b = std::get<RarBlock>(item);
      WriteBlock(out, b);
      layout.data.push_back(out.size());
      Append(out, b.data);
    }
  }
  layout.end = out.size();
  if (archive.endBlock) WriteBlock(out, EndBlock());
  if (layoutOut) *layoutOut = layout;
  return out;
}

bool HaveUnar() {
  // The shell is started on the first call; later calls reuse the answer.
  static const bool have = std::system("command -v unar >/dev/null 2>&1 && command -v lsar >/dev/null 2>&1") == 0;
  return have;
}

}  // namespace rartest
