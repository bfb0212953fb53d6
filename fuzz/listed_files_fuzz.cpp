// The directory readers of 7z and RAR 5 archives over any bytes: each ends,
// reads only inside them, and gives either nothing or a directory whose
// files have a CRC-32 only where they say so.
//
// Input: a byte whose low bit chooses the reader (0: 7z, 1: RAR 5), then
// the archive.
#include <cstring>
#include <vector>

#include "archive/rar_five_directory.h"
#include "archive/seven_zip_directory.h"
#include "fuzz_support.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
};

bool FromMemory(void* source, uint64_t at, unsigned char* out, size_t n) {
  const Memory& m = *static_cast<const Memory*>(source);
  if (at > m.size || n > m.size - at) dorvfuzz::Fail("a directory reader asked for bytes past the end");
  std::memcpy(out, m.data + at, n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  DirectoryParser parse = data[0] & 1 ? ParseRarFiveDirectory : ParseSevenZipDirectory;
  Memory memory{data + 1, size - 1};
  std::vector<ListedFile> files;
  if (!parse(memory.size, FromMemory, &memory, files)) {
    if (!files.empty()) dorvfuzz::Fail("a directory that could not be read left files");
    return 0;
  }
  for (const ListedFile& f : files) {
    if (!f.hasCrc && f.crc != 0) dorvfuzz::Fail("a file without a CRC-32 has one");
  }
  return 0;
}
