// What the tests of the 7z and RAR 5 directory readers share: a reader
// over bytes in memory, the check of damaged copies, and the comparison
// with what libarchive walks and decodes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/listed_file.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

namespace listedtest {

using dorvtest::Bytes;

inline bool FromMemory(void* source, uint64_t at, unsigned char* out, size_t n) {
  const Bytes& b = *static_cast<const Bytes*>(source);
  if (at > b.size() || n > b.size() - at) return false;
  std::memcpy(out, b.data() + at, n);
  return true;
}

inline bool ParseWith(DirectoryParser parse, const Bytes& archive, std::vector<ListedFile>& files) {
  return parse(archive.size(), FromMemory, const_cast<Bytes*>(&archive), files);
}

// Copies of a sound archive with a byte changed, cut short, or with a byte
// inserted: every header is checked by a CRC-32, so each gives no
// directory, or (damage in the files' data alone) the same one.
inline void ExpectDamageGivesNothingOrTheWhole(DirectoryParser parse, const Bytes& sound, uint32_t seed) {
  std::vector<ListedFile> whole;
  ASSERT_TRUE(ParseWith(parse, sound, whole));
  std::mt19937 rng(seed);
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = sound;
    switch (round % 3) {
      case 0: damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
      case 1: damaged.resize(rng() % damaged.size()); break;
      case 2:
        damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(rng() % damaged.size()), static_cast<uint8_t>(rng()));
        break;
    }
    std::vector<ListedFile> files;
    if (!ParseWith(parse, damaged, files)) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    ASSERT_EQ(files.size(), whole.size()) << round;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].name, whole[i].name) << round;
      EXPECT_EQ(files[i].size, whole[i].size) << round;
      EXPECT_EQ(files[i].crc, whole[i].crc) << round;
    }
  }
}

// The files stand in the order libarchive walks the entries, with its
// names (a folder's without the '/' libarchive ends it with) and sizes,
// and each CRC-32 is that of the bytes libarchive decodes. The number of
// files with data compared.
inline int ExpectWhatLibarchiveWalks(const std::vector<ListedFile>& files,
                                     const std::vector<sevenziptest::WalkedEntry>& walked) {
  EXPECT_EQ(files.size(), walked.size());
  int withData = 0;
  for (size_t i = 0; i < files.size() && i < walked.size(); ++i) {
    std::string name = walked[i].name;
    if (!name.empty() && name.back() == '/') name.pop_back();
    EXPECT_EQ(files[i].name, name);
    if (!files[i].hasCrc || files[i].size == 0) continue;
    ++withData;
    EXPECT_EQ(files[i].size, walked[i].size) << files[i].name;
    EXPECT_EQ(files[i].crc, walked[i].crc) << files[i].name;
  }
  return withData;
}

}  // namespace listedtest
