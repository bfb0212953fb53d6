/*
 * Gives tests 7z archives made by 7zz and RAR 5 archives written block by block, and reads
 * archives back for checking. On Linux Make7z packs the files in a temporary folder and can keep
 * the result under a hash of the request. On Windows the same hash finds that kept archive, so
 * both sides must compute the key alike. BuildRar5 and ListRar5 mirror each other field by field,
 * so a change to the order in one needs the same change in the other.
 */
#include "support/seven_zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sevenziptest {

using namespace dorvtest;

namespace {

// Under Wine 7zz cannot be run, so the Windows tests read the archives the
// same calls made on Linux: DORV_7Z_ARCHIVES names a folder where the Linux
// tests keep each archive they make, under a hash of what was asked
// (tools/run-windows-tests.sh runs them first).
fs::path ArchiveFolder() {
  const char* folder = std::getenv("DORV_7Z_ARCHIVES");
  // An unset and an empty variable both give an empty path, which callers take as no folder.
  if (!folder || !*folder) return {};
#ifdef _WIN32
  if (folder[0] == '/') return fs::path(std::string("Z:") + folder);  // the Linux root under Wine
#endif
  return fs::path(folder);
}

// FNV-1a over the switches and every file's name, size and bytes.
std::string ArchiveKey(const Files& files, const std::vector<std::string>& switches) {
  uint64_t h = 0xcbf29ce484222325u;
  auto add = [&h](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      h ^= static_cast<const uint8_t*>(data)[i];
      h *= 0x100000001b3u;
    }
  };
  // The terminating zero is hashed too, so the switches "ab", "c" and "a", "bc" give different
  // keys.
  for (const std::string& s : switches) add(s.c_str(), s.size() + 1);
  for (const auto& [name, data] : files) {
    uint64_t size = data.size();
    add(name.c_str(), name.size() + 1);
    add(&size, sizeof size);
    add(data.data(), data.size());
  }
  // Sixteen hex digits and the terminating zero.
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(h));
  return std::string(key) + ".7z";
}

}  // namespace

bool Have7zz() {
#ifdef _WIN32
  // Looked up once per process; a later change to the folder or the variable is not noticed.
  static const bool have = !ArchiveFolder().empty() && fs::is_directory(ArchiveFolder());
#else
  static const bool have = std::system("7zz i >/dev/null 2>&1") == 0;
#endif
  return have;
}

Bytes Make7z(const Files& files, const std::vector<std::string>& switches) {
#ifdef _WIN32
  fs::path kept = ArchiveFolder() / ArchiveKey(files, switches);
  // A missing file and an empty one both end as an empty string, and so in the same failure.
  std::string made = fs::exists(kept) ? ReadBytes(kept) : std::string();
  if (made.empty()) {
    ADD_FAILURE() << "no archive made by 7zz for this call in " << ArchiveFolder()
                  << ": the Linux tests make them (tools/run-windows-tests.sh)";
    return {};
  }
  return Bytes(made.begin(), made.end());
#else
  TempFolder folder;
  fs::path in = folder.path() / "in";
  // The path is relative to the folder "in", where RunCommand starts 7zz, so the archive lands
  // beside the packed files and not among them.
  std::vector<std::string> cmd = {"7zz", "a", "-bd", "-y", "../out.7z"};
  cmd.insert(cmd.end(), switches.begin(), switches.end());
  // Ends the switches, so a file name that starts with a dash is still taken as a name.
  cmd.push_back("--");
  // A file in a folder is named by its folder, so the folder is an entry too.
  for (const auto& [name, data] : files) {
    fs::create_directories((in / name).parent_path());
    WriteFile(in / name, data);
    // "a/b.bin" and "a/c.bin" both give "a", which is passed once; a name without a slash is its
    // own top.
    std::string top = name.substr(0, name.find('/'));
    if (std::find(cmd.begin(), cmd.end(), top) == cmd.end()) cmd.push_back(top);
  }
  RunResult r = RunCommand(in, cmd);
  std::string made = ReadBytes(folder.path() / "out.7z");
  if (r.status != 0 || made.empty()) {
    ADD_FAILURE() << "7zz failed (" << r.status << "): " << r.out << r.err;
    return {};
  }
  if (fs::path keep = ArchiveFolder(); !keep.empty()) {
    fs::create_directories(keep);
    WriteFile(keep / ArchiveKey(files, switches), made);
  }
  return Bytes(made.begin(), made.end());
#endif
}

namespace {

// Seven bits a byte, lowest first, with the high bit set while more bytes follow: 300 becomes AC
// 02. The loop tests at its end so that 0 still writes one byte.
void PutVint(Bytes& out, uint64_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    out.push_back(value ? byte | 0x80 : byte);
  } while (value);
}

void PutLe32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// CRC-32 of the size field and the body, then the size field and the body.
void PutHeader(Bytes& out, const Bytes& body) {
  Bytes sized;
  PutVint(sized, body.size());
  sized.insert(sized.end(), body.begin(), body.end());
  PutLe32(out, Crc32(sized));
  out.insert(out.end(), sized.begin(), sized.end());
}

constexpr uint64_t MainHeader = 1, FileHeader = 2, EndHeader = 5;
constexpr uint64_t HasExtra = 0x0001, HasData = 0x0002, SplitAfter = 0x0010;
constexpr uint64_t FileEncryptionRecord = 0x01;
constexpr uint64_t IsDirectory = 0x0001, HasTime = 0x0002, HasCrc = 0x0004, SizeUnknown = 0x0008;

bool GetVint(const Bytes& in, size_t& at, size_t end, uint64_t& value) {
  value = 0;
  // Shifts run from 0 to 63, so a number takes at most ten bytes; one that still continues after
  // that is refused.
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= end) return false;
    uint8_t byte = in[at++];
    value |= uint64_t{byte & 0x7Fu} << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

bool GetLe32(const Bytes& in, size_t& at, size_t end, uint32_t& value) {
  // With a position past the end the subtraction wraps to a huge number and passes the first test;
  // the second one catches it.
  if (end - at < 4 || at > end) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{in[at + i]} << (8 * i);
  at += 4;
  return true;
}

}  // namespace

Bytes BuildRar5(const std::vector<Rar5File>& files, bool solid) {
  // These eight bytes are what ListRar5 steps over before the first block.
  Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  Bytes main;
  PutVint(main, MainHeader);
  PutVint(main, 0);
  PutVint(main, solid ? 0x0004 : 0);
  PutHeader(out, main);
  for (const Rar5File& f : files) {
    Bytes extra;
    if (f.encrypted) {
      // Version 0, no flags, the KDF count, then salt and IV.
      Bytes record;
      PutVint(record, FileEncryptionRecord);
      PutVint(record, 0);
      PutVint(record, 0);
      record.push_back(15);
      record.insert(record.end(), 32, 0x5A);
      // The record's size goes before it and does not count itself.
      PutVint(extra, record.size());
      extra.insert(extra.end(), record.begin(), record.end());
    }
    Bytes body;
    PutVint(body, FileHeader);
    // Data also for folders and empty files, with a size of 0.
    PutVint(body, HasData | (extra.empty() ? 0 : HasExtra) | (f.split ? SplitAfter : 0));
    // Written only when HasExtra is set, and ahead of the data size; ListRar5 reads the two in
    // this order.
    if (!extra.empty()) PutVint(body, extra.size());
    PutVint(body, f.data.size());
    PutVint(body, (f.directory ? IsDirectory : 0) | HasCrc | (f.unknownSize ? SizeUnknown : 0));
    PutVint(body, f.unknownSize ? 0 : f.data.size());
    PutVint(body, f.directory ? 0x10 : 0x20);  // attributes
    PutLe32(body, Crc32(f.data));
    PutVint(body, 0);  // version 0, stored, smallest dictionary
    PutVint(body, 0);  // Windows
    PutVint(body, f.name.size());
    body.insert(body.end(), f.name.begin(), f.name.end());
    // The extra area closes the header and is covered by its size and CRC. The data follows
    // outside both.
    body.insert(body.end(), extra.begin(), extra.end());
    PutHeader(out, body);
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  Bytes end;
  PutVint(end, EndHeader);
  PutVint(end, 0);
  PutVint(end, 0);
  PutHeader(out, end);
  return out;
}

std::vector<WalkedEntry> WalkWithLibarchive(const fs::path& archive, LibarchiveFormat format) {
  std::vector<WalkedEntry> walked;
  LibarchiveReading r;
  // An archive that cannot be opened gives the same empty list as one without entries.
  if (!LibarchiveOpen(r, archive.string().c_str(), format)) return walked;
  while (LibarchiveNextEntry(r)) {
    WalkedEntry e{r.entry.name, r.entry.size, r.entry.sizeKnown, 0};
    // Entries of unknown size, empty ones and those of 64 MiB or more are listed without being
    // decoded, so their CRC stays 0.
    if (r.entry.regular && r.entry.sizeKnown && r.entry.size > 0 && r.entry.size < (64u << 20)) {
      Bytes data(static_cast<size_t>(r.entry.size));
      uint32_t produced = 0;
      if (LibarchiveReadEntry(r, data.data(), static_cast<uint32_t>(data.size()), &produced) == LibarchiveResult::Whole)
        e.crc = Crc32(data);
    }
    walked.push_back(e);
  }
  LibarchiveClose(r);
  return walked;
}

// Checks each header's CRC before using its fields, then jumps over the data to the next block. On
// failure the entries read so far stay in the list.
bool ListRar5(const Bytes& in, std::vector<Rar5Entry>& entries) {
  entries.clear();
  size_t at = 8;
  while (at < in.size()) {
    uint32_t crc;
    uint64_t size, type, flags, extra = 0, data = 0;
    if (!GetLe32(in, at, in.size(), crc)) return false;
    size_t sizeAt = at;
    // Compared with what is left, not added to the position, so a huge size cannot wrap around.
    if (!GetVint(in, at, in.size(), size) || size > in.size() - at) return false;
    size_t end = at + static_cast<size_t>(size);
    if (Crc32(in.data() + sizeAt, end - sizeAt) != crc) return false;
    if (!GetVint(in, at, end, type) || !GetVint(in, at, end, flags)) return false;
    if ((flags & HasExtra) && !GetVint(in, at, end, extra)) return false;
    if ((flags & HasData) && !GetVint(in, at, end, data)) return false;
    // The sole way to succeed; anything after the end header is not looked at.
    if (type == EndHeader) return true;
    if (type == FileHeader) {
      Rar5Entry e;
      uint64_t fileFlags, attributes, compression, host, nameLength;
      uint32_t time;
      if (!GetVint(in, at, end, fileFlags) || !GetVint(in, at, end, e.size) || !GetVint(in, at, end, attributes))
        return false;
      if ((fileFlags & HasTime) && !GetLe32(in, at, end, time)) return false;
      e.hasCrc = (fileFlags & HasCrc) != 0;
      if (e.hasCrc && !GetLe32(in, at, end, e.crc)) return false;
      if (!GetVint(in, at, end, compression) || !GetVint(in, at, end, host) || !GetVint(in, at, end, nameLength) ||
          nameLength > end - at)
        return false;
      e.name.assign(reinterpret_cast<const char*>(in.data() + at), static_cast<size_t>(nameLength));
      e.directory = (fileFlags & IsDirectory) != 0;
      entries.push_back(e);
    }
    // Bounds the jump over the data, so the position never passes the end of the input.
    if (data > in.size() - end) return false;
    at = end + static_cast<size_t>(data);
  }
  // The input ran out before an end header, as it also does when it is no longer than the marker.
  return false;
}

}  // namespace sevenziptest
