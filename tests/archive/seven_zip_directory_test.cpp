// The 7z directory as this project reads it: every file's name, size and
// CRC-32 as 7zz wrote them, whatever the method, the filters and the
// coding of the header; whether libarchive decodes its data; and from a
// damaged archive either nothing or the directory whole.
#include "archive/seven_zip_directory.h"

#include <gtest/gtest.h>

#include <map>

#include "archive/listed_files.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

bool Parse(const Bytes& archive, std::vector<ListedFile>& files) {
  return listedtest::ParseWith(ParseSevenZipDirectory, archive, files);
}

std::map<std::string, const ListedFile*> ByName(const std::vector<ListedFile>& files) {
  std::map<std::string, const ListedFile*> by;
  for (const ListedFile& f : files) by[f.name] = &f;
  return by;
}

const sevenziptest::Files& Contents() {
  static const sevenziptest::Files files = {{"a.pce", MakeImage(20000, 1)},
                                            {"sub/b.sgx", MakeImage(30000, 2)},
                                            {"empty.pce", {}},
                                            {"c.txt", Bytes(5000, 'c')}};
  return files;
}

TEST(SevenZipDirectory, GivesEachFilesNameSizeAndCrcAsWritten) {
  SKIP_WITHOUT_7ZZ();
  struct Case {
    std::vector<std::string> switches;
    bool readable;  // libarchive decodes the data
  } cases[] = {
      {{}, true},  // LZMA2, solid, the header packed with LZMA
      {{"-mhc=off"}, true},
      {{"-ms=off", "-m0=LZMA"}, true},
      {{"-m0=Copy"}, true},
      {{"-m0=BZip2"}, true},
      {{"-m0=PPMd"}, true},
      {{"-m0=Deflate"}, true},
      {{"-mf=BCJ2"}, true},  // four packed streams into one folder
      {{"-mf=Delta:4"}, true},
      {{"-mf=ARM64"}, false},
      {{"-m0=Deflate64"}, false},
      {{"-pSecret"}, false},  // encrypted data, the header in the clear
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& s : c.switches) label += s + " ";
    SCOPED_TRACE(label);
    Bytes archive = sevenziptest::Make7z(Contents(), c.switches);
    std::vector<ListedFile> files;
    ASSERT_TRUE(Parse(archive, files));
    auto by = ByName(files);
    EXPECT_EQ(by.size(), files.size());
    for (const auto& [name, data] : Contents()) {
      ASSERT_TRUE(by.count(name)) << name;
      const ListedFile& f = *by[name];
      EXPECT_EQ(f.size, data.size()) << name;
      EXPECT_EQ(f.hasCrc, !data.empty()) << name;
      if (!data.empty()) {
        EXPECT_EQ(f.crc, Crc32(data)) << name;
        EXPECT_EQ(f.readable, c.readable) << name;
      }
    }
    ASSERT_TRUE(by.count("sub"));
    EXPECT_EQ(by["sub"]->size, 0u);
    EXPECT_FALSE(by["sub"]->hasCrc);
  }
}

// The files stand in the order libarchive walks the entries (folders and
// empty files among them), with its names and sizes, and each CRC-32 is
// that of the bytes libarchive decodes.
TEST(SevenZipDirectory, FilesAreWhatLibarchiveWalks) {
  SKIP_WITHOUT_7ZZ();
  TempFolder folder;
  for (const std::vector<std::string>& switches : {std::vector<std::string>{}, {"-ms=off"}}) {
    const fs::path path = folder.path() / "a.7z";
    const Bytes archive = sevenziptest::Make7z(Contents(), switches);
    WriteFile(path, archive);
    std::vector<ListedFile> files;
    ASSERT_TRUE(Parse(archive, files));
    EXPECT_EQ(listedtest::ExpectWhatLibarchiveWalks(
                  files, sevenziptest::WalkWithLibarchive(path, LibarchiveFormat::SevenZip)),
              3);
  }
}

// A header that is itself encrypted cannot be read; nor can a file that is
// no 7z archive.
TEST(SevenZipDirectory, AnEncryptedHeaderOrAnotherFileGivesNothing) {
  SKIP_WITHOUT_7ZZ();
  std::vector<ListedFile> files;
  EXPECT_FALSE(Parse(sevenziptest::Make7z(Contents(), {"-pSecret", "-mhe=on"}), files));
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(Parse(MakeImage(20000, 3), files));
  EXPECT_FALSE(Parse(Bytes(), files));
}

// The signature header and the header are checked by their CRC-32s, the
// packed header by its folder's.
TEST(SevenZipDirectory, DamagedArchivesGiveNothingOrTheWholeDirectory) {
  SKIP_WITHOUT_7ZZ();
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, {"-mhc=off"}, {"-ms=off", "-m0=LZMA"}})
    listedtest::ExpectDamageGivesNothingOrTheWhole(ParseSevenZipDirectory, sevenziptest::Make7z(Contents(), switches), 5);
}

}  // namespace
