// UTF-8, the form in which the tool keeps every name, made from the code
// points of names that archives store in UTF-16 or UTF-32.
#pragma once

#include <cstdint>
#include <string>

// Appends code point c in UTF-8; false for a surrogate or a value past
// Unicode, which no name may hold.
inline bool AppendUtf8(uint32_t c, std::string& out) {
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return false;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return true;
}
