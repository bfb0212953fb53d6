// 7z archives for tests, made by the real archiver (7zz, Debian's 7zip),
// and RAR 5 archives with stored entries, made by a small writer of the
// format's blocks, with a reader of their file headers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/libarchive_reader.h"
#include "support/test_support.h"

// Skip the test, with the reason, where the build has no libarchive, or
// where 7zz cannot be run either.
#define SKIP_WITHOUT_LIBARCHIVE() \
  if (!LibarchiveBuiltIn()) GTEST_SKIP() << "built without libarchive"
#ifdef _WIN32
#define SKIP_WITHOUT_7ZZ()   \
  SKIP_WITHOUT_LIBARCHIVE(); \
  if (!sevenziptest::Have7zz()) GTEST_SKIP() << "no archives made by 7zz on Linux (DORV_7Z_ARCHIVES)"
#else
#define SKIP_WITHOUT_7ZZ()   \
  SKIP_WITHOUT_LIBARCHIVE(); \
  if (!sevenziptest::Have7zz()) GTEST_SKIP() << "7zz (Debian's 7zip) is not installed"
#endif

namespace sevenziptest {

using dorvtest::Bytes;
using Files = std::vector<std::pair<std::string, Bytes>>;

// True when 7zz can be run here; on Windows, when the folder of archives
// that the Linux tests made is at hand (DORV_7Z_ARCHIVES).
bool Have7zz();
// The archive 7zz makes of the files with its switches (a file in a folder
// brings the folder's entry too; 7zz orders the entries itself), such as {"-m0=LZMA2", "-ms=on"}. Empty, with a
// test failure, when 7zz fails. Where DORV_7Z_ARCHIVES names a folder, the
// archive is kept there too, and on Windows it is read from there.
Bytes Make7z(const Files& files, const std::vector<std::string>& switches = {});

// RAR 5: the marker, the main header (solid flag as asked), one file
// header with its data per file (stored, with its CRC-32) and the end
// header.
struct Rar5File {
  std::string name;
  Bytes data;
  bool directory = false;
  bool unknownSize = false;  // the flag for a size not known when written
  bool encrypted = false;    // a file encryption record in the extra area (the data as it is)
  bool split = false;        // the flag of data that goes on in the next volume
};
Bytes BuildRar5(const std::vector<Rar5File>& files, bool solid = false);

// What a RAR 5 archive's file headers say, in archive order.
struct Rar5Entry {
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
  bool hasCrc = false;
  bool directory = false;
};
// False when the blocks cannot be walked to the end header.
bool ListRar5(const Bytes& archive, std::vector<Rar5Entry>& entries);

// Each entry libarchive walks in the archive, in its order, with the
// CRC-32 of the data it decodes (0 without data, or when it cannot).
struct WalkedEntry {
  std::string name;
  uint64_t size = 0;
  bool sizeKnown = false;
  uint32_t crc = 0;
};
std::vector<WalkedEntry> WalkWithLibarchive(const dorvtest::fs::path& archive, LibarchiveFormat format);

}  // namespace sevenziptest
