// The bytes of an archive header, read front to back: any read past the
// end fails the reader for good, and every later read gives 0. The 7z and
// RAR 5 directory readers add their formats' numbers on top.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

class HeaderBytes {
 public:
  HeaderBytes(const unsigned char* data, size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? static_cast<size_t>(end_ - p_) : 0; }
  const unsigned char* Take(size_t n) {
    if (!ok_ || n > left()) return Fail();
    const unsigned char* at = p_;
    p_ += n;
    return at;
  }
  unsigned char Byte() {
    const unsigned char* b = Take(1);
    return b ? *b : 0;
  }
  uint32_t U32() {
    const unsigned char* b = Take(4);
    return b ? Le32(b) : 0;
  }
  const unsigned char* Fail() {
    ok_ = false;
    return nullptr;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  bool ok_ = true;
};
