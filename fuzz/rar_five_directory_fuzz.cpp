// The RAR 5 directory reader over any bytes: it ends, reads only inside them,
// and gives either nothing or a directory whose files have a CRC-32 only
// where they say so.
#include <cstring>
#include <vector>

#include "archive/rar_five_directory.h"
#include "fuzz_support.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
};

bool FromMemory(void* source, uint64_t at, unsigned char* out, size_t n) {
  const Memory& m = *static_cast<const Memory*>(source);
  if (at > m.size || n > m.size - at) dorvfuzz::Fail("the RAR 5 directory reader asked for bytes past the end");
  std::memcpy(out, m.data + at, n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory memory{data, size};
  std::vector<ListedFile> files;
  if (!ParseRarFiveDirectory(size, FromMemory, &memory, files)) {
    if (!files.empty()) dorvfuzz::Fail("a RAR 5 directory that could not be read left files");
    return 0;
  }
  for (const ListedFile& f : files) {
    if (!f.hasCrc && f.crc != 0) dorvfuzz::Fail("a RAR 5 file without a CRC-32 has one");
  }
  return 0;
}
