// The RAR 2.0 decompressor over any data, alone and in solid runs: it
// never writes past the output it was given nor reads past the packed size.
//
// Input: count byte; per entry the packed size (3 bytes), the unpacked size
// (3 bytes) and a flags byte (bit 0: solid continuation, bit 1: output
// discarded); the rest is the packed data of the entries one after another.
#include <cstdio>
#include <vector>

#include "archive/rar_unpack.h"
#include "fuzz_support.h"
#include "run/messages.h"

namespace {

struct Entry {
  uint32_t packed, unpacked;
  uint8_t flags;
};

constexpr uint32_t UnpackLimit = 4u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  int count = 1 + in.Byte() % 4;
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    Entry e{in.Number(3), in.Number(3) % (UnpackLimit + 1), in.Byte()};
    entries.push_back(e);
  }
  std::string_view stream = in.Rest();
  dorvfuzz::WriteFile("packed", stream);
  FileHandle file(fopen("packed", "rb"));
  if (!file) dorvfuzz::Fail("cannot read the packed data back");

  RarUnpackStatePtr state(RarUnpackCreate());
  if (!state) return 0;
  long start = 0;
  for (const Entry& e : entries) {
    if (fseek(file.get(), start, SEEK_SET) != 0) break;
    dorvfuzz::ExactBuffer out(e.unpacked);
    uint32_t produced = 0;
    RarUnpack(*state, file.get(), e.packed, e.unpacked, e.flags & 1, e.flags & 2 ? nullptr : out.data(), &produced);
    dorvfuzz::Check(produced <= e.unpacked, "more bytes made than asked for");
    long end = ftell(file.get());
    dorvfuzz::Check(end >= start && static_cast<uint64_t>(end - start) <= e.packed, "read past the packed size");
    start += static_cast<long>(e.packed);
    if (static_cast<size_t>(start) > stream.size()) start = static_cast<long>(stream.size());
  }
  return 0;
}
