// Names made into file names: the fits to Joliet and FATX, the separator,
// joined tags, the MESS export's columns, the extension of a file name, the
// numbered names of the duplicates folder and the changes log line.
//
// Input: options byte, separator character, then a name up to a NUL and a
// second name (the old file name of the changes log).
#include <string>

#include "catalogue/mess_export.h"
#include "fuzz_support.h"
#include "rename/name_transforms.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t options = in.Byte();
  RunOptions.sectionTag = DefaultSectionTag;
  RunOptions.forceJoliet = options & 1;
  RunOptions.forceXbox = options >> 1 & 1;
  RunOptions.separatorSet = options >> 2 & 1;
  RunOptions.noSeparator = options >> 3 & 1;
  RunOptions.changesLog = options >> 4 & 1;
  RunOptions.changesReversed = options >> 5 & 1;
  RunOptions.changesAll = options >> 6 & 1;
  RunOptions.separatorChar = static_cast<char>(in.Byte());
  const std::string name(in.Piece());
  const std::string oldName(in.Piece());

  std::string fitted = name;
  ApplyNameTransforms(fitted);
  dorvfuzz::Check(FitJolietName(name).size() < 60, "Joliet name of 60 or more");
  std::string fatx = FitFatxName(name);
  dorvfuzz::Check(fatx.size() <= 38, "FATX name longer than 38");
  dorvfuzz::Check(fatx.find_first_of("+,;=") == std::string::npos, "FATX name with a forbidden character");
  std::string joined = name;
  JoinAdjacentTags(joined);
  dorvfuzz::Check(joined.find("][") == std::string::npos, "adjacent tags left");
  std::string separated = name;
  ApplySeparator(separated);
  if (RunOptions.noSeparator) dorvfuzz::Check(separated.find(' ') == std::string::npos, "blank left");

  MessColumnsForName(name.c_str(), options >> 7 & 1);
  const char* extension = FileExtension(name.c_str());
  dorvfuzz::Check(extension >= name.c_str() && extension <= name.c_str() + name.size(), "extension outside name");
  LowerCopy(name.c_str());

  // The numbers of a duplicate run out, always.
  std::string numbered = name;
  int steps = 0;
  while (NextNumberedName(numbered)) dorvfuzz::Check(++steps <= 100, "numbered names never run out");

  LogChange(oldName.c_str(), name.c_str());
  return 0;
}
