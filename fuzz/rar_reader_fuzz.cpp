// The RAR reader over any file: the listing, every listed entry extracted
// by name, and the open-archive walk that takes the entries in archive order.
#include <memory>

#include "archive/rar_reader.h"
#include "fuzz_support.h"

namespace {

// Larger claims are not read: the scan never asks for more than the
// identification window, and the buffer would only cost time.
constexpr uint32_t ReadLimit = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::WriteFile("a.rar", data, size);
  RarEntryInfo* list = nullptr;
  int count = RarListArchive(&list, "a.rar");
  int listed = 0;
  for (RarEntryInfo* e = list; e; e = e->next) {
    ++listed;
    dorvfuzz::Check(e->name.size() <= RarMaxNameLength, "entry name past its limit");
    if (e->unpackedSize > ReadLimit) continue;
    // By name, the first entry of that name is taken (names compare case
    // and separator blind and end at a NUL), which need not be this one;
    // the reader sizes its own buffer to the entry it takes.
    std::unique_ptr<unsigned char[]> out;
    uint32_t produced = 0;
    RarExtractFile("a.rar", e->name.c_str(), out, &produced);
  }
  dorvfuzz::Check(listed == count, "count and list differ");

  // The walk of the container: every entry in archive order through one
  // open archive, each into a buffer of exactly its size.
  RarExtraction x;
  if (RarOpenExtraction(x, "a.rar")) {
    for (RarEntryInfo* e = list; e; e = e->next) {
      if (RarSeekEntry(x, e->name.c_str()) != RarSeek::Found) break;
      uint32_t want = static_cast<uint32_t>(x.entry.unpackedSize);
      if (x.entry.unpackedSize > ReadLimit) continue;
      dorvfuzz::ExactBuffer out(want);
      uint32_t produced = 0;
      RarReadEntry(x, out.data(), &produced);
      dorvfuzz::Check(produced <= want, "more bytes made than the entry holds");
    }
    RarCloseExtraction(x);
  }
  RarFreeList(list);
  return 0;
}
