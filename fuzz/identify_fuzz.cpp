// Identification and the format checks: an image of any size built from
// patches, tested, checksummed and identified in every mode that
// identifies.
//
// Input: options byte, name byte, 3 bytes of size, then patches of
// [3-byte offset][2-byte length][bytes] laid over a zero image.
#include <cstring>
#include <filesystem>

#include "fuzz_support.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/format_checks.h"
#include "scan/walk.h"

namespace {

const char* const Names[] = {"game.pce", "GAME.SGX", "x.tgx", ".pce", "game", "game.1", "SFGAMEA.078", "a b.csc"};

// Mostly sizes up to just past the window; large claims fold back into the
// range that is cheap to fill.
uint32_t ImageSize(uint32_t claim) {
  if (claim <= MaxImageSize + 1) return claim;
  return claim % 300000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t options = in.Byte();
  const char* name = Names[in.Byte() % std::size(Names)];
  uint32_t length = ImageSize(in.Number(3));

  dorvfuzz::ExactBuffer image(length);
  while (!in.Empty() && length > 0) {
    uint32_t offset = in.Number(3) % length;
    std::string_view patch = in.Take(in.Number(2));
    size_t n = std::min<size_t>(patch.size(), length - offset);
    std::memcpy(image.data() + offset, patch.data(), n);
  }

  // The format test and the bit-reversed CRC take any length.
  CheckImageFormat(length, image.data());
  BitSwappedCrc(image.data(), length);

  RunOptions.sectionTag = DefaultSectionTag;
  RunOptions.scanMode = options & 0x01;
  RunOptions.scanNewOnly = options >> 1 & 1;
  RunOptions.deepScan = options >> 2 & 1;
  RunOptions.listMode = options >> 3 & 1;
  RunOptions.renameMode = options >> 4 & 1;
  imageFromArchive = options >> 5 & 1;
  if (imageFromArchive) ImageExtension = ".zip";
  RunOptions.inPlace = options >> 6 & 1;
  if (options & 0x80) {  // movein
    RunOptions.fixedFolderMove = RunOptions.moveMode = RunOptions.scanMode = 1;
    std::filesystem::create_directory(dorvfuzz::HomePath() + "/temp");
  }
  // The file itself, for the rename engine to move.
  if (RunOptions.renameMode || RunOptions.fixedFolderMove) {
    dorvfuzz::WriteFile(name, reinterpret_cast<const uint8_t*>(image.data()), length);
    platform::IdentifyPath(name, IdentityOfFileRead);  // as the walk takes it at the read
  }

  bool inWindow = length >= MinImageSize && length <= MaxImageSize;
  if (inWindow) {
    GrowImageBuffer(length);
    std::memcpy(ImageBuffer.data.get(), image.data(), length);
  }
  IdentifyImage(length, name);
  CloseCachedOutputFiles();
  return 0;
}
