// Whole-buffer raw deflate through libdeflate, where it is built in. The
// ZIP and gzip readers use it as a fast path and fall back to zlib's
// streaming inflate whenever it does not succeed plainly, so their results
// stay zlib's.
#pragma once

#include <cstddef>

bool FastInflateBuiltIn();

// Inflates the raw deflate stream at the start of `in` into out. True only
// when the stream ends within inSize bytes having produced exactly outSize
// bytes; `used` is then the stream's length in bytes. Always false when no
// fast inflater is built in.
bool InflateWhole(const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, size_t& used);
