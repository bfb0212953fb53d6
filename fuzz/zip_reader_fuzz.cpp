// The ZIP reader over any file: open, walk the directory, read every entry
// into a buffer of exactly its claimed size. Twice: with the work buffer
// holding exactly the file, so that the archive is read whole at the open
// (and the fast inflater takes an entry's compressed bytes where they lie),
// and with it one byte too small, so that the archive is read in pieces
// from the file. Both must give the same entries, results, faults and
// bytes.
#include <zlib.h>

#include <string>

#include "archive/zip_reader.h"
#include "fuzz_support.h"
#include "run/run_state.h"

namespace {

// Larger claims are not read: the scan never asks for more than the
// identification window, and the buffer would only cost time.
constexpr uint32_t ReadLimit = 1u << 20;

// The fault of a call, as a name for the transcript.
std::string FaultText(ZipFault fault) { return std::to_string(static_cast<int>(fault)); }

// What one pass over the archive gave, in order.
std::string Transcript() {
  std::string out;
  ZipFault fault;
  ZipArchive* archive = ZipOpen("a.zip", fault);
  out += archive ? "open\n" : "refused " + FaultText(fault) + "\n";
  if (!archive) return out;
  for (;;) {
    const ZipEntry* entry = ZipNextEntry(archive, fault);
    if (!entry) {
      out += "end " + FaultText(fault) + "\n";
      break;
    }
    dorvfuzz::Check(entry->name.size() == entry->nameLength, "entry name shorter than its length");
    out += entry->name + "\n";
    if (entry->uncompressedSize > ReadLimit) continue;
    dorvfuzz::ExactBuffer buffer(entry->uncompressedSize);
    ZipFault read = ZipReadEntry(entry, archive, buffer.data());
    out += "read " + FaultText(read);
    if (read == ZipFault::None) out += " " + std::to_string(crc32_z(0, buffer.data(), entry->uncompressedSize));
    out += "\n";
  }
  ZipClose(archive);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::WriteFile("a.zip", data, size);
  AllocateSwapBuffer(static_cast<uint32_t>(size));
  std::string whole = Transcript();
  if (size > 0) {
    AllocateSwapBuffer(static_cast<uint32_t>(size - 1));
    dorvfuzz::Check(Transcript() == whole, "an archive read whole and in pieces differ");
  }
  return 0;
}
