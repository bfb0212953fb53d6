// The found-set file DorvPCE.db and the Have list as read at start-up, and
// the promise that what was read is what the lists then write: written and
// read again, the same entries are found.
//
// Input: flags byte; flag 1: the found-set file, flag 2: the Have list,
// flag 16: a journal left by a run that ended before it could replace the
// found-set file. Each but the last present one is preceded by 2 bytes
// giving its length.
#include <array>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "fuzz_support.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"

namespace {

std::array<bool, CatalogueSize> FoundNow() {
  std::array<bool, CatalogueSize> found{};
  for (int i = 0; i < CatalogueSize; ++i) {
    dorvfuzz::Check(FoundCounts.total[i] == 0 || FoundCounts.total[i] == 1, "a count read from a file above 1");
    found[i] = FoundCounts.total[i] != 0;
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t flags = in.Byte();
  RunOptions.sectionTag = DefaultSectionTag;
  RunOptions.noDatabase = flags >> 2 & 1;
  RunOptions.oldFormat = flags >> 3 & 1;
  RunOptions.listMode = RunOptions.renameMode = 1;
  bool db = flags & 1, have = flags & 2, journal = flags & 16;
  std::string_view dbText = db ? (have || journal ? in.Take(in.Number(2)) : in.Rest()) : std::string_view();
  std::string_view haveText = have ? (journal ? in.Take(in.Number(2)) : in.Rest()) : std::string_view();
  if (db) dorvfuzz::WriteFile(ProgramFolder + "DorvPCE.db", dbText);
  if (have) dorvfuzz::WriteFile("PCEHave.txt", haveText);
  // A number no live process has: the journal of a run that has ended.
  if (journal) dorvfuzz::WriteFile(ProgramFolder + "DorvPCE.db.999999999.jnl", in.Rest());

  PrepareCatalogue();
  std::array<bool, CatalogueSize> read = FoundNow();
  WriteMissList();
  WriteHaveList();
  CloseCachedOutputFiles();

  ResetFoundCounts();
  PrepareCatalogue();
  dorvfuzz::Check(FoundNow() == read, "the lists written lost or added an entry");
  CloseCachedOutputFiles();
  return 0;
}
