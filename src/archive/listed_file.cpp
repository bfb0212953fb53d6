/*
 * Measures an archive by seeking to its end, then runs the caller's parser over it through a
 * callback that reads at absolute offsets.
 */
#include "archive/listed_file.h"

#include <cstdio>

#include "platform/platform.h"
#include "run/messages.h"

namespace {

bool ReadFromFile(void* file, uint64_t at, unsigned char* out, size_t n) {
  FILE* f = static_cast<FILE*>(file);
  // The bound comes first, since a larger offset would turn negative in the cast.
  return at <= static_cast<uint64_t>(INT64_MAX) && platform::SeekFile(f, static_cast<int64_t>(at), SEEK_SET) &&
         fread(out, 1, n, f) == n;
}

}  // namespace

bool ReadListedFiles(const char* path, DirectoryParser parse, std::vector<ListedFile>& files) {
  FileHandle file(platform::OpenFile(path, "rb"));
  // Stays -1 when the open or seek fails, so one test catches both.
  int64_t size = -1;
  if (file && platform::SeekFile(file.get(), 0, SEEK_END)) size = platform::TellFile(file.get());
  if (size < 0) {
    files.clear();
    return false;
  }
  return parse(static_cast<uint64_t>(size), ReadFromFile, file.get(), files);
}
