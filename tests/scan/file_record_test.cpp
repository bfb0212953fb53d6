// A file read ahead of its turn holds no image bytes in its record: a
// repair reads the file once more at its turn, and writes nothing when the
// file is no longer the one read, even where its name, size and time are.
#include "scan/file_record.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "rename/rename_engine.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using FileMap = std::map<std::string, std::string>;

constexpr int Row = 40;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Headered(const Bytes& image) { return std::string(512, '\xff') + Str(image); }

TEST(ReadAgain, ARepairAtItsTurnWritesOnlyTheImageTheRecordIdentified) {
  const Bytes image = MakeCatalogueImage(Row, 16384, 3), other = MakeCatalogueImage(Row + 1, 16384, 4);
  const std::string renamed = "PCERen/" + std::string(EntryName(Row)) + ".pce";
  struct Case {
    const char* what;
    void (*change)(const fs::path& file, const std::string& otherBytes);
    bool repaired;
  };
  const Case cases[] = {
      {"unchanged", nullptr, true},
      {"another file under its name",
       [](const fs::path& file, const std::string& otherBytes) {
         fs::remove(file);
         WriteFile(file, otherBytes);
       },
       false},
      // Rewritten in place with bytes of the same size and its time put
      // back: only the image's CRC tells.
      {"other bytes, the same size and time",
       [](const fs::path& file, const std::string& otherBytes) {
         const fs::file_time_type time = fs::last_write_time(file);
         WriteFile(file, otherBytes);
         fs::last_write_time(file, time);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchRun run;
    ASSERT_TRUE(GrowImageBuffer(InitialImageCapacity));
    ASSERT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
    ParseCatalogueCrcs();
    RunOptions.renameMode = 1;
    RunOptions.fixImages = 1;
    const fs::path file = run.start / "a.pce";
    WriteFile(file, Headered(image));
    FileRecord record;
    BeginRecording(record);
    DispatchFile("a.pce");
    EndRecording();
    if (c.change) c.change(file, Headered(other));
    const std::string out = Console([&] { ApplyFileRecord(record, "a.pce"); });
    FileMap files = Snapshot(run.start);
    if (c.repaired) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(files, (FileMap{{renamed, Str(image)}, {"PCEOrig/a.pce", Headered(image)}}));
    } else {
      EXPECT_EQ(out, "a.pce changed since it was read; left where it is\n");
      EXPECT_EQ(files, (FileMap{{"a.pce", Headered(other)}}));
    }
  }
}

}  // namespace
