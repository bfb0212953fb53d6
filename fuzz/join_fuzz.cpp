// The split-image join: a first part in ImageBuffer and the parts after it
// on disk, of any sizes, then the tests identification makes on the joined
// image.
//
// Input: flags byte, the first part's name up to a NUL, the first part's
// length (2 bytes), a part count byte, per part a kind byte and a size
// (2 bytes); the rest fills the parts' first 64 KiB, over and over.
#include <algorithm>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "scan/format_checks.h"

namespace {

struct Part {
  std::string name;
  uint8_t kind;  // bit 0: a folder; bits 1-3 all set: size in units of 256 bytes; bit 4: a named pipe
  uint32_t size;
};

// The name of every following part changes one character, as the join
// counts: the letter before ".078" of a lettered set, else the last one.
std::vector<std::string> PartNames(const std::string& first, int count) {
  std::vector<std::string> names;
  size_t at;
  if (first.find("A.078") != std::string::npos || first.find("a.078") != std::string::npos) {
    if (first.size() < 5) return names;
    at = first.size() - 5;
  } else if (first.find(".1") != std::string::npos) {
    at = first.size() - 1;
  } else {
    return names;
  }
  std::string name = first;
  for (int i = 0; i < count && static_cast<unsigned char>(name[at]) < 0xFF; ++i) {
    name[at] = static_cast<char>(name[at] + 1);
    names.push_back(name);
  }
  return names;
}

// A file name the folder walk could deliver: no separator, not "." or "..".
bool WalkableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void Fill(unsigned char* to, size_t n, std::string_view filler) {
  for (size_t i = 0; i < n; ++i) to[i] = filler.empty() ? 0 : static_cast<unsigned char>(filler[i % filler.size()]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t flags = in.Byte();
  std::string first(in.Piece().substr(0, 64));
  if (!WalkableName(first)) return 0;
  uint32_t firstLength = in.Number(2);
  int count = in.Byte() % 8;

  std::vector<std::string> names = PartNames(first, count);
  std::vector<Part> parts;
  for (const std::string& name : names) {
    uint8_t kind = in.Byte();
    uint32_t partSize = in.Number(2);
    if ((kind & 0x0E) == 0x0E) partSize *= 256;
    parts.push_back({name, kind, partSize});
  }
  std::string_view filler = in.Rest();

  // The parts on disk; a name that would leave the folder ends the set.
  for (const Part& part : parts) {
    if (!WalkableName(part.name)) break;
    if (part.kind & 1) {
      std::filesystem::create_directory(part.name);
      continue;
    }
    if (part.kind & 0x10) {  // opening it must not block
      mkfifo(part.name.c_str(), 0600);
      continue;
    }
    // Filled at the start; a large part is zeros after that, and sparse.
    std::string content(std::min<uint32_t>(part.size, 0x10000), '\0');
    Fill(reinterpret_cast<unsigned char*>(content.data()), content.size(), filler);
    dorvfuzz::WriteFile(part.name, content);
    if (part.size > content.size()) std::filesystem::resize_file(part.name, part.size);
  }
  // A joined file of that name already there is never replaced.
  if (flags & 1) dorvfuzz::WriteFile(first.substr(0, first.rfind('.')) + ".smd", "old");

  GrowImageBuffer(firstLength);
  Fill(ImageBuffer.data.get(), firstLength, filler);
  uint32_t length = JoinMultipart(first.c_str(), firstLength);
  dorvfuzz::Check(length >= firstLength && length <= JoinCeiling, "joined length out of range");
  dorvfuzz::Check(length <= ImageBuffer.capacity, "joined image larger than its buffer");

  // What identification does with the joined image.
  CheckImageFormat(length, ImageBuffer.data.get());
  BitSwappedCrc(ImageBuffer.data.get(), length);
  CloseCachedOutputFiles();
  return 0;
}
