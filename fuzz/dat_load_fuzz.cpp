// A DAT file as a run loads it: plain or inside a ZIP archive, its form
// taken from the content, then the loaded table's found set read and
// written. Input: the file.
#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "catalogue/found_set.h"
#include "fuzz_support.h"
#include "run/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::WriteFile(dorvfuzz::StartPath() + "/fuzz.dat", data, size);
  bool loaded = LoadDatCatalogue("fuzz.dat");
  dorvfuzz::Check(loaded == (Catalogue.fromDat), "the table does not say whether a DAT was loaded");
  if (loaded) {
    RunOptions.listMode = RunOptions.renameMode = 1;
    PrepareCatalogue();
    dorvfuzz::Check(FoundCounts.total.size() == static_cast<size_t>(Catalogue.size()), "counters not of the table");
    for (int i = 0; i < Catalogue.size(); i += 2) FoundCounts.total[static_cast<size_t>(i)] = 1;
    WriteHaveList();
    ResetFoundCounts();
    PrepareCatalogue();
    // The record names each row found, among rows that share a CRC too:
    // exactly the rows found come back.
    for (int i = 0; i < Catalogue.size(); ++i)
      dorvfuzz::Check(FoundCounts.total[static_cast<size_t>(i)] == (i % 2 == 0 ? 1 : 0), "the DAT's record lost or added a find");
  }
  dorvfuzz::Outcome(loaded ? static_cast<uint64_t>(Catalogue.size()) : 0);
  return 0;
}
