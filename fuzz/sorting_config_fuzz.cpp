// The sorting configuration file and the pattern matcher: DorvInfo.cfg as
// read at start-up, every catalogue name matched against it, the extension
// list it sets, and the audits built on it.
//
// Input: flags byte; with flag 1 a section name up to a NUL; the rest is
// the file.
#include <string>

#include "catalogue/catalogue.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "sorting/audits.h"
#include "sorting/sorting_config.h"

namespace {

const char* const FileNames[] = {"game.pce", "GAME.SGX", "game", ".pce", "a.b.c", "x.", "", "game.zip"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t flags = in.Byte();
  RunOptions.sectionTag = DefaultSectionTag;
  if (flags & 1) RunOptions.sectionTag = "[" + std::string(in.Piece()) + "]";
  dorvfuzz::WriteFile(ProgramFolder + ConfigFileName, in.Rest());

  LoadSortingConfig();
  dorvfuzz::Check(SortPatternCount >= 0 && SortPatternCount <= MaxSortPatterns, "pattern count out of range");
  dorvfuzz::Check(!ExtensionList.empty() && ExtensionList[0] == '.', "extension list without its dot");
  for (int k = 0; k < SortPatternCount; ++k) {
    const SortPattern& p = SortPatterns[k];
    dorvfuzz::Check(!p.folder.empty() && p.folder.back() == platform::Separator, "folder without separator");
    dorvfuzz::Check(p.extension.size() < 6, "extension too long");
    // Names that are not the catalogue's: the pattern's own texts.
    int match = MatchSortPatternName(p.pattern);
    dorvfuzz::Check(match >= -1 && match < MaxSortPatterns, "match out of range");
    MatchSortPatternName(p.folder);
  }
  for (int i = 0; i < CatalogueSize; ++i) {
    int match = MatchSortPattern(i);
    dorvfuzz::Check(match >= -1 && match < MaxSortPatterns, "match out of range");
  }
  for (const char* name : FileNames) ExtensionInList(ExtensionList.c_str(), name);

  if (flags & 2) {
    RunOptions.auditMode = 1;
    RunOptions.auditReport2 = flags >> 2 & 1;
    RunOptions.auditReport5 = flags >> 3 & 1;
    RunAuditsOver(BuiltInCatalogue, CatalogueSize, 18);
  }
  return 0;
}
