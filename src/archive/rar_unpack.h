// RAR 2.0 decompressor: LZ77 over a 1 MiB window with inline canonical
// Huffman tables, plus the multi-channel audio mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

inline constexpr uint32_t RarWindowSize = 1u << 20;

struct RarUnpackState;  // whole decoder state, 1 MiB window included

// nullptr when out of memory; otherwise a fresh state.
RarUnpackState* RarUnpackCreate();
void RarUnpackDestroy(RarUnpackState* state);
struct RarUnpackStateDeleter {
  void operator()(RarUnpackState* s) const { RarUnpackDestroy(s); }
};
using RarUnpackStatePtr = std::unique_ptr<RarUnpackState, RarUnpackStateDeleter>;

// Decodes one compressed entry whose packed data starts at the file's current
// position. solidContinuation = the entry's flag 0x0010: keep window, tables,
// recent distances and audio predictors from the previous entry decoded with
// this state. out == nullptr discards the output; otherwise out has room for
// unpackedSize bytes and *produced (set to 0 by the caller) counts the bytes
// written. Never writes more than unpackedSize bytes, never reads more than
// packedSize bytes from the file; damaged input ends early with fewer bytes
// produced.
void RarUnpack(RarUnpackState& state, std::FILE* file, uint32_t packedSize, uint32_t unpackedSize,
               bool solidContinuation, unsigned char* out, uint32_t* produced);
