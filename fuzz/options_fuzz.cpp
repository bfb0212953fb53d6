// The command line: the input's NUL-separated pieces are the arguments.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  // A program name comes first, as in a real argv. It counts towards the 64, so at most 63 pieces
  // are used.
  std::vector<std::string> args{"DorvPCE"};
  while (!in.Empty() && args.size() < 64) args.emplace_back(in.Piece());
  std::vector<char*> argv;
  // The pointers lead into args, which must not grow from here on, or they would dangle.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Set before parsing, so a command line that names no section still has a bracketed tag to
  // check.
  RunOptions.sectionTag = DefaultSectionTag;
  ParseOptions(static_cast<int>(args.size()), argv.data());
  dorvfuzz::Check(RunOptions.messExport >= 0 && RunOptions.messExport <= 2, "messExport out of range");
  dorvfuzz::Check(!(RunOptions.forceJoliet && RunOptions.forceXbox), "two name fits at once");
  dorvfuzz::Check(RunOptions.sectionTag.size() >= 2 && RunOptions.sectionTag.front() == '[' &&
                      RunOptions.sectionTag.back() == ']',
                  "section tag without brackets");
  CloseCachedOutputFiles();
  return 0;
}
