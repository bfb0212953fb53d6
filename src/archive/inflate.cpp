// Whole-buffer raw deflate through libdeflate.
#include "archive/inflate.h"

#ifdef DORV_HAVE_LIBDEFLATE
#include <libdeflate.h>

#include <memory>

#include "run/run_state.h"

namespace {

// Lets unique_ptr release a decompressor through libdeflate's own free call, which must pair with
// its alloc.
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread, made at its first use.
libdeflate_decompressor* Decompressor() {
  using Owned = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;
  thread_local Owned& decompressor = NewThreadObject<Owned>();
  // A failed allocation leaves the pointer null, so the thread's next call tries again.
  if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
  return decompressor.get();
}

}  // namespace

bool FastInflateBuiltIn() { return true; }

bool InflateWhole(const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize, size_t& used) {
  libdeflate_decompressor* d = Decompressor();
  if (!d || inSize == 0) return false;
  size_t produced = 0;
  used = 0;
  // Because &produced is passed, libdeflate reports success even for short output: a stream giving
  // 90 bytes for an outSize of 100 is rejected only by the comparison.
  return libdeflate_deflate_decompress_ex(d, in, inSize, out, outSize, &used, &produced) == LIBDEFLATE_SUCCESS &&
         produced == outSize;
}

#else

bool FastInflateBuiltIn() { return false; }

// Leaves out untouched; false sends the caller to zlib.
bool InflateWhole(const unsigned char*, size_t, unsigned char*, size_t, size_t& used) {
  used = 0;
  return false;
}

#endif
