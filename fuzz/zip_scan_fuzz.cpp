// The ZIP and gzip container scan as the walk calls it, in every mode that
// reads containers.
//
// Input: the run byte (ContainerRun; 0x04: a gzip file), a buffers byte
// (bit 0: the work buffer, where the fast inflater takes whole files, holds
// exactly the file; otherwise there is none and zlib reads everything;
// bit 1: the file has become a named pipe since it was listed, which must
// not block); the rest is the file.
#include <sys/stat.h>

#include "fuzz_support.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t run = in.Byte();
  uint8_t buffers = in.Byte();
  dorvfuzz::ContainerRun(run);
  const char* name = run & 0x04 ? "game.gz" : "game.zip";

  std::string_view file = in.Rest();
  if (buffers & 2) {
    mkfifo(name, 0600);
  } else {
    dorvfuzz::WriteFile(name, file);
  }
  if (buffers & 1) AllocateSwapBuffer(static_cast<uint32_t>(file.size()));
  DispatchFile(name);
  dorvfuzz::Check(ImageBuffer.capacity <= MaxImageSize, "buffer grown past the identification window");
  CloseCachedOutputFiles();
  return 0;
}
