// The RAR 5 directory as this project reads it: every file's name, size and
// CRC-32 as its header gives them, and whether libarchive decodes its data
// as it stands; from a damaged archive either nothing or the directory whole.
#include "archive/rar_five_directory.h"

#include <gtest/gtest.h>

#include "archive/listed_files.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;
using sevenziptest::Rar5File;

namespace {

bool Parse(const Bytes& archive, std::vector<ListedFile>& files) {
  return listedtest::ParseWith(ParseRarFiveDirectory, archive, files);
}

std::vector<Rar5File> Contents() {
  Rar5File folder{"dir", {}};
  folder.directory = true;
  Rar5File unknown{"dir/u.pce", MakeImage(13000, 3)};
  unknown.unknownSize = true;
  Rar5File encrypted{"e.pce", MakeImage(14000, 4)};
  encrypted.encrypted = true;
  Rar5File split{"s.pce", MakeImage(15000, 5)};
  split.split = true;
  return {{"a.pce", MakeImage(20000, 1)}, folder, unknown, encrypted, split, {"empty.pce", {}}};
}

TEST(RarFiveDirectory, GivesEachFilesNameSizeAndCrcAsWritten) {
  const std::vector<Rar5File> contents = Contents();
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    std::vector<ListedFile> files;
    ASSERT_TRUE(Parse(sevenziptest::BuildRar5(contents, solid), files));
    ASSERT_EQ(files.size(), contents.size());
    struct Expected {
      uint64_t size;
      bool hasCrc, readable;
    } expected[] = {{20000, true, true}, {0, false, false}, {0, false, false},
                    {14000, true, false}, {15000, true, false}, {0, true, true}};
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(contents[i].name);
      EXPECT_EQ(files[i].name, contents[i].name);
      EXPECT_EQ(files[i].size, expected[i].size);
      EXPECT_EQ(files[i].hasCrc, expected[i].hasCrc);
      EXPECT_EQ(files[i].readable, expected[i].readable);
      if (files[i].hasCrc) {
        EXPECT_EQ(files[i].crc, Crc32(contents[i].data));
      }
    }
  }
}

// The archiver's own archives (compressed, solid, folders): the files stand
// in the order libarchive walks the entries, with its names and sizes, and
// each CRC-32 is that of the bytes libarchive decodes.
TEST(RarFiveDirectory, TheArchiversArchivesAreWhatLibarchiveWalks) {
  SKIP_WITHOUT_LIBARCHIVE();
  for (const char* sample : {"rar5-solid.rar", "rar5-subdirs.rar"}) {
    SCOPED_TRACE(sample);
    const fs::path path = fs::path(DORV_SOURCE_DIR) / "tests" / "data" / "rar-samples" / sample;
    std::string bytes = ReadBytes(path);
    std::vector<ListedFile> files;
    ASSERT_TRUE(Parse(Bytes(bytes.begin(), bytes.end()), files));
    EXPECT_GT(listedtest::ExpectWhatLibarchiveWalks(files, sevenziptest::WalkWithLibarchive(path, LibarchiveFormat::Rar)),
              1);
    for (const ListedFile& f : files) EXPECT_EQ(f.readable, f.hasCrc && f.size > 0) << f.name;
  }
}

// Headers encrypted as a whole cannot be read; nor can another file.
TEST(RarFiveDirectory, EncryptedHeadersOrAnotherFileGiveNothing) {
  // The marker, then an archive encryption header (type 4, no flags,
  // version 0, no flags, KDF count, salt) with its size and CRC-32.
  const Bytes header = {21, 0x04, 0x00, 0x00, 0x00, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint32_t crc = Crc32(header);
  Bytes marker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  for (int shift = 0; shift < 32; shift += 8) marker.push_back(static_cast<uint8_t>(crc >> shift));
  for (uint8_t b : header) marker.push_back(b);
  std::vector<ListedFile> files;
  EXPECT_FALSE(Parse(marker, files));
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(Parse(MakeImage(20000, 3), files));
  EXPECT_FALSE(Parse(Bytes(), files));
}

TEST(RarFiveDirectory, DamagedArchivesGiveNothingOrTheWholeDirectory) {
  for (bool solid : {false, true})
    listedtest::ExpectDamageGivesNothingOrTheWhole(ParseRarFiveDirectory, sevenziptest::BuildRar5(Contents(), solid), 7);
}

}  // namespace
