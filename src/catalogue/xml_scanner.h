// The XML of DAT files, read in one pass without building a document: the
// scanner keeps only the names of the open elements and a few attributes of
// the last start tag, so the memory a file costs does not grow with the
// number of its elements. It accepts and refuses documents as the
// non-validating parser it replaces did (pugixml with its default options:
// entities and character references decoded, line ends made "\n", blanks
// in attribute values made " ", comments, processing instructions and the
// document type passed over), with that parser's words for each fault.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The text made UTF-8 as the parser this replaces took it: a byte-order
// mark or the first characters of UTF-16 or UTF-32, or a declaration of
// Latin-1 ("ISO-8859-1", "latin1"), else UTF-8 as it stands.
void XmlTextToUtf8(std::string& text);

class XmlScanner {
 public:
  enum class Kind { StartTag, EndTag, Text, End, Error };
  struct Token {
    Kind kind = Kind::End;
    std::string_view name;  // StartTag, EndTag: the element's name
    std::string_view text;  // Text: as it stands (see Decoded); Error: the reason
    size_t offset = 0;      // where it starts in the text; Error: where the fault is
    bool cdata = false;     // Text: a CDATA section
  };

  // `kept` names the attributes whose values a start tag keeps (the first
  // of each name); the others are checked and passed over. The text is
  // never changed, so that a line counted in it is the line a person sees.
  XmlScanner(std::string_view text, std::vector<std::string_view> kept);

  // The next start tag, end tag (one follows an empty-element tag at once),
  // text inside an element (a CDATA section, or character data that is not
  // only blanks), the end of a well-formed document, or the first fault.
  Token Next();
  // The value of a kept attribute of the last start tag, decoded (valid
  // until the next start tag); false when the tag has none of that name.
  bool Attribute(std::string_view name, std::string_view& value) const;
  // A text token's characters decoded (valid until the next call).
  std::string_view Decoded(const Token& text);
  // Elements open around the last token (1 inside the document element).
  size_t Depth() const { return open_.size(); }

  // Deeper than any DAT: refused rather than kept in memory.
  static constexpr size_t MaxDepth = 10000;

 private:
  Token Fault(const char* reason, size_t at);
  Token StartTag();
  Token EndTag();
  bool SkipProcessingInstruction(Token& fault);
  bool SkipExclamation(Token& fault, Token& cdata);
  bool SkipDocumentType(Token& fault);
  bool SkipDocumentTypePrimitive(Token& fault);
  bool SkipIgnoredSection(Token& fault);
  void SkipBlanks();
  // True when the text at the scanner's place starts with `what`.
  bool Ahead(std::string_view what) const;
  std::string_view DecodeValue(size_t from, size_t to, std::string& into);

  const char* text_;
  size_t size_;
  size_t at_ = 0;
  size_t endOffset_ = 0;  // where a fault at the end is said
  bool failed_ = false;
  bool sawElement_ = false;
  bool strayLess_ = false;
  bool closePending_ = false;  // an empty-element tag's end comes next
  std::vector<std::string_view> open_;
  std::vector<std::string_view> keptNames_;
  std::vector<std::string_view> keptValues_;
  std::vector<unsigned char> keptFound_;
  std::vector<std::string> keptDecoded_;  // values that needed decoding
  std::string decodedText_;
};
