#include "scan/held_images.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "run/run_state.h"

namespace {

// Held bytes of one archive at most: beyond this an entry asked for again
// is read again, so memory stays bounded while the common shapes (one image
// named many times) cost one read.
constexpr size_t HeldLimit = size_t{64} << 20;

// (Per thread, as the archive being read is.)
thread_local std::map<std::string, HeldImage>& Held = NewThreadObject<std::map<std::string, HeldImage>>();
thread_local size_t HeldBytes = 0;
// The held result whose bytes ImageBuffer holds now, and where the buffer
// was then (a grown buffer holds nothing of it).
thread_local const HeldImage* InBuffer = nullptr;
thread_local const unsigned char* InBufferAt = nullptr;

}  // namespace

void ReleaseHeldImages() {
  Held.clear();
  HeldBytes = 0;
  InBuffer = nullptr;
  InBufferAt = nullptr;
}

HeldImage* FindHeldImage(const std::string& key) {
  auto it = Held.find(key);
  return it == Held.end() ? nullptr : &it->second;
}

HeldImage* HoldImage(const std::string& key, size_t size) {
  if (size > HeldLimit - HeldBytes) return nullptr;
  try {
    HeldImage& held = Held[key];
    held.bytes.assign(ImageBuffer.data.get(), ImageBuffer.data.get() + size);
    HeldBytes += size;
    InBuffer = &held;
    InBufferAt = ImageBuffer.data.get();
    return &held;
  } catch (const std::bad_alloc&) {
    Held.erase(key);
    return nullptr;
  }
}

void RestoreHeldImage(const HeldImage& held, size_t size) {
  unsigned char* image = ImageBuffer.data.get();
  if (InBuffer == &held && InBufferAt == image) return;
  std::memcpy(image, held.bytes.data(), std::min(size, held.bytes.size()));
  InBuffer = &held;
  InBufferAt = image;
}

void ImageBufferRewritten() {
  InBuffer = nullptr;
  InBufferAt = nullptr;
}

void RepeatedKeys(std::vector<std::string>& keys) {
  std::sort(keys.begin(), keys.end());
  size_t out = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    if (j - i > 1) keys[out++] = keys[i];
    i = j;
  }
  keys.resize(out);
}

bool IsRepeatedKey(const std::vector<std::string>& repeated, const std::string& key) {
  return std::binary_search(repeated.begin(), repeated.end(), key);
}
