// The tool installed where its folder cannot be written (a read-only bind
// mount of the executable's folder in the run's private namespace): the
// found set and the sorting configuration move to the user's own folders,
// the files beside the executable win where they exist, and the run names
// what it uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/dat_writer.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

#ifndef _WIN32

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

RunSettings ReadOnlyBin(const World& w) {
  RunSettings s;
  const std::string bin = w.bin.string();
  s.before = "mount --bind '" + bin + "' '" + bin + "' && mount -o remount,bind,ro '" + bin + "'";
  return s;
}

std::string Using(const fs::path& file, const World& w) {
  return "Using " + file.string() + " (" + w.bin.string() + "/ cannot be written)\n";
}

TEST(InstalledTool, KeepsItsRecordInTheUserDataFolder) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  WriteFile(w.start / "z.pce", MakeCatalogueImage(EntryIndexByName("Zipang (J)")));
  const fs::path db = w.home / ".local/share/DorvPCE/DorvPCE.db";
  RunResult r = w.Run({"list"}, ReadOnlyBin(w));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Cannot open " + (w.home / ".config/DorvPCE/DorvInfo.cfg").string() +
                       ", Using Default Settings\n" + Using(db, w) + "Unable to open DorvPCE.db\n"),
            0u)
      << r.out;
  EXPECT_TRUE(Exists(db));
  EXPECT_FALSE(Exists(w.bin / "DorvPCE.db"));

  // The next run finds it there; the configuration is read from the
  // user's configuration folder and says so.
  fs::create_directories(w.home / ".config/DorvPCE");
  WriteFile(w.home / ".config/DorvPCE/DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.x\n");
  r = w.Run({"list"}, ReadOnlyBin(w));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(Using(w.home / ".config/DorvPCE/DorvInfo.cfg", w) + Using(db, w) +
                       "Found DorvPCE.db, Ignoring PCEHave\n"),
            0u)
      << r.out;
  EXPECT_TRUE(Has(r.out, "Scanning ./*.pce.x\n")) << r.out;

  // $XDG_DATA_HOME and $XDG_CONFIG_HOME take the place of the defaults.
  RunSettings chosen = ReadOnlyBin(w);
  chosen.environment = {"XDG_DATA_HOME=" + (w.root / "data").string(), "XDG_CONFIG_HOME=" + (w.root / "conf").string()};
  r = w.Run({"list"}, chosen);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Cannot open " + (w.root / "conf/DorvPCE/DorvInfo.cfg").string() +
                       ", Using Default Settings\n" + Using(w.root / "data/DorvPCE/DorvPCE.db", w)),
            0u)
      << r.out;
  EXPECT_TRUE(Exists(w.root / "data/DorvPCE/DorvPCE.db"));
}

TEST(InstalledTool, FilesBesideTheExecutableWin) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.y\n");
  WriteFile(w.bin / "DorvPCE.db", std::string("DORV\0\0\0\6", 8));
  fs::create_directories(w.home / ".config/DorvPCE");
  WriteFile(w.home / ".config/DorvPCE/DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.x\n");
  RunResult r = w.Run({"scan"}, ReadOnlyBin(w));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Found DorvPCE.db, Ignoring PCEHave\n"), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "Scanning ./*.pce.y\n")) << r.out;
  EXPECT_FALSE(Exists(w.home / ".local"));

  // With a writable folder nothing changes: the files are kept beside the
  // executable, and the user's folders are not looked at.
  fs::remove(w.bin / "DorvInfo.cfg");
  fs::remove(w.bin / "DorvPCE.db");
  WriteFile(w.start / "z.pce", MakeCatalogueImage(EntryIndexByName("Zipang (J)")));
  r = w.Run({"list"});
  EXPECT_EQ(r.out.find("Cannot open " + (w.bin / "DorvInfo.cfg").string() + ", Using Default Settings\n"), 0u)
      << r.out;
  EXPECT_TRUE(Exists(w.bin / "DorvPCE.db"));
  EXPECT_FALSE(Exists(w.home / ".local"));
}

// In a bin folder the tool is installed for every user of the machine:
// even where it could write beside itself (root), the record and the
// configuration are the user's own, and the run that starts the record
// says where. A record kept beside it before stays the one used.
TEST(InstalledTool, InABinFolderTheUserFoldersHoldItsFiles) {
  World w("bin");
  WriteFile(w.start / "z.pce", MakeCatalogueImage(EntryIndexByName("Zipang (J)")));
  const fs::path config = w.home / ".config/DorvPCE/DorvInfo.cfg";
  const fs::path db = w.home / ".local/share/DorvPCE/DorvPCE.db";
  const std::string cannotOpen = "Cannot open " + config.string() + ", Using Default Settings\n";
  RunResult r = w.Run({"list"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(cannotOpen + "Using " + db.string() + " (DorvPCE is installed in " + w.bin.string() +
                       "/)\nUnable to open DorvPCE.db\n"),
            0u)
      << r.out;
  ASSERT_TRUE(Exists(db));
  EXPECT_GT(fs::file_size(db), 8u);  // the header and the find
  EXPECT_EQ(Snapshot(w.bin).size(), 1u);  // the executable alone

  // Found there the next time, without a word; the configuration is read
  // from the user's configuration folder.
  fs::create_directories(config.parent_path());
  WriteFile(config, "[PCE-TG16]\nEXT=.pce.x\n");
  r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Found DorvPCE.db, Ignoring PCEHave\n"), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "Scanning ./*.pce.x\n")) << r.out;
  EXPECT_EQ(Snapshot(w.bin).size(), 1u);

  // Files beside it from before win, and are kept up to date there.
  fs::rename(db, w.bin / "DorvPCE.db");
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.pce.y\n");
  r = w.Run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Found DorvPCE.db, Ignoring PCEHave\n"), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "Scanning ./*.pce.y\n")) << r.out;
  EXPECT_FALSE(Exists(db));
  EXPECT_TRUE(Exists(w.bin / "DorvPCE.db"));
}

// The record of a DAT is placed by its own name: a read-only folder that
// holds the built-in table's record still sends the DAT's to the user's
// folder, where the next run finds it.
TEST(InstalledTool, TheRecordOfADatIsPlacedByItsOwnName) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  WriteFile(w.bin / "DorvPCE.db", std::string("DORV\0\0\0\6", 8));
  Bytes image = MakeImage(0x8000, 7);
  WriteFile(w.bin / "my.dat", ClrMameProDat("My Set", {OneRomGame("My Game (J)", Crc32(image), image.size())}));
  WriteFile(w.start / "g.pce", image);
  const fs::path db = w.home / ".local/share/DorvPCE/DorvPCE-My Set.db";
  for (int run = 0; run < 2; ++run) {
    RunResult r = w.Run({"list", "dat", (w.bin / "my.dat").string()}, ReadOnlyBin(w));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, Using(db, w))) << r.out;
    EXPECT_EQ(Has(r.out, "Found DorvPCE-My Set.db"), run == 1) << r.out;
    EXPECT_TRUE(Exists(db));
  }
  EXPECT_FALSE(Exists(w.bin / "DorvPCE-My Set.db"));
}

#endif

// Which folder is a bin folder follows the file system's rule for names:
// on Windows "BIN" is one, and the configuration is looked for in
// %APPDATA%; on POSIX it is a folder of another name. (NODB: nothing is
// written to the user's folders.)
TEST(InstalledTool, ABinFolderIsNamedAsTheFileSystemComparesNames) {
  World w("BIN");
#ifdef _WIN32
  const std::string config = std::string(getenv("APPDATA")) + "\\DorvPCE\\DorvInfo.cfg";
#else
  const std::string config = (w.bin / "DorvInfo.cfg").string();
#endif
  RunResult r = w.Run({"scan", "NODB"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Cannot open " + config + ", Using Default Settings\n"), 0u) << r.out;
}

}  // namespace
