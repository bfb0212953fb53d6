// CRC-32 in both bit orders. Where ISA-L is built in, both are computed
// with carry-less multiplication; otherwise zlib gives the standard form and
// a table the MSB-first one. Both paths give the same results.
#pragma once

#include <cstddef>
#include <cstdint>

// The standard CRC-32, as zlib's crc32 computes it: start from 0, continue
// from the previous result.
uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t length);

// The MSB-first CRC-32: polynomial 0x04C11DB7, the same start and final xor,
// continued the same way. The standard CRC-32 of data with the bits of every
// byte reversed is ReverseBits32 of this one over data as it is.
uint32_t Crc32MsbFirst(uint32_t crc, const unsigned char* data, size_t length);

uint32_t ReverseBits32(uint32_t value);

// ByteReversal.table[b] is b with bit i moved to bit 7 - i: a bit-reversed
// dump's bytes read, or written, in the order of the image.
struct ByteReversalTable {
  unsigned char table[256];
  constexpr ByteReversalTable() : table() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= 0x80 >> i;
      table[b] = static_cast<unsigned char>(r);
    }
  }
};
inline constexpr ByteReversalTable ByteReversal;

// Both forms over the same bytes in one pass: each piece is checksummed
// twice while it is in cache. `msbFirst` receives Crc32MsbFirst.
uint32_t Crc32BothOrders(const unsigned char* data, size_t length, uint32_t& msbFirst);

// The fallback forms, built everywhere, so that tests can hold the fast
// forms against them.
uint32_t Crc32Portable(uint32_t crc, const unsigned char* data, size_t length);
uint32_t Crc32MsbFirstPortable(uint32_t crc, const unsigned char* data, size_t length);
// True when Crc32 and Crc32MsbFirst use ISA-L.
bool FastCrcBuiltIn();
