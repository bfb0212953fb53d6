// RAR archives for the reader and container tests: entries compressed with
// the test encoder, solid or not, and the texts the container writes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/rar_encoder.h"
#include "support/rar_writer.h"
#include "support/test_support.h"

namespace rartest {

using Named = std::vector<std::pair<std::string, Bytes>>;

// The files compressed one entry each; in a solid stream every entry after
// the first continues the one before, so matches may reach back into it.
inline std::vector<RarFile> CompressedFiles(const Named& files, bool solid, const RarLzOptions& lz = {}) {
  RarEncoder encoder;
  RarTableOptions tables = lz.tables;
  tables.allSymbols = true;  // one table set fits every entry of the stream
  for (size_t i = 0; i < files.size(); ++i) {
    bool continues = solid && i > 0;
    encoder.BeginEntry(continues);
    if (!continues) encoder.Tables(tables);
    encoder.Compress(files[i].second, lz);
    encoder.EndEntry();
  }
  std::vector<Bytes> packed = encoder.Finish();
  EXPECT_EQ(encoder.error, "");
  std::vector<RarFile> out;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(encoder.Expected()[i], files[i].second) << files[i].first;
    out.push_back(CompressedFile(files[i].first, packed[i], files[i].second));
  }
  return out;
}

inline Bytes CompressedRar(const Named& files, bool solid = false) {
  return BuildRar(ArchiveOf(CompressedFiles(files, solid), solid));
}

inline Bytes StoredRar(const Named& files) {
  std::vector<RarFile> stored;
  for (const auto& [name, data] : files) stored.push_back(StoredFile(name, data));
  return BuildRar(ArchiveOf(stored));
}

inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline const char* const NoRomsIn = "NO NEC PC Engine - TurboGrafx-16 ROMS found in ";
inline const char* const Unpacking = "unrar: error unpacking";

}  // namespace rartest
