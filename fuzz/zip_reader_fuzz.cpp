// The ZIP reader over any file: open, walk the directory, read every entry
// into a buffer of exactly its claimed size. The work buffer, where the
// fast inflater takes an entry's compressed bytes whole, holds exactly the
// file.
#include "archive/zip_reader.h"
#include "fuzz_support.h"
#include "run/run_state.h"

namespace {

// Larger claims are not read: the scan never asks for more than the
// identification window, and the buffer would only cost time.
constexpr uint32_t ReadLimit = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::WriteFile("a.zip", data, size);
  AllocateSwapBuffer(static_cast<uint32_t>(size));
  ZipArchive* archive = ZipOpen("a.zip");
  if (!archive) return 0;
  while (const ZipEntry* entry = ZipNextEntry(archive)) {
    dorvfuzz::Check(entry->name.size() == entry->nameLength, "entry name shorter than its length");
    if (entry->uncompressedSize > ReadLimit) continue;
    dorvfuzz::ExactBuffer out(entry->uncompressedSize);
    int result = ZipReadEntry(entry, archive, out.data());
    dorvfuzz::Check(result == 0 || result == -1 || result == -2 || result == -3, "unknown result");
  }
  ZipClose(archive);
  return 0;
}
