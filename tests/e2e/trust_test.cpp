// The word trust: list and scan runs identify an archive's entry by the
// CRC-32 and size of the archive's own directory when they name a row,
// without decoding it. Sound archives give what they give without the word;
// the directory's word is taken where the bytes would say otherwise; entries
// whose bytes would not be read as they stand are decoded as before.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/rar_fixtures.h"
#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/dat_writer.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using namespace rartest;

std::string N(int entry) { return EntryName(entry); }
Bytes Img(int entry, uint32_t seed = 7) { return MakeCatalogueImage(entry, 16384 + seed, seed); }

Bytes Reversed(Bytes image) {
  for (uint8_t& b : image) b = ReverseBits(b);
  return image;
}

Bytes WithHeader(const Bytes& body) {
  Bytes all = MakeNonImage(512, 99);
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

// Every way an entry is taken: a measured row, a placeholder row, a copy
// with a header, a bit-reversed copy, an image of no row, and no image.
Named Mix() {
  return {{"measured.pce", Img(12)},
          {"placeholder.pce", Img(30)},
          {"headered.pce", WithHeader(Img(31))},
          {"reversed.pce", Reversed(Img(34, 3))},
          {"unknown.pce", MakeImage(20000, 5)},
          {"noimage.pce", MakeNonImage(20000, 6)},
          {"small.pce", MakeImage(5000, 8)}};
}

// 7z archives need libarchive to be read and 7zz to be made.
bool SevenZipAtHand() { return LibarchiveBuiltIn() && sevenziptest::Have7zz(); }

// A RAR 5 archive of stored files whose data bytes are damaged: the
// headers stay whole.
Bytes DamagedRarFive(const std::vector<sevenziptest::Rar5File>& files) {
  Bytes archive = sevenziptest::BuildRar5(files);
  for (const sevenziptest::Rar5File& f : files) {
    auto at = std::search(archive.begin(), archive.end(), f.data.begin(), f.data.end());
    for (size_t i = 100; at != archive.end() && i < 200; ++i) at[static_cast<long>(i)] ^= 0x55;
  }
  return archive;
}

std::vector<ziptest::ZipFile> ZipFiles(const Named& files, uint16_t method) {
  std::vector<ziptest::ZipFile> out;
  for (const auto& [name, data] : files) out.emplace_back(name, data, method);
  return out;
}

// What a run shows and leaves: the console, the exit status, every file.
struct Outcome {
  int status;
  std::string out;
  std::map<std::string, std::string> files;
};

using Files = std::map<std::string, Bytes>;

// A run over a fresh folder holding `files`; the folder's own path in the
// console is given as "ROOT".
Outcome RunOn(const Files& files, const std::vector<std::string>& args) {
  World w;
  for (const auto& [name, bytes] : files) WriteFile(w.start / name, bytes);
  RunResult r = w.Run(args);
  const std::string root = w.root.string();
  for (size_t at = r.out.find(root); at != std::string::npos; at = r.out.find(root, at))
    r.out.replace(at, root.size(), "ROOT");
  Outcome o{r.status, r.out, {}};
  for (const auto& e : fs::recursive_directory_iterator(w.start))
    if (e.is_regular_file()) o.files[fs::relative(e.path(), w.start).generic_string()] = ReadFile(e.path());
  return o;
}

// The Have list of the built-in table holding `found`.
std::string HaveList(const std::vector<int>& found) {
  std::string text = " You have " + std::to_string(found.size()) + " of " + std::to_string(KnownCount(found)) +
                     " known NEC PC Engine - TurboGrafx-16 ROMS (1.09a)\n\n";
  for (int e : found) text += N(e) + "\n";
  return text;
}

void ExpectSameOutcome(const Outcome& with, const Outcome& without) {
  EXPECT_EQ(with.status, without.status);
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.files, without.files);
}

// Sound archives of each kind: every list and listing is what it is without
// the word, in every mode it changes and in those it does not.
TEST(Trust, SoundArchivesGiveTheSameListsAndListings) {
  const Named mix = Mix();
  Files archives = {
      {"deflated.zip", ziptest::BuildZip(ziptest::ZipPlan(ZipFiles(mix, 8)))},
      {"stored.zip", ziptest::BuildZip(ziptest::ZipPlan(ZipFiles(mix, 0)))},
      {"one.zip", ziptest::ZipOf({{"game.pce", Img(40)}})},
      {"compressed.rar", CompressedRar(mix)},
      {"solid.rar", CompressedRar(mix, true)},
      {"stored.rar", StoredRar(mix)},
  };
  std::vector<int> found = {12, 30, 31, 34, 40};
  if (LibarchiveBuiltIn()) {
    sevenziptest::Rar5File folder{"dir", {}};
    folder.directory = true;
    const std::vector<sevenziptest::Rar5File> five = {{"a.pce", Img(43)}, folder, {"dir/b.pce", Img(30, 11)}};
    archives["five.rar"] = sevenziptest::BuildRar5(five);
    archives["five-solid.rar"] = sevenziptest::BuildRar5(five, true);
    found.push_back(43);
  }
  if (SevenZipAtHand()) {
    archives["solid.7z"] = sevenziptest::Make7z(mix);
    archives["single.7z"] = sevenziptest::Make7z(mix, {"-ms=off", "-mhc=off"});
    // Folders and an empty file among the entries: each file at its place.
    archives["folders.7z"] =
        sevenziptest::Make7z({{"sub/a.pce", Img(41)}, {"empty.pce", {}}, {"sub/deeper/b.pce", Img(12, 9)}});
    found.push_back(41);
  }
  std::sort(found.begin(), found.end());
  for (std::vector<std::string> mode : {std::vector<std::string>{"list"}, {"scannew"}, {"scan"}, {"scannew", "deep"}}) {
    SCOPED_TRACE(mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
    Outcome without = RunOn(archives, mode);
    mode.push_back("trust");
    Outcome with = RunOn(archives, mode);
    ExpectSameOutcome(with, without);
    if (mode[0] == "list") {
      EXPECT_EQ(with.files.at("PCEHave.txt"), HaveList(found));
    }
  }
}

// The directory's word is what counts: an entry whose data cannot be read,
// or reads as another image, is the row its directory names. That it is
// taken without decoding shows in the first: without the word it is a
// damaged entry.
TEST(Trust, TheDirectoryIsTakenAtItsWordWhereItNamesARow) {
  const Bytes image = Img(50), other = Img(51);
  ziptest::ZipFile broken("broken.pce", image);
  broken.payload = ziptest::BrokenStream();
  ziptest::ZipFile liar("liar.pce", other);
  liar.crc = EntryCrc(52);  // the directory names row 52, the bytes are row 51's
  std::vector<RarFile> rarBroken = {CompressedFiles({{"broken.pce", image}}, false)[0]};
  rarBroken[0].packed.assign(rarBroken[0].packed.size(), 0xA5);
  Files files = {{"broken.zip", ziptest::BuildZip(ziptest::ZipPlan({broken}))},
                 {"liar.zip", ziptest::BuildZip(ziptest::ZipPlan({liar}))},
                 {"broken.rar", BuildRar(ArchiveOf(rarBroken))}};
  if (LibarchiveBuiltIn()) files["broken5.rar"] = DamagedRarFive({{"broken.pce", image}});
  if (SevenZipAtHand()) {
    // Stored, the directory after the data: the data's bytes damaged.
    Bytes sevenZip = sevenziptest::Make7z({{"broken.pce", image}}, {"-m0=Copy", "-mhc=off"});
    for (size_t i = 1000; i < 1100; ++i) sevenZip[i] ^= 0x55;
    files["broken.7z"] = sevenZip;
  }

  Outcome without = RunOn(files, {"list"});
  EXPECT_NE(without.out.find("Error reading broken.zip ... skipping\n"), std::string::npos) << without.out;
  EXPECT_NE(without.out.find("unrar: error unpacking broken.rar\n"), std::string::npos) << without.out;
  if (SevenZipAtHand()) {
    EXPECT_NE(without.out.find("Error reading broken.7z ... skipping\n"), std::string::npos) << without.out;
  }
  EXPECT_EQ(without.files.at("PCEHave.txt"), HaveList({51}));

  Outcome with = RunOn(files, {"list", "trust"});
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(WalkOutput(with.out), "");
  EXPECT_EQ(with.files.at("PCEHave.txt"), HaveList({50, 52}));
  EXPECT_EQ(with.files.count("Dorv_ZIP.txt") + with.files.count("Dorv_RAR.txt") + with.files.count("Dorv_7Z.txt"), 0u);

  // scannew lists nothing the directory names; the modes that rename, and
  // scan, which lists both checksums of every image, read the bytes.
  Outcome scannew = RunOn(files, {"scannew", "trust"});
  EXPECT_EQ(WalkOutput(scannew.out), "");
  EXPECT_EQ(scannew.files.count("PCEScan.txt"), 0u);
  for (const char* mode : {"scan", "rename", "inplace"}) {
    SCOPED_TRACE(mode);
    ExpectSameOutcome(RunOn(files, {mode, "trust"}), RunOn(files, {mode}));
  }
}

// Where the bytes would not be read as they stand (an encrypted entry, a
// method or filter the reader does not take, a RAR entry split over
// volumes, one whose name an earlier entry has, which extraction by name
// never reaches), or the directory names no row, the entry is decoded as
// without the word. Each entry here is damaged too, or cannot be decoded,
// so a trusted one would show.
TEST(Trust, EntriesNotReadAsTheyStandAreDecodedAsBefore) {
  const Bytes image = Img(60);
  auto zipEntry = [&](const char* name, auto damage) {
    ziptest::ZipFile f(name, image);
    f.payload = ziptest::BrokenStream();
    damage(f);
    return f;
  };
  std::vector<ziptest::ZipFile> zipEntries = {
      zipEntry("encrypted.pce", [](ziptest::ZipFile& f) { f.flags = 1; }),
      zipEntry("bzip2.pce", [](ziptest::ZipFile& f) { f.method = 12; }),
      zipEntry("newer.pce", [](ziptest::ZipFile& f) { f.versionNeeded = 45; }),
      zipEntry("nothing.pce", [](ziptest::ZipFile& f) { f.crc = 0x12345678; }),
  };
  auto rarEntry = [&](const char* name, uint16_t flags) {
    RarFile f = StoredFile(name, image);
    f.packed.assign(f.packed.size(), 0x5A);  // read as stored: other bytes
    f.flags = flags;
    return f;
  };
  std::vector<RarFile> rarEntries = {rarEntry("encrypted.pce", EncryptedFlag), rarEntry("split.pce", 0x0002),
                                     rarEntry("twice.pce", 0), rarEntry("twice.pce", 0)};
  rarEntries[3].packed = image;  // the sound one is never reached by its name
  Files files = {{"r.rar", BuildRar(ArchiveOf(rarEntries))}};
  for (size_t i = 0; i < zipEntries.size(); ++i)
    files["z" + std::to_string(i) + ".zip"] = ziptest::BuildZip(ziptest::ZipPlan({zipEntries[i]}));
  if (LibarchiveBuiltIn()) {
    sevenziptest::Rar5File encrypted{"e.pce", image}, split{"s.pce", image};
    encrypted.encrypted = true;
    split.split = true;
    files["five.rar"] = DamagedRarFive({encrypted, split});
  }
  if (SevenZipAtHand()) {
    files["arm64.7z"] = sevenziptest::Make7z({{"a.pce", image}}, {"-mf=ARM64"});
    files["secret.7z"] = sevenziptest::Make7z({{"a.pce", image}}, {"-pSecret"});
  }
  for (const char* mode : {"list", "scannew"}) {
    SCOPED_TRACE(mode);
    Outcome with = RunOn(files, {mode, "trust"});
    ExpectSameOutcome(with, RunOn(files, {mode}));
    EXPECT_EQ(with.out.find(N(60)), std::string::npos) << with.out;
  }
}

// A DAT row names its size too: an entry whose directory gives the row's
// CRC with another size is decoded.
TEST(Trust, WithADatTheSizeMustBeTheRowsToo) {
  const Bytes image = MakeImage(20000, 9);
  const std::string dat = ClrMameProDat("Mine", {OneRomGame("Game (Japan)", Crc32(image), image.size())});
  ziptest::ZipFile sized("game.pce", image), resized("game.pce", image);
  sized.payload = resized.payload = ziptest::BrokenStream();
  resized.uncompressedSize = static_cast<uint32_t>(image.size() + 1);
  const Files files = {{"x.dat", Bytes(dat.begin(), dat.end())},
                       {"sized.zip", ziptest::BuildZip(ziptest::ZipPlan({sized}))},
                       {"resized.zip", ziptest::BuildZip(ziptest::ZipPlan({resized}))}};
  Outcome with = RunOn(files, {"list", "dat", "x.dat", "trust"});
  EXPECT_EQ(WalkOutput(with.out), "Error in zipfile resized.zip\nThe zipfile seems to be corrupt, please check it\n"
                                  "Error reading resized.zip ... skipping\n");
  EXPECT_EQ(with.files.at("PCEHave.txt"), " You have 1 of 1 known Mine ROMS (1.09a)\n\nGame (Japan)\n");
}

}  // namespace
