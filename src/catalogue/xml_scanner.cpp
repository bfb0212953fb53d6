/*
 * Splits XML text into tokens, one for each call of Next, without copying it: names and raw text
 * are views into the caller's buffer, which must outlive the scanner. Scanning compares single
 * bytes, so UTF-16, UTF-32 or Latin-1 text has to go through XmlTextToUtf8 first. Next looks at
 * the character after a "<" and hands over to a tag reader or a skipping helper; they all advance
 * the shared position at_. The stack open_ pairs start and end tags and decides whether text
 * counts. The first fault sets failed_, and from then on Next gives nothing but errors.
 */
#include "catalogue/xml_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* BadPi = "Error parsing document declaration/processing instruction";
constexpr const char* BadComment = "Error parsing comment";
constexpr const char* BadCdata = "Error parsing CDATA section";
constexpr const char* BadDoctype = "Error parsing document type declaration";
constexpr const char* BadStartElement = "Error parsing start element tag";
constexpr const char* BadAttribute = "Error parsing element attribute";
constexpr const char* BadEndElement = "Error parsing end element tag";
constexpr const char* Mismatch = "Start-end tags mismatch";
constexpr const char* Unrecognized = "Could not determine tag type";
constexpr const char* NoElement = "No document element found";
constexpr const char* TooDeep = "Elements nested deeper than 10000";

// The classes of the characters: a blank; a name starts with a letter, "_",
// ":" or any byte of 0x80 and above, and goes on with those, digits, "-"
// and ".".
enum : unsigned char { BlankClass = 1, NameStartClass = 2, NameClass = 4 };
// Filled at compile time, so that testing a character is one table lookup and does not depend on
// the locale. Bytes of 0x80 and above count as name characters, which lets UTF-8 names through
// without decoding them.
struct CharClasses {
  unsigned char of[256] = {};
  constexpr CharClasses() {
    for (int c : {' ', '\t', '\n', '\r'}) of[c] = BlankClass;
    for (int c = 0; c < 256; ++c) {
      bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
      if (start) of[c] = NameStartClass | NameClass;
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') of[c] = NameClass;
    }
  }
};
constexpr CharClasses Classes;

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be a negative index.
bool Is(char c, unsigned char kind) { return (Classes.of[static_cast<unsigned char>(c)] & kind) != 0; }
bool Blank(char c) { return Is(c, BlankClass); }
bool NameStart(char c) { return Is(c, NameStartClass); }
bool NameChar(char c) { return Is(c, NameClass); }

// UTF-8 of a character reference, however large its number (what the
// parser replaced wrote too; SafeFileName refuses what is no UTF-8).
char* PutCharacter(char* out, uint32_t c) {
  // Writes one to four bytes and returns the place after the last, so the caller must have room
  // for four. For example 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The reference at in[i] ('&'), decoded to out: true and i past it, or
// false for one that is not known (it is then kept as it stands).
bool DecodeReference(const char* in, size_t end, size_t& i, char*& out) {
  // The names include their ";", so one comparison also checks that the reference is closed;
  // "&amp" without it matches nothing.
  static const struct {
    const char* name;
    char value;
  } named[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  // All looking ahead is done with j. i and out change only on success, so after false the caller
  // can copy the "&" as an ordinary character.
  size_t j = i + 1;
  if (j < end && in[j] == '#') {
    bool hex = j + 1 < end && in[j + 1] == 'x';
    j += hex ? 2 : 1;
    // "&#;" and "&#x;" have no digits and are not references.
    if (j >= end || in[j] == ';') return false;
    uint32_t value = 0;
    for (; j < end && in[j] != ';'; ++j) {
      char c = in[j];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') {
        digit = static_cast<uint32_t>((c | ' ') - 'a' + 10);
      } else {
        return false;
      }
      // Digits are added from the left: "&#x41;" gives 4, then 4 * 16 + 1 = 65, the letter "A".
      value = value * (hex ? 16 : 10) + digit;
    }
    // The text ended before a ";" came, so this is no reference.
    if (j >= end) return false;
    out = PutCharacter(out, value);
    i = j + 1;
    return true;
  }
  for (const auto& n : named) {
    size_t length = std::strlen(n.name);
    // The length is checked first, so the comparison cannot read past end, which for an attribute
    // value is its closing quote.
    if (end - j >= length && std::memcmp(in + j, n.name, length) == 0) {
      *out++ = n.value;
      i = j + length;
      return true;
    }
  }
  return false;
}

enum class Encoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be, Latin1 };

// Letter case is ignored in "iso" and "latin" alone, where setting bit 0x20 lowers a letter. The
// length test keeps out longer names such as "ISO-8859-15".
bool NameOfLatin1(std::string_view name) {
  auto lower = [](std::string_view n) {
    std::string out(n);
    for (char& c : out) c = static_cast<char>(c | ' ');
    return out;
  };
  return (name.size() == 10 && lower(name.substr(0, 3)) == "iso" && name.substr(3) == "-8859-1") ||
         (name.size() == 6 && lower(name.substr(0, 5)) == "latin" && name[5] == '1');
}

// The encoding a declaration names: "<?xml", a blank, and up to the first
// "?" an "en" that starts encoding = 'name'.
bool DeclaredLatin1(std::string_view text) {
  if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !Blank(text[5])) return false;
  for (size_t i = 6; i + 1 < text.size(); ++i) {
    if (text[i] == '?') return false;
    // The first "en" decides: when it does not begin "encoding", the search ends there and the
    // text is not taken for Latin-1.
    if (text[i] != 'e' || text[i + 1] != 'n') continue;
    std::string_view rest = text.substr(i);
    if (rest.substr(0, 8) != "encoding") return false;
    size_t at = 8;
    while (at < rest.size() && Blank(rest[at])) ++at;
    if (at >= rest.size() || rest[at] != '=') return false;
    ++at;
    while (at < rest.size() && Blank(rest[at])) ++at;
    // Anything but a double quote is expected to be a single quote, and the next line refuses
    // whatever is neither.
    char quote = at < rest.size() && rest[at] == '"' ? '"' : '\'';
    if (at >= rest.size() || rest[at] != quote) return false;
    size_t start = ++at;
    while (at < rest.size() && NameChar(rest[at])) ++at;
    if (at >= rest.size() || rest[at] != quote) return false;
    return NameOfLatin1(rest.substr(start, at - start));
  }
  return false;
}

// The order of the tests matters. The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE,
// so the four-byte patterns must come before the two-byte ones. The same holds for "<" followed by
// zero bytes.
Encoding GuessEncoding(std::string_view text) {
  if (text.size() < 4) return Encoding::Utf8;
  auto b = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return Encoding::Utf32Be;
  if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) return Encoding::Utf32Le;
  if (b(0) == 0xFE && b(1) == 0xFF) return Encoding::Utf16Be;
  if (b(0) == 0xFF && b(1) == 0xFE) return Encoding::Utf16Le;
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return Encoding::Utf8;
  // Without a mark, the zero bytes around a leading "<" show the width and byte order of the
  // characters. This works only when the document starts with "<" itself.
  if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') return Encoding::Utf32Be;
  if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0) return Encoding::Utf32Le;
  if (b(0) == 0 && b(1) == '<') return Encoding::Utf16Be;
  if (b(0) == '<' && b(1) == 0) return Encoding::Utf16Le;
  return DeclaredLatin1(text) ? Encoding::Latin1 : Encoding::Utf8;
}

}  // namespace

// A byte-order mark is not removed here: a UTF-8 one stays, and a UTF-16 or UTF-32 one is
// converted to EF BB BF. The constructor of XmlScanner steps over it.
void XmlTextToUtf8(std::string& text) {
  Encoding encoding = GuessEncoding(text);
  if (encoding == Encoding::Utf8) return;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  // Room for the most the text can become, taken up only as it is written.
  std::string out;
  // A Latin-1 byte becomes at most two bytes, a two-byte UTF-16 unit at most three and a four-byte
  // UTF-32 unit at most four, so twice the size is enough.
  out.reserve(encoding == Encoding::Latin1 ? size * 2 : size * 2 + 4);
  auto put = [&out](uint32_t c) {
    char bytes[4];
    out.append(bytes, static_cast<size_t>(PutCharacter(bytes, c) - bytes));
  };
  if (encoding == Encoding::Latin1) {
    // A Latin-1 byte has the same number as its Unicode character, so it needs no table.
    for (size_t i = 0; i < size; ++i) put(in[i]);
  } else if (encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be) {
    bool le = encoding == Encoding::Utf16Le;
    // An odd last byte is half a unit and is left out.
    size_t units = size / 2;
    auto unit = [&](size_t i) {
      return static_cast<uint32_t>(le ? in[2 * i] | in[2 * i + 1] << 8 : in[2 * i] << 8 | in[2 * i + 1]);
    };
    for (size_t i = 0; i < units; ++i) {
      uint32_t lead = unit(i);
      if (lead < 0xD800 || lead >= 0xE000) {
        put(lead);
      } else if (lead < 0xDC00 && i + 1 < units && unit(i + 1) - 0xDC00 < 0x400) {
        // Each half of the pair gives ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The test above relies on unsigned wrap-around, by which a unit below 0xDC00
        // becomes a huge number and fails the single comparison.
        put(0x10000 + ((lead & 0x3FF) << 10) + (unit(i + 1) & 0x3FF));
        ++i;
      }
      // A surrogate that is not half of a pair is dropped.
    }
  } else {
    bool le = encoding == Encoding::Utf32Le;
    // One to three bytes left over at the end are no whole character and are left out.
    for (size_t i = 0; i + 4 <= size; i += 4) {
      const unsigned char* u = in + i;
      // The top byte is made unsigned before its shift by 24, because as an int a byte of 0x80 or
      // more would be shifted into the sign bit.
      put(le ? static_cast<uint32_t>(u[0] | u[1] << 8 | u[2] << 16) | static_cast<uint32_t>(u[3]) << 24
             : static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1] << 16 | u[2] << 8 | u[3]));
    }
  }
  // in points into the old text, so the swap has to wait until everything is converted. Views the
  // caller took of the text earlier no longer show its contents.
  text.swap(out);
}

XmlScanner::XmlScanner(std::string_view text, std::vector<std::string_view> kept)
    : text_(text.data()), size_(text.size()), keptNames_(std::move(kept)) {
  // A NUL byte ends the document, as it ended the text for the parser. A
  // "<" as the very last character starts no tag: a fault once the rest is
  // read. A fault at the end is said at the last character.
  strayLess_ = size_ > 0 && text_[size_ - 1] == '<';
  const void* nul = std::memchr(text_, 0, size_);
  if (nul) {
    size_ = static_cast<size_t>(static_cast<const char*>(nul) - text_);
    endOffset_ = size_;
  } else {
    endOffset_ = size_ > 0 ? size_ - 1 : 0;
    // The last "<" is cut off so that everything before it is still read, and Next reports it at
    // the end. In "<a/><" both tokens of a come first, then the fault at offset 4.
    if (strayLess_) --size_;
  }
  if (size_ >= 3 && std::memcmp(text_, "\xEF\xBB\xBF", 3) == 0) at_ = 3;
  // These lists run parallel to keptNames_ and keep this size. A view in keptValues_ may point
  // into a string of keptDecoded_, so those strings must not be moved by a later resize.
  keptValues_.resize(keptNames_.size());
  keptFound_.resize(keptNames_.size());
  keptDecoded_.resize(keptNames_.size());
}

// The token views the reason without copying it, so callers pass string literals. A place at or
// past the end is moved to endOffset_: "<a b" breaks off at 4 and is reported at 3.
XmlScanner::Token XmlScanner::Fault(const char* reason, size_t at) {
  failed_ = true;
  Token token;
  token.kind = Kind::Error;
  token.text = reason;
  token.offset = at >= size_ ? endOffset_ : at;
  return token;
}

// Relies on at_ not being past size_, since the subtraction is unsigned and would wrap.
bool XmlScanner::Ahead(std::string_view what) const {
  return size_ - at_ >= what.size() && std::memcmp(text_ + at_, what.data(), what.size()) == 0;
}

void XmlScanner::SkipBlanks() {
  while (at_ < size_ && Blank(text_[at_])) ++at_;
}

// A name that was not given to the constructor gives false even when the tag has that attribute.
// The value is emptied whenever the result is false.
bool XmlScanner::Attribute(std::string_view name, std::string_view& value) const {
  for (size_t i = 0; i < keptNames_.size(); ++i) {
    if (keptNames_[i] == name) {
      value = keptFound_[i] ? keptValues_[i] : std::string_view();
      return keptFound_[i];
    }
  }
  value = {};
  return false;
}

// An attribute value between from and to (its closing quote), decoded:
// references, and each tab, line feed, carriage return or CR LF made one
// blank. Most values need nothing and stay where they stand.
std::string_view XmlScanner::DecodeValue(size_t from, size_t to, std::string& into) {
  std::string_view raw(text_ + from, to - from);
  bool plain = true;
  for (char c : raw) plain = plain && c != '&' && c != '\t' && c != '\n' && c != '\r';
  if (plain) return raw;
  // The raw length is room enough: a numeric reference has at least four characters and gives at
  // most four bytes, and a named one gives a single byte.
  into.resize(raw.size());
  char* out = into.data();
  for (size_t i = from; i < to;) {
    char c = text_[i];
    // References are tried before the blanks are replaced, so "&#10;" stays a real line feed while
    // a line feed typed in the value becomes a blank.
    if (c == '&' && DecodeReference(text_, to, i, out)) continue;
    // Steps over the carriage return while c still holds it, so the pair gives one blank.
    if (c == '\r' && i + 1 < to && text_[i + 1] == '\n') ++i;
    *out++ = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    ++i;
  }
  into.resize(static_cast<size_t>(out - into.data()));
  // A character reference to NUL ended the value for the parser.
  into.resize(std::min(into.size(), into.find('\0')));
  return into;
}

// The position is worked out from the token's pointer, so the token must be a text token of this
// scanner. Text that needs no change comes back as a view of the document and leaves decodedText_
// alone.
std::string_view XmlScanner::Decoded(const Token& token) {
  size_t from = static_cast<size_t>(token.text.data() - text_);
  size_t to = from + token.text.size();
  bool plain = true;
  // In a CDATA section "&" is an ordinary character, so only its line ends can need work.
  for (char c : token.text) plain = plain && c != '\r' && (token.cdata || c != '&');
  if (plain) return token.text;
  decodedText_.resize(token.text.size());
  char* out = decodedText_.data();
  for (size_t i = from; i < to;) {
    char c = text_[i];
    if (!token.cdata && c == '&' && DecodeReference(text_, to, i, out)) continue;
    // CR LF and a lone CR both become one line feed: "a", CR LF, "b", CR, "c" gives three lines.
    // Tabs stay, unlike in attribute values.
    if (c == '\r') {
      if (i + 1 < to && text_[i + 1] == '\n') ++i;
      c = '\n';
    }
    *out++ = c;
    ++i;
  }
  decodedText_.resize(static_cast<size_t>(out - decodedText_.data()));
  // "ab&#0;cd" gives "ab". Without a NUL, find returns npos, the largest size_t, and the minimum
  // keeps the whole length.
  decodedText_.resize(std::min(decodedText_.size(), decodedText_.find('\0')));
  return decodedText_;
}

XmlScanner::Token XmlScanner::StartTag() {
  Token token;
  token.kind = Kind::StartTag;
  token.offset = at_;
  size_t name = ++at_;
  while (at_ < size_ && NameChar(text_[at_])) ++at_;
  token.name = std::string_view(text_ + name, at_ - name);
  // Clearing the flags is what drops the previous tag's values; the old views stay in keptValues_
  // but Attribute no longer gives them out.
  std::fill(keptFound_.begin(), keptFound_.end(), 0);
  if (at_ < size_ && Blank(text_[at_])) {
    for (;;) {
      SkipBlanks();
      if (at_ >= size_) return Fault(BadStartElement, at_);
      // No further attribute begins here, so what follows must be "/>" or ">", which is checked
      // after the loop.
      if (!NameStart(text_[at_])) break;
      size_t attribute = at_;
      while (at_ < size_ && NameChar(text_[at_])) ++at_;
      std::string_view attributeName(text_ + attribute, at_ - attribute);
      SkipBlanks();
      if (at_ >= size_ || text_[at_] != '=') return Fault(BadAttribute, at_);
      ++at_;
      SkipBlanks();
      if (at_ >= size_ || (text_[at_] != '"' && text_[at_] != '\'')) return Fault(BadAttribute, at_);
      char quote = text_[at_++];
      // Looks for the same kind of quote that opened the value, so the other kind, "<" and ">" may
      // stand inside it.
      const void* close = std::memchr(text_ + at_, quote, size_ - at_);
      if (!close) return Fault(BadAttribute, at_);
      size_t end = static_cast<size_t>(static_cast<const char*>(close) - text_);
      for (size_t i = 0; i < keptNames_.size(); ++i) {
        const std::string_view& kept = keptNames_[i];
        // A repeated attribute still has to be well formed, but the first value stays.
        if (kept.size() == attributeName.size() && !keptFound_[i] && kept == attributeName) {
          keptValues_[i] = DecodeValue(at_, end, keptDecoded_[i]);
          keptFound_[i] = true;
        }
      }
      at_ = end + 1;
      // The next attribute needs a blank before it.
      if (at_ < size_ && NameStart(text_[at_])) return Fault(BadAttribute, at_);
    }
  }
  if (at_ >= size_) return Fault(BadStartElement, at_);
  if (text_[at_] == '/') {
    ++at_;
    if (at_ >= size_ || text_[at_] != '>') return Fault(BadStartElement, at_);
    // The element is still pushed on open_ below, and the following call of Next makes its end tag
    // from there. The caller thus sees the same two tokens for "<a/>" as for "<a></a>".
    closePending_ = true;
  } else if (text_[at_] != '>') {
    return Fault(BadStartElement, at_);
  }
  ++at_;
  // Checked before the push, so open_ holds at most MaxDepth names. The fault points at the start
  // of the tag that was one too many.
  if (open_.size() >= MaxDepth) return Fault(TooDeep, token.offset);
  open_.push_back(token.name);
  sawElement_ = true;
  return token;
}

XmlScanner::Token XmlScanner::EndTag() {
  Token token;
  token.kind = Kind::EndTag;
  token.offset = at_;
  at_ += 2;
  size_t name = at_;
  while (at_ < size_ && NameChar(text_[at_])) ++at_;
  token.name = std::string_view(text_ + name, at_ - name);
  // The name is compared before the ">" is looked for, so a wrong name is reported first:
  // "<a></b>" gives a mismatch at offset 5. "</ a>" fails here too, because its name is empty.
  if (open_.empty() || open_.back() != token.name) return Fault(Mismatch, name);
  open_.pop_back();
  SkipBlanks();
  if (at_ >= size_ || text_[at_] != '>') return Fault(BadEndElement, at_);
  ++at_;
  return token;
}

bool XmlScanner::SkipProcessingInstruction(Token& fault) {
  at_ += 2;
  if (at_ >= size_ || !NameStart(text_[at_])) {
    fault = Fault(BadPi, at_);
    return false;
  }
  while (at_ < size_ && NameChar(text_[at_])) ++at_;
  // The first "?>" ends the instruction, even inside quotes. The XML declaration at the top of a
  // document is passed over by this same path.
  for (; at_ + 1 < size_; ++at_) {
    if (text_[at_] == '?' && text_[at_ + 1] == '>') {
      at_ += 2;
      return true;
    }
  }
  fault = Fault(BadPi, endOffset_);
  return false;
}

// "..." or '...', <?...?> or <!--...--> inside the document type.
bool XmlScanner::SkipDocumentTypePrimitive(Token& fault) {
  const char* end = nullptr;
  size_t skip = 0;
  if (text_[at_] == '"' || text_[at_] == '\'') {
    end = text_[at_] == '"' ? "\"" : "'";
    skip = 1;
  } else if (Ahead("<?")) {
    end = "?>";
    skip = 2;
  } else if (Ahead("<!--")) {
    end = "-->";
    skip = 4;
  } else {
    fault = Fault(BadDoctype, at_);
    return false;
  }
  // The search starts after the opening characters, or a quote would be found as its own end and
  // "<!-->" would pass for a whole comment.
  std::string_view rest(text_ + at_ + skip, size_ - at_ - skip);
  size_t found = rest.find(end);
  if (found == std::string_view::npos) {
    fault = Fault(BadDoctype, endOffset_);
    return false;
  }
  at_ += skip + found + std::strlen(end);
  return true;
}

// <![ ... ]]>, nested, inside the document type.
bool XmlScanner::SkipIgnoredSection(Token& fault) {
  // Counts the inner sections only. In "<![a<![b]]>c]]>" the first "]]>" brings the depth from 1
  // to 0 and the second ends the section.
  size_t depth = 0;
  for (at_ += 3; at_ < size_;) {
    if (Ahead("<![")) {
      at_ += 3;
      ++depth;
    } else if (Ahead("]]>")) {
      at_ += 3;
      if (depth == 0) return true;
      --depth;
    } else {
      ++at_;
    }
  }
  fault = Fault(BadDoctype, endOffset_);
  return false;
}

// <!DOCTYPE ...>, its declarations between [ and ] included.
bool XmlScanner::SkipDocumentType(Token& fault) {
  // Counts the declarations open inside. In "<!DOCTYPE a [<!ELEMENT b ANY>]>" the first ">" closes
  // ELEMENT and the second, at depth 0, ends the document type. The brackets themselves are passed
  // over like other characters.
  size_t depth = 0;
  for (at_ += 2; at_ < size_;) {
    char c = text_[at_];
    // "<!-" is left to the branch for "<", which skips a comment whole, so that a ">" inside it is
    // not counted.
    if (Ahead("<!") && !Ahead("<!-")) {
      if (Ahead("<![")) {
        if (!SkipIgnoredSection(fault)) return false;
      } else {
        at_ += 2;
        ++depth;
      }
    } else if (c == '<' || c == '"' || c == '\'') {
      // Quoted strings are skipped whole for the same reason: a ">" in one must not close a
      // declaration.
      if (!SkipDocumentTypePrimitive(fault)) return false;
    } else if (c == '>') {
      ++at_;
      if (depth == 0) return true;
      --depth;
    } else {
      ++at_;
    }
  }
  fault = Fault(BadDoctype, endOffset_);
  return false;
}

// At "<!": a comment or the document type is passed over; a CDATA section
// becomes `cdata` (kind Text) when inside an element.
bool XmlScanner::SkipExclamation(Token& fault, Token& cdata) {
  size_t start = at_;
  std::string_view rest(text_ + at_ + 2, size_ - at_ - 2);
  if (!rest.empty() && rest[0] == '-') {
    if (rest.size() < 2 || rest[1] != '-') {
      fault = Fault(BadComment, at_ + 3);
      return false;
    }
    size_t end = rest.find("-->", 2);
    if (end == std::string_view::npos) {
      fault = Fault(BadComment, endOffset_);
      return false;
    }
    // end counts from after the "<!", hence the 2; the 3 is the length of "-->".
    at_ += 2 + end + 3;
    return true;
  }
  if (!rest.empty() && rest[0] == '[') {
    if (rest.substr(0, 7) != "[CDATA[") {
      fault = Fault(BadCdata, at_ + 3);
      return false;
    }
    size_t end = rest.find("]]>", 7);
    if (end == std::string_view::npos) {
      fault = Fault(BadCdata, at_ + 9);
      return false;
    }
    // Outside an element cdata keeps its default kind End, which tells Next to read on. Inside
    // one, even an empty section or one of blanks becomes a token.
    if (!open_.empty()) {
      cdata.kind = Kind::Text;
      cdata.cdata = true;
      cdata.offset = start;
      cdata.text = rest.substr(7, end - 7);
    }
    at_ += 2 + end + 3;
    return true;
  }
  if (rest.substr(0, 7) == "DOCTYPE") {
    if (!open_.empty()) {
      fault = Fault(BadDoctype, at_);
      return false;
    }
    return SkipDocumentType(fault);
  }
  fault = Fault(Unrecognized, at_ + 2);
  return false;
}

XmlScanner::Token XmlScanner::Next() {
  if (failed_) return Fault("", at_);
  // Must come before any reading: at_ is already past the "/>", and the name on top of open_ is
  // the one StartTag has just pushed.
  if (closePending_) {
    closePending_ = false;
    Token token;
    token.kind = Kind::EndTag;
    token.name = open_.back();
    token.offset = at_;
    open_.pop_back();
    return token;
  }
  while (at_ < size_) {
    if (text_[at_] != '<') {
      // Taken before the blanks are skipped, so text with something else in it keeps its leading
      // blanks.
      size_t mark = at_;
      SkipBlanks();
      if (at_ >= size_) break;
      if (text_[at_] == '<') continue;  // only blanks
      const void* lt = std::memchr(text_ + at_, '<', size_ - at_);
      // Text with no "<" after it runs to the end. If an element is open, the text is still given,
      // and the following call reports the mismatch.
      at_ = lt ? static_cast<size_t>(static_cast<const char*>(lt) - text_) : size_;
      if (open_.empty()) continue;  // text outside the document element counts for nothing
      Token token;
      token.kind = Kind::Text;
      token.offset = mark;
      token.text = std::string_view(text_ + mark, at_ - mark);
      return token;
    }
    if (at_ + 1 >= size_) return Fault(Unrecognized, at_ + 1);
    char c = text_[at_ + 1];
    if (NameStart(c)) return StartTag();
    if (c == '/') return EndTag();
    Token fault;
    if (c == '?') {
      if (!SkipProcessingInstruction(fault)) return fault;
    } else if (c == '!') {
      Token cdata;
      if (!SkipExclamation(fault, cdata)) return fault;
      if (cdata.kind == Kind::Text) return cdata;
    } else {
      return Fault(Unrecognized, at_ + 1);
    }
  }
  // An unclosed element is reported before a stray "<", and that before a missing document
  // element.
  if (!open_.empty()) return Fault(Mismatch, endOffset_);
  if (strayLess_) return Fault(Unrecognized, endOffset_);
  if (!sawElement_) return Fault(NoElement, endOffset_);
  // A new token has kind End already. at_ stays at size_, so calling Next again gives the same
  // end.
  Token end;
  end.offset = size_;
  return end;
}
