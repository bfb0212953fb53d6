// The RAR container scan as the walk calls it, in every mode that reads
// containers.
//
// Input: the run byte (ContainerRun); the rest is the archive.
#include "archive/rar_reader.h"
#include "fuzz_support.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  dorvfuzz::ContainerRun(in.Byte());
  std::string_view file = in.Rest();
  dorvfuzz::WriteFile("game.rar", file);
  DispatchFile("game.rar");
  dorvfuzz::Check(ImageBuffer.capacity <= MaxImageSize, "buffer grown past the identification window");
  CloseCachedOutputFiles();
  return 0;
}
