// The containers read through libarchive as the walk calls them, in every
// mode that reads containers: 7z archives, and RAR archives, which reach
// the RAR 5 scan or, for entries of the 2.9 generation, the later-entry
// read.
//
// Input: the run byte (ContainerRun), whose bit 0x04 names the archive
// game.rar instead of game.7z; the rest is the archive. A RAR input that
// does not begin with "Rar!" is given the RAR 5 marker in front, so that
// the inputs reach libarchive rather than end as not a RAR file (the RAR
// container's own target covers those).
#include <filesystem>
#include <string>
#include <system_error>

#include "catalogue/found_set.h"
#include "fuzz_support.h"
#include "null_allocations.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"

namespace {

constexpr std::string_view RarFiveMarker("Rar!\x1A\x07\x01\x00", 8);

// The files this process holds open.
int OpenFiles() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t run = in.Byte();
  dorvfuzz::ContainerRun(run);
  std::string_view rest = in.Rest();
  const char* name = run & 0x04 ? "game.rar" : "game.7z";
  std::string file;
  if (run & 0x04 && rest.substr(0, 4) != "Rar!") file = RarFiveMarker;
  file += rest;
  dorvfuzz::WriteFile(name, file);
  int open = OpenFiles();
  DispatchFile(name);
  dorvfuzz::Check(ImageBuffer.capacity <= MaxImageSize, "buffer grown past the identification window");
  CloseCachedOutputFiles();
  // The journal of finds that a move opens stays open for the run by
  // design; only archives must be closed here.
  ResetFoundCounts();
  // The scan holds no archive open past its end: the rename engine may
  // move it, and the next scan of that name would go on in the old file.
  dorvfuzz::Check(OpenFiles() == open, "a file left open by the scan");
  return 0;
}
