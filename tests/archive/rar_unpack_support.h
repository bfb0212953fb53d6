// Runs the RAR 2.0 decoder on packed bytes held in a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "archive/rar_unpack.h"
#include "support/rar_encoder.h"

namespace rartest {

// The packed bytes as a file, followed by bytes the decoder must not read.
class PackedFile {
 public:
  explicit PackedFile(const Bytes& packed, size_t guard = 64) : file_(std::tmpfile()) {
    Bytes data = packed;
    data.insert(data.end(), guard, 0xA5);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file_);
    std::rewind(file_);
  }
  ~PackedFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

struct Decoded {
  Bytes out;           // the bytes produced
  long consumed = 0;   // file bytes read
};

// Decodes one entry into a buffer of exactly unpackedSize bytes.
// packedSize defaults to the size of packed; guard bytes follow it in the file.
inline Decoded DecodeEntry(RarUnpackState& state, const Bytes& packed, uint32_t unpackedSize,
                           bool continuation, uint32_t packedSize = UINT32_MAX, size_t guard = 64) {
  PackedFile file(packed, guard);
  std::unique_ptr<unsigned char[]> out(new unsigned char[unpackedSize]);
  uint32_t produced = 0;
  RarUnpack(state, file.get(), packedSize == UINT32_MAX ? static_cast<uint32_t>(packed.size()) : packedSize,
            unpackedSize, continuation, out.get(), &produced);
  Decoded d;
  d.consumed = std::ftell(file.get());
  EXPECT_LE(produced, unpackedSize);
  d.out.assign(out.get(), out.get() + std::min(produced, unpackedSize));
  return d;
}

}  // namespace rartest
