// The order in which a folder listing is handled, shared by the platform
// implementations: ASCII case-insensitive, ties by bytes.
#pragma once

#include <algorithm>
#include <string>

namespace platform {

inline int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

inline bool NameBefore(const std::string& x, const std::string& y) {
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    int cx = AsciiLower(static_cast<unsigned char>(x[i]));
    int cy = AsciiLower(static_cast<unsigned char>(y[i]));
    if (cx != cy) return cx < cy;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

}  // namespace platform
