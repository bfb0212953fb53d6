// CRC-32 in both bit orders: ISA-L where it is built in, else zlib and a
// slicing-by-8 table for the MSB-first form.
#include "scan/crc.h"

#include <zlib.h>

#ifdef DORV_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

constexpr uint32_t MsbPolynomial = 0x04C11DB7;

// MsbTables.t[k][b]: the register change of byte b followed by k zero bytes.
struct MsbTables {
  uint32_t t[8][256];
  constexpr MsbTables() : t() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b << 24;
      // Eight shifts push the byte out of the register. For b = 1, seven shifts give 0x80000000
      // and the eighth leaves the polynomial itself, so t[0][1] is 0x04C11DB7.
      for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ MsbPolynomial : c << 1;
      t[0][b] = c;
    }
    // One more zero byte shifts the register by eight bits and folds the byte that falls out back
    // in through t[0]: t[1][1] is 0xC11DB700 ^ t[0][4] = 0xD219C1DC.
    for (int k = 1; k < 8; ++k)
      for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
  }
};
constexpr MsbTables Msb;

uint32_t BigEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Pieces small enough to stay in the first-level cache between the passes.
constexpr size_t Piece = 16 * 1024;

}  // namespace

uint32_t Crc32Portable(uint32_t crc, const unsigned char* data, size_t length) {
  // crc32_z takes a size_t length, where crc32 would cut it to an unsigned int.
  return static_cast<uint32_t>(crc32_z(crc, data, length));
}

uint32_t Crc32MsbFirstPortable(uint32_t crc, const unsigned char* data, size_t length) {
  // Undoes the final inversion of the previous call, so that pieces chain; a start of 0 becomes a
  // register of all ones.
  uint32_t c = ~crc;
  for (; length >= 8; data += 8, length -= 8) {
    // The register is four bytes wide, so it mixes with the first four bytes only. The first byte
    // has seven more behind it and uses t[7], the last uses t[0].
    uint32_t a = c ^ BigEndian32(data);
    uint32_t b = BigEndian32(data + 4);
    c = Msb.t[7][a >> 24] ^ Msb.t[6][(a >> 16) & 0xFF] ^ Msb.t[5][(a >> 8) & 0xFF] ^ Msb.t[4][a & 0xFF] ^
        Msb.t[3][b >> 24] ^ Msb.t[2][(b >> 16) & 0xFF] ^ Msb.t[1][(b >> 8) & 0xFF] ^ Msb.t[0][b & 0xFF];
  }
  for (; length > 0; ++data, --length) c = (c << 8) ^ Msb.t[0][(c >> 24) ^ *data];
  return ~c;
}

#ifdef DORV_HAVE_ISAL
uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t length) {
  return crc32_gzip_refl(crc, data, length);
}
uint32_t Crc32MsbFirst(uint32_t crc, const unsigned char* data, size_t length) {
  return crc32_ieee(crc, data, length);
}
bool FastCrcBuiltIn() { return true; }
#else
uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t length) { return Crc32Portable(crc, data, length); }
uint32_t Crc32MsbFirst(uint32_t crc, const unsigned char* data, size_t length) {
  return Crc32MsbFirstPortable(crc, data, length);
}
bool FastCrcBuiltIn() { return false; }
#endif

uint32_t ReverseBits32(uint32_t v) {
  // Swaps neighbouring bits, then pairs, nibbles, bytes and halves: 1 becomes 2, 8, 0x80, 0x8000
  // and at last 0x80000000.
  v = (v >> 1 & 0x55555555u) | (v & 0x55555555u) << 1;
  v = (v >> 2 & 0x33333333u) | (v & 0x33333333u) << 2;
  v = (v >> 4 & 0x0F0F0F0Fu) | (v & 0x0F0F0F0Fu) << 4;
  v = (v >> 8 & 0x00FF00FFu) | (v & 0x00FF00FFu) << 8;
  return v >> 16 | v << 16;
}

uint32_t Crc32BothOrders(const unsigned char* data, size_t length, uint32_t& msbFirst) {
  uint32_t crc = 0;
  uint32_t msb = 0;
  while (length > 0) {
    // 40,000 bytes go as 16,384, 16,384 and 7,232, each result feeding the next call. With no
    // bytes both results are 0.
    size_t n = length < Piece ? length : Piece;
    crc = Crc32(crc, data, n);
    msb = Crc32MsbFirst(msb, data, n);
    data += n;
    length -= n;
  }
  msbFirst = msb;
  return crc;
}
