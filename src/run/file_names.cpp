/*
 * Turns outside text into usable file names, byte by byte, and supplies the UTF-8 arithmetic this
 * needs. Replacement comes first, then trimming, and the device-name check comes last, because
 * trimming can bare a reserved word or leave nothing at all. Utf8CharacterLength is the one judge
 * of what a whole character is; the validity test and both name cleaners step through text by its
 * answer. Nothing is kept between calls.
 */
#include "run/file_names.h"

#include <cstring>

namespace {

constexpr size_t MaxNameBytes = 200;

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void TrimBlanksAndDots(std::string& s) {
  size_t first = s.find_first_not_of(" .");
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(0, first);
  // Some other byte is known to remain here, so the search cannot come back empty.
  s.erase(s.find_last_not_of(" .") + 1);
}

// The device names of Windows, alone or before an extension, take a
// leading "_"; an empty name becomes "_".
void AvoidDeviceName(std::string& out) {
  if (out.empty()) {
    out = "_";
    return;
  }
  // Only the part before the first dot counts, less its trailing blanks: "nul.tar.gz" and "CON
  // .txt" both get the underscore.
  std::string_view stem = std::string_view(out).substr(0, out.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool device = false;
  for (const char* d : devices) device = device || EqualsNoCase(stem, d);
  if (stem.size() == 4 && (EqualsNoCase(stem.substr(0, 3), "COM") || EqualsNoCase(stem.substr(0, 3), "LPT")) &&
      stem[3] >= '0' && stem[3] <= '9')
    device = true;
  if (device) out.insert(0, "_");
}

std::string SafeName(std::string_view name, bool utf8) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == ':') {
      // "Title: Subtitle" the way the No-Intro names write it.
      if (i + 1 < name.size() && name[i + 1] == ' ') {
        out += " -";
      } else {
        out += '-';
      }
    } else if (c < 0x20 || c == 0x7f || std::strchr("/\\*?\"<>|", c) != nullptr) {
      out += '_';
    } else if (c == '.' && !out.empty() && out.back() == '.') {
      continue;  // no ".." anywhere
    } else if (c >= 0x80 && utf8) {
      // A bad byte costs one "_" and reading resumes at the very next byte, so E3 81 41 becomes
      // "__A".
      size_t n = Utf8CharacterLength(name.substr(i));
      if (n == 0) {
        out += '_';
      } else {
        out.append(name, i, n);
        i += n - 1;
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  TrimBlanksAndDots(out);
  if (out.size() > MaxNameBytes) {
    // With utf8, a two-byte character starting at offset 199 is dropped whole, leaving 199 bytes.
    // The cut may expose a blank or dot at the end, hence the second trim.
    out.resize(utf8 ? Utf8CutLength(out, MaxNameBytes) : MaxNameBytes);
    TrimBlanksAndDots(out);
  }
  AvoidDeviceName(out);
  return out;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

size_t Utf8CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 could only begin overlong forms, so they fall through to 0, as do stray continuation
  // bytes and F5 upwards.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong form
    if (c == 0xED) high = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  unsigned char second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (!Continuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return n;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8CharacterLength(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Steps back while the first byte left out is a continuation byte: for 61 C3 A9 and limit 2, A9 is
// one and C3 is not, giving 1.
size_t Utf8CutLength(std::string_view text, size_t limit) {
  if (limit >= text.size()) return text.size();
  while (limit > 0 && Continuation(static_cast<unsigned char>(text[limit]))) --limit;
  return limit;
}

size_t Utf8CharacterStart(std::string_view text, size_t from) {
  while (from < text.size() && Continuation(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

std::string SafeFileName(std::string_view name) { return SafeName(name, true); }

std::string SafeFileNameAsBefore(std::string_view name) { return SafeName(name, false); }

// Works in place and is milder than SafeName: colons, wildcards and inner double dots stay.
void KeepPlainName(std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') {
      name[i] = '_';
    } else if (c >= 0x80) {
      size_t n = Utf8CharacterLength(std::string_view(name).substr(i));
      if (n == 0) {
        name[i] = '_';
      } else {
        // The loop's own increment adds the last byte of the character.
        i += n - 1;
      }
    }
  }
  TrimBlanksAndDots(name);
  AvoidDeviceName(name);
}
