// The ZIP and gzip container scan as the walk calls it, in every mode that
// reads containers. First byte: the run; the rest is the file.
#include <filesystem>

#include "fuzz_support.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "sorting/sorting_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t run = in.Byte();
  RunOptions.sectionTag = DefaultSectionTag;
  switch (run & 3) {
    case 0: RunOptions.renameMode = 1; break;
    case 1: RunOptions.listMode = 1; RunOptions.renameMode = 1; break;  // as the driver runs a list
    case 2: RunOptions.scanMode = 1; break;
    case 3:  // movein
      RunOptions.fixedFolderMove = RunOptions.moveMode = RunOptions.scanMode = RunOptions.scanRecurse = 1;
      std::filesystem::create_directory(dorvfuzz::HomePath() + "/temp");
      break;
  }
  if (run & 0x08) RunOptions.inPlace = 1;
  if (run & 0x10) ExtensionList = ".";  // every entry is a candidate
  if (run & 0x20) RunOptions.scanNewOnly = 1;
  if (run & 0x40) RunOptions.quiet = 1;
  if (run & 0x80) RunOptions.moveMode = 1;
  const char* name = run & 0x04 ? "game.gz" : "game.zip";

  std::string_view file = in.Rest();
  dorvfuzz::WriteFile(name, file);
  DispatchFile(name, file.size());
  dorvfuzz::Check(ImageBuffer.capacity <= MaxImageSize, "buffer grown past the identification window");
  CloseCachedOutputFiles();
  return 0;
}
