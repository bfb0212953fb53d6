// Repairs (fix) in the rename engine, called directly: whatever stops a
// repair, the file is where it was, whole, and nothing of the repair is
// left behind; a taken name sends the file to the duplicates as it is.
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "rename/safe_move.h"
#include "run/options.h"
#include "run/run_state.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using FileMap = std::map<std::string, std::string>;

constexpr int Row = 40;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A start folder holding a.pce, the image of Row behind a copier's header,
// in a fresh run with fix.
class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  void Fresh() {
    run.reset();
    run = std::make_unique<ScratchRun>();
    ParseCatalogueCrcs();
    RunOptions.renameMode = 1;
    RunOptions.fixImages = 1;
    WriteFile(run->start / "a.pce", stored);
  }

  // The engine's part of a run's turn for the file, read just before.
  int Repair(const unsigned char* bytes, const std::string& file = "a.pce") {
    platform::IdentifyPath(file, IdentityOfFileRead);
    StoredForm form;
    form.header = true;
    form.image = bytes;
    form.length = static_cast<uint32_t>(image.size());
    testing::internal::CaptureStdout();
    int result = RenameIdentifiedEntry(Row, file.c_str(), &form);
    out = testing::internal::GetCapturedStdout();
    return result;
  }
  const unsigned char* ImageBytes() const { return stored.data() + 512; }
  FileMap Files() const { return Snapshot(run->start); }

  std::unique_ptr<ScratchRun> run;
  const Bytes image = MakeCatalogueImage(Row, 16384, 3);
  const Bytes stored = [this] {
    Bytes b(512 + image.size(), 0xFF);
    std::copy(image.begin(), image.end(), b.begin() + 512);
    return b;
  }();
  std::string out;
  const std::string target = Native("PCERen/") + EntryName(Row) + ".pce";
};

// Each way a repair can fail after its image is written: the written copy
// does not check against the row, the originals' folder cannot be made, the
// original changes under its name before it goes. The file stays where it
// was and the repaired image goes again.
TEST_F(RepairTest, WhateverStopsARepairTheFileIsWhereItWasAndNothingIsLeft) {
  struct Case {
    const char* what;
    void (*afterWrite)(const std::string&);
    void (*beforeMove)(const std::string&);
    bool originalsFolderTaken;
    int result;
    bool failed;  // the run fails in part
    std::string line;
  };
  const std::string changed = "changed since it was read; left where it is\n";
  const Case cases[] = {
      {"the copy written is spoilt",
       [](const std::string& temp) {
         std::string bytes = ReadBytes(temp);
         bytes[100] ^= 1;
         WriteFile(temp, bytes);
       },
       nullptr, false, 1, true, "Cannot repair a.pce as " + target + ": the image written is not its row's bytes; left where it is\n"},
      {"the originals' folder is a file", nullptr, nullptr, true, 0, true, "Error creating dir: 'PCEOrig'\n"},
      {"the original changes before it goes", nullptr,
       [](const std::string& from) {
         fs::remove(from);
         WriteFile(from, std::string("another file"));
       },
       false, 0, false, "a.pce " + changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    FileMap before = {{"a.pce", Str(stored)}};
    if (c.originalsFolderTaken) {
      WriteFile(run->start / "PCEOrig", std::string("a file"));
      before["PCEOrig"] = "a file";
    }
    SetAfterCopyWrittenForTesting(c.afterWrite);
    SetBeforeMoveForTesting(c.beforeMove);
    EXPECT_EQ(Repair(ImageBytes()), c.result);
    ResetSafeMove();
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(RunFailedInPart(), c.failed);
    if (c.beforeMove) before["a.pce"] = "another file";
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(LastRepair().done);
  }
}

// A repair done: the row's bytes under its name, the original in
// PCEOrig/, and a row of the changes log even under changesnew, since the
// file changed though its name did not. The outcome says the same.
TEST_F(RepairTest, ARepairDoneIsLoggedAndToldWhereItsFilesWent) {
  const std::string named = std::string(EntryName(Row)) + ".pce";
  fs::rename(run->start / "a.pce", run->start / U8(named));
  RunOptions.changesLog = 1;
  RunOptions.changesAll = 0;
  EXPECT_EQ(Repair(ImageBytes(), named), 1);
  const std::string row = "New: \"" + RowText(target) + "\"  Old: \"" + named +
                          "\"  Repaired: \"header stripped\"  Original: \"" + NativeInRow("PCEOrig/" + named) + "\"\n";
  EXPECT_EQ(out, row);
  EXPECT_EQ(ReadFile(run->start / "PCELog.txt"), row);
  EXPECT_EQ(Files(), (FileMap{{"PCERen/" + named, Str(image)}, {"PCEOrig/" + named, Str(stored)}, {"PCELog.txt", row}}));
  const RepairOutcome& done = LastRepair();
  EXPECT_TRUE(done.tried && done.done && done.header && !done.bitReversed && !done.unpacked);
  EXPECT_EQ(done.repairedAt, target);
  EXPECT_EQ(done.originalAt, Native("PCEOrig/") + named);
}

// A repair whose name in PCERen/ is taken writes nothing: the file goes to
// the duplicates folder as it is, as it would without fix.
TEST_F(RepairTest, ATakenNameSendsTheFileToTheDuplicatesAsItIs) {
  fs::create_directories(run->start / "PCERen");
  WriteFile(run->start / U8("PCERen/" + std::string(EntryName(Row)) + ".pce"), std::string("taken"));
  EXPECT_EQ(Repair(ImageBytes()), 1);
  EXPECT_EQ(out, "File " + target + " already exists (Original: a.pce)\n");
  EXPECT_EQ(Files(), (FileMap{{"PCERen/" + std::string(EntryName(Row)) + ".pce", "taken"},
                                          {"PCEDupes/" + std::string(EntryName(Row)) + ".pce", Str(stored)}}));
  EXPECT_FALSE(LastRepair().done);
}

// Bytes that the file no longer gives (read again at its turn, they were
// another image's) are never written.
TEST_F(RepairTest, AnImageNotReadAgainIsNotWritten) {
  EXPECT_EQ(Repair(nullptr), 0);
  EXPECT_EQ(out, "a.pce changed since it was read; left where it is\n");
  EXPECT_EQ(Files(), (FileMap{{"a.pce", Str(stored)}}));
}

}  // namespace
