// DAT files in place of the built-in catalogue: Logiqx XML (No-Intro,
// Redump), MAME software lists, clrmamepro text, and any of them inside a
// ZIP archive. XML is read by pugixml; the clrmamepro form has no library,
// so it is tokenised here.
#include "catalogue/dat_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "archive/zip_reader.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_state.h"

#ifdef DORV_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

constexpr size_t MaxRecordNameBytes = 100;

// 1 + the line ends before offset: LF, CR LF and a lone CR each end a line.
unsigned long LineAt(std::string_view data, size_t offset) {
  unsigned long line = 1;
  if (offset > data.size()) offset = data.size();
  for (size_t i = 0; i < offset; ++i) {
    if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n'))) ++line;
  }
  return line;
}

bool Fail(DatError& error, unsigned long line, const char* what) {
  error.line = line;
  error.what = what;
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 8 hexadecimal digits, either case.
bool ParseDatCrc(std::string_view text, uint32_t& crc) {
  if (text.size() != 8) return false;
  crc = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    crc = crc << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

// Decimal digits only, without overflow.
bool ParseDatSize(std::string_view text, uint64_t& size) {
  if (text.empty() || text.size() > 19) return false;
  size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// A ROM's own name without folders and without its extension: the image
// keeps its own extension when it is renamed.
std::string_view RomStem(std::string_view rom) {
  size_t slash = rom.find_last_of("/\\");
  if (slash != std::string_view::npos) rom.remove_prefix(slash + 1);
  size_t dot = rom.rfind('.');
  if (dot != std::string_view::npos && dot > 0) rom = rom.substr(0, dot);
  return rom;
}

// One ROM of a game as it is collected, before the rows are named.
struct RomFacts {
  std::string_view romName;
  std::string_view crc;
  std::string_view size;  // empty: not given
  bool noDump = false;
  unsigned long line = 0;    // where the reader knows it at once
  ptrdiff_t offset = -1;     // else where it stands in the file; its line is counted only for a report
};

// The rows of one game: each ROM with a CRC; a game of several ROMs names
// each row by the game and the ROM. False on a malformed CRC or size.
bool AddGameRows(std::string_view data, std::string_view game, const std::vector<RomFacts>& roms, DatContents& contents,
                 DatError& error) {
  auto lineOf = [data](const RomFacts& rom) {
    return rom.offset >= 0 ? LineAt(data, static_cast<size_t>(rom.offset)) : rom.line;
  };
  size_t withCrc = 0;
  for (const RomFacts& rom : roms) {
    if (!rom.crc.empty() && !rom.noDump) ++withCrc;
  }
  for (const RomFacts& rom : roms) {
    if (rom.noDump) continue;
    CatalogueRow row;
    if (!rom.size.empty() && !ParseDatSize(rom.size, row.imageSize)) return Fail(error, lineOf(rom), "size is not a number");
    if (rom.crc.empty()) continue;
    if (!ParseDatCrc(rom.crc, row.crc)) return Fail(error, lineOf(rom), "CRC is not 8 hexadecimal digits");
    if (!rom.size.empty() && row.imageSize == 0) continue;  // an empty ROM is no image
    std::string name(game);
    if (withCrc > 1) {
      name += " - ";
      name += RomStem(rom.romName);
    }
    row.name = SafeFileName(name);
    row.romName = rom.romName;
    row.romExtension = RomNameExtension(rom.romName);
    contents.rows.push_back(std::move(row));
  }
  return true;
}

// The line of the file's last character.
unsigned long LastLine(std::string_view data) { return data.empty() ? 1 : LineAt(data, data.size() - 1); }

bool NoUsableRow(std::string_view data, DatError& error) { return Fail(error, LastLine(data), "no ROM with a CRC"); }

#ifdef DORV_HAVE_PUGIXML

std::string_view Attr(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

unsigned long NodeLine(std::string_view data, const pugi::xml_node& node) {
  ptrdiff_t offset = node.offset_debug();
  return offset < 0 ? 0 : LineAt(data, static_cast<size_t>(offset));
}

RomFacts RomOf(const pugi::xml_node& rom) {
  RomFacts facts;
  facts.romName = Attr(rom, "name");
  // An attribute that is there but empty is malformed, not missing.
  facts.crc = rom.attribute("crc") && Attr(rom, "crc").empty() ? "?" : Attr(rom, "crc");
  facts.size = rom.attribute("size") && Attr(rom, "size").empty() ? "?" : Attr(rom, "size");
  facts.noDump = Attr(rom, "status") == "nodump";
  facts.offset = rom.offset_debug();
  return facts;
}

// <datafile><header><name/></header><game name=…><rom …/></game>…
bool ReadLogiqx(std::string_view data, const pugi::xml_node& root, DatContents& contents, DatError& error) {
  pugi::xml_node header = root.child("header");
  contents.name = header.child_value("name");
  if (contents.name.empty()) contents.name = header.child_value("description");
  for (pugi::xml_node field : header.children()) {
    pugi::xml_node text = field.first_child();
    if (field.type() == pugi::node_element && text && text.type() == pugi::node_pcdata && !text.next_sibling())
      contents.header.emplace_back(field.name(), text.value());
  }
  std::vector<RomFacts> roms;
  for (pugi::xml_node game : root.children()) {
    std::string_view kind = game.name();
    if (kind != "game" && kind != "machine") continue;
    roms.clear();
    for (pugi::xml_node rom : game.children("rom")) roms.push_back(RomOf(rom));
    if (!AddGameRows(data, Attr(game, "name"), roms, contents, error)) return false;
  }
  return true;
}

// <softwarelist description=…><software><description/><part><dataarea><rom …/>
bool ReadSoftwareList(std::string_view data, const pugi::xml_node& root, DatContents& contents, DatError& error) {
  contents.name = Attr(root, "description");
  if (contents.name.empty()) contents.name = Attr(root, "name");
  for (const char* field : {"name", "description"})
    if (!Attr(root, field).empty()) contents.header.emplace_back(field, Attr(root, field));
  std::vector<RomFacts> roms;
  for (pugi::xml_node software : root.children("software")) {
    roms.clear();
    for (pugi::xml_node part : software.children("part")) {
      for (pugi::xml_node area : part.children("dataarea")) {
        for (pugi::xml_node rom : area.children("rom")) roms.push_back(RomOf(rom));
      }
    }
    std::string_view title = software.child_value("description");
    if (title.empty()) title = Attr(software, "name");
    if (!AddGameRows(data, title, roms, contents, error)) return false;
  }
  return true;
}

#endif  // DORV_HAVE_PUGIXML

// The clrmamepro text form: words, "quoted texts" and parentheses.
struct Token {
  enum Kind { End, Open, Close, Word, Bad } kind = End;
  std::string_view text;
  unsigned long line = 1;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view data) : data_(data) {}

  Token Next() {
    SkipBlanks();
    Token token;
    token.line = line_;
    if (at_ >= data_.size()) {
      token.line = LastLine(data_);  // the end of the file is on its last line
      return token;
    }
    char c = data_[at_];
    if (c == '(' || c == ')') {
      ++at_;
      token.kind = c == '(' ? Token::Open : Token::Close;
      return token;
    }
    if (c == '"') {
      // A text runs to the end of its line at most; the search stops there
      // (not at the end of the line: a DAT may be one line).
      size_t end = data_.find_first_of("\"\r\n", at_ + 1);
      if (end == std::string_view::npos || data_[end] != '"') {
        token.kind = Token::Bad;
        return token;
      }
      token.kind = Token::Word;
      token.text = data_.substr(at_ + 1, end - at_ - 1);
      at_ = end + 1;
      return token;
    }
    size_t start = at_;
    while (at_ < data_.size() && !Blank(data_[at_]) && data_[at_] != '(' && data_[at_] != ')' && data_[at_] != '"')
      ++at_;
    token.kind = Token::Word;
    token.text = data_.substr(start, at_ - start);
    return token;
  }

  unsigned long line() const { return line_; }

 private:
  static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

  void SkipBlanks() {
    while (at_ < data_.size() && Blank(data_[at_])) {
      if (data_[at_] == '\n' || (data_[at_] == '\r' && (at_ + 1 >= data_.size() || data_[at_ + 1] != '\n'))) ++line_;
      ++at_;
    }
  }

  std::string_view data_;
  size_t at_ = 0;
  unsigned long line_ = 1;
};

// Skips the rest of a block whose "(" was read, nested blocks included.
bool SkipBlock(Tokenizer& tokens, DatError& error) {
  for (size_t depth = 1; depth > 0;) {
    Token t = tokens.Next();
    if (t.kind == Token::End) return Fail(error, t.line, "unbalanced parentheses");
    if (t.kind == Token::Bad) return Fail(error, t.line, "unterminated text");
    if (t.kind == Token::Open) ++depth;
    if (t.kind == Token::Close) --depth;
  }
  return true;
}

// The key-value pairs of a block whose "(" was read, up to its ")". A key
// followed by "(" opens a nested block: `rom` blocks are collected, others
// skipped. `values` receives each key's first value.
bool ReadBlock(Tokenizer& tokens, bool collectRoms, std::vector<std::pair<std::string_view, std::string_view>>& values,
               std::vector<RomFacts>* roms, DatError& error) {
  Token key = tokens.Next();
  for (;;) {
    if (key.kind == Token::End) return Fail(error, key.line, "unbalanced parentheses");
    if (key.kind == Token::Bad) return Fail(error, key.line, "unterminated text");
    if (key.kind == Token::Close) return true;
    if (key.kind == Token::Open) {
      if (!SkipBlock(tokens, error)) return false;
      key = tokens.Next();
      continue;
    }
    Token value = tokens.Next();
    if (value.kind == Token::Open) {
      if (collectRoms && roms && key.text == "rom") {
        std::vector<std::pair<std::string_view, std::string_view>> fields;
        if (!ReadBlock(tokens, false, fields, nullptr, error)) return false;
        RomFacts rom;
        rom.line = key.line;
        for (const auto& [k, v] : fields) {
          if (k == "name" && rom.romName.empty()) rom.romName = v;
          if (k == "crc" && rom.crc.empty()) {
            rom.crc = v;
            if (v.empty()) rom.crc = "?";  // given, but empty: malformed
          }
          if (k == "size" && rom.size.empty()) rom.size = v.empty() ? "?" : v;
          if ((k == "status" || k == "flags") && v == "nodump") rom.noDump = true;
        }
        roms->push_back(rom);
      } else if (!SkipBlock(tokens, error)) {
        return false;
      }
      key = tokens.Next();
      continue;
    }
    if (value.kind != Token::Word) {
      // A key without a value before the block's end (a flag word).
      key = value;
      continue;
    }
    values.emplace_back(key.text, value.text);
    key = tokens.Next();
  }
}

std::string_view FirstValue(const std::vector<std::pair<std::string_view, std::string_view>>& values,
                            std::string_view key) {
  for (const auto& [k, v] : values) {
    if (k == key) return v;
  }
  return {};
}

}  // namespace

bool XmlDatsSupported() {
#ifdef DORV_HAVE_PUGIXML
  return true;
#else
  return false;
#endif
}

bool ParseXmlDat(std::string& data, DatContents& contents, DatError& error) {
#ifdef DORV_HAVE_PUGIXML
  pugi::xml_document document;
  // In place: the document's texts point into data, which outlives it here.
  pugi::xml_parse_result result =
      document.load_buffer_inplace(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    std::string what = std::string("XML error: ") + result.description();
    return Fail(error, LineAt(data, static_cast<size_t>(result.offset)), what.c_str());
  }
  pugi::xml_node root = document.document_element();
  std::string_view kind = root.name();
  bool read = false;
  if (kind == "datafile") {
    read = ReadLogiqx(data, root, contents, error);
  } else if (kind == "softwarelist") {
    read = ReadSoftwareList(data, root, contents, error);
  } else {
    return Fail(error, NodeLine(data, root), "not a Logiqx, clrmamepro or software list DAT");
  }
  if (!read) return false;
  if (contents.rows.empty()) return NoUsableRow(data, error);
  return true;
#else
  (void)data;
  (void)contents;
  return Fail(error, 1, "XML DATs are not supported by this build");
#endif
}

bool ParseClrMameProDat(std::string_view data, DatContents& contents, DatError& error) {
  Tokenizer tokens(data);
  std::vector<std::pair<std::string_view, std::string_view>> values;
  std::vector<RomFacts> roms;
  bool first = true;
  for (;;) {
    Token block = tokens.Next();
    if (block.kind == Token::End) break;
    if (block.kind == Token::Bad) return Fail(error, block.line, "unterminated text");
    if (block.kind != Token::Word) return Fail(error, block.line, "unbalanced parentheses");
    if (first && block.text != "clrmamepro" && block.text != "game")
      return Fail(error, block.line, "not a Logiqx, clrmamepro or software list DAT");
    first = false;
    Token open = tokens.Next();
    if (open.kind == Token::Bad) return Fail(error, open.line, "unterminated text");
    if (open.kind != Token::Open) return Fail(error, open.line, "unbalanced parentheses");
    values.clear();
    roms.clear();
    bool game = block.text == "game" || block.text == "machine";
    if (!ReadBlock(tokens, game, values, &roms, error)) return false;
    if (block.text == "clrmamepro") {
      contents.name = FirstValue(values, "name");
      if (contents.name.empty()) contents.name = FirstValue(values, "description");
      for (const auto& [key, value] : values) contents.header.emplace_back(key, value);
    } else if (game && !AddGameRows(data, FirstValue(values, "name"), roms, contents, error)) {
      return false;
    }
  }
  if (contents.rows.empty()) return NoUsableRow(data, error);
  return true;
}

bool ParseDat(std::string& data, DatContents& contents, DatError& error) {
  // A byte-order mark, then blanks.
  size_t at = 0;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  while (at < data.size() && (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n')) ++at;
  bool utf16 = data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF'));
  if (utf16 || (at < data.size() && data[at] == '<')) return ParseXmlDat(data, contents, error);
  return ParseClrMameProDat(data, contents, error);
}

namespace {

// The whole of a plain file, or false.
bool ReadWholeFile(FILE* file, std::string& data, bool& tooLarge) {
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (data.size() + got > MaxDatBytes) {
      tooLarge = true;
      return false;
    }
    data.append(chunk, got);
  }
  return !ferror(file);
}

bool EndsWithNoCase(std::string_view name, std::string_view end) {
  return name.size() >= end.size() && EqualsNoCase(name.substr(name.size() - end.size()), end);
}

// The DAT inside a ZIP archive: the first entry named .dat or .xml, else
// the first entry. 1 read, 0 no such entry, -1 the archive failed.
int ReadZippedDat(const std::string& path, std::string& data, bool& tooLarge) {
  // The ZIP reader's own reports would print and write its error log.
  struct Muted {
    Muted() { ZipReportsMuted = true; }
    ~Muted() { ZipReportsMuted = false; }
  } muted;
  ZipArchive* archive = ZipOpen(path.c_str());
  if (!archive) return -1;
  std::unique_ptr<ZipArchive, void (*)(ZipArchive*)> closer(archive, ZipClose);
  ZipEntry chosen;
  bool found = false;
  bool named = false;
  while (const ZipEntry* entry = ZipNextEntry(archive)) {
    if (entry->name.empty() || entry->name.back() == '/') continue;  // a folder
    bool datName = EndsWithNoCase(entry->name, ".dat") || EndsWithNoCase(entry->name, ".xml");
    if (!found || (datName && !named)) {
      chosen = *entry;
      found = true;
      named = datName;
    }
    if (named) break;
  }
  if (!found) return 0;
  if (chosen.uncompressedSize > MaxDatBytes) {
    tooLarge = true;
    return -1;
  }
  // ZipReadEntry reads the entry by its directory record; find it again.
  ZipClose(closer.release());
  archive = ZipOpen(path.c_str());
  if (!archive) return -1;
  closer.reset(archive);
  while (const ZipEntry* entry = ZipNextEntry(archive)) {
    if (entry->localHeaderOffset != chosen.localHeaderOffset || entry->name != chosen.name) continue;
    data.assign(entry->uncompressedSize, '\0');
    return ZipReadEntry(entry, archive, reinterpret_cast<unsigned char*>(data.data())) == 0 ? 1 : -1;
  }
  return -1;
}

// The folder-less name of path without its last extension.
std::string FileStem(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Rows that share a name get names of their own, in the DAT's order: the
// second "X" becomes "X (2)", the third "X (3)", passing over names that
// other rows have. Otherwise both would want one file name, and the Have
// list, which names rows, could not tell them apart.
void DistinguishEqualNames(std::vector<CatalogueRow>& rows) {
  std::vector<uint32_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&rows](uint32_t a, uint32_t b) {
    int c = rows[a].name.compare(rows[b].name);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<uint32_t> repeated;
  for (size_t k = 1; k < order.size(); ++k) {
    if (rows[order[k]].name == rows[order[k - 1]].name) repeated.push_back(order[k]);
  }
  if (repeated.empty()) return;
  std::sort(repeated.begin(), repeated.end());
  std::set<std::string> given;
  auto taken = [&](const std::string& name) {
    auto it = std::lower_bound(order.begin(), order.end(), name,
                               [&rows](uint32_t i, const std::string& n) { return rows[i].name < n; });
    return (it != order.end() && rows[*it].name == name) || given.count(name) > 0;
  };
  std::map<std::string, int> nextNumber;
  std::vector<std::string> names;
  names.reserve(repeated.size());
  for (uint32_t i : repeated) {
    int& number = nextNumber.try_emplace(rows[i].name, 2).first->second;
    std::string name;
    do {
      name = rows[i].name + " (" + std::to_string(number++) + ")";
    } while (taken(name));
    given.insert(name);
    names.push_back(std::move(name));
  }
  // Only now: the search above reads the names as the DAT gave them.
  for (size_t k = 0; k < repeated.size(); ++k) rows[repeated[k]].name = std::move(names[k]);
}

bool EscapedInRecordName(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::strchr("%.+~/\\:*?\"<>|", c) != nullptr;
}

}  // namespace

std::string DatRecordName(std::string_view title) {
  std::string escaped;
  for (size_t i = 0; i < title.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(title[i]);
    size_t n = c >= 0x80 ? Utf8CharacterLength(title.substr(i)) : 1;
    if (n > 1) {
      escaped.append(title, i, n);
      i += n - 1;
    } else if (n == 0 || EscapedInRecordName(c)) {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  if (escaped.size() > MaxRecordNameBytes) {
    // Cut between characters and escapes, and told apart from every other
    // name of that beginning by the CRC-32 of the whole.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(escaped.data()), static_cast<uInt>(escaped.size()));
    size_t cut = Utf8CutLength(escaped, MaxRecordNameBytes - 9);
    if (cut >= 1 && escaped[cut - 1] == '%') cut -= 1;
    if (cut >= 2 && escaped[cut - 2] == '%') cut -= 2;
    char tag[10];
    snprintf(tag, sizeof tag, "~%08lx", static_cast<unsigned long>(crc));
    escaped.resize(cut);
    escaped += tag;
  }
  return std::string(FamilyWord) + SystemCode + "-" + escaped + ".db";
}

std::string FormerDatRecordName(std::string_view title) {
  std::string name = SafeFileNameAsBefore(title);
  if (name.size() > MaxRecordNameBytes) name.resize(MaxRecordNameBytes);
  return std::string(FamilyWord) + SystemCode + "-" + SafeFileNameAsBefore(name) + ".db";
}

bool LoadDatCatalogue(const std::string& path) {
  std::string data;
  bool tooLarge = false;
  {
    FileHandle file(platform::OpenFile(path, "rb"));
    if (!file) {
      LogMessage("Cannot open DAT file %s\n", path.c_str());
      return false;
    }
    if (!ReadWholeFile(file.get(), data, tooLarge)) {
      if (tooLarge) {
        LogMessage("Error in DAT file %s, line %lu: %s\n", path.c_str(), 1ul, "larger than 256 MiB");
      } else {
        LogMessage("Cannot read DAT file %s\n", path.c_str());
      }
      return false;
    }
  }
  if (data.compare(0, 4, "PK\x03\x04") == 0 || data.compare(0, 4, "PK\x05\x06") == 0) {
    data.clear();
    int got = ReadZippedDat(path, data, tooLarge);
    if (got == 0) {
      LogMessage("Error in DAT file %s, line %lu: %s\n", path.c_str(), 0ul, "no DAT inside the archive");
      return false;
    }
    if (got < 0) {
      if (tooLarge) {
        LogMessage("Error in DAT file %s, line %lu: %s\n", path.c_str(), 0ul, "larger than 256 MiB");
      } else {
        LogMessage("Cannot read DAT file %s\n", path.c_str());
      }
      return false;
    }
  }

  DatContents contents;
  DatError error;
  if (!ParseDat(data, contents, error)) {
    LogMessage("Error in DAT file %s, line %lu: %s\n", path.c_str(), error.line, error.what.c_str());
    return false;
  }
  std::string title = contents.name.empty() ? FileStem(path) : contents.name;
  std::string displayName = SafeFileName(title);
  displayName.resize(Utf8CutLength(displayName, MaxRecordNameBytes));
  std::string recordName = DatRecordName(title);
  DistinguishEqualNames(contents.rows);

  size_t rows = contents.rows.size();
  int shared = UseDatCatalogue(contents.rows, displayName, recordName);
  Catalogue.formerRecordName = FormerDatRecordName(title);
  Catalogue.datHeader = std::move(contents.header);
  LogMessage("Loaded DAT file %s: %d entries of %s\n", path.c_str(), static_cast<int>(rows), displayName.c_str());
  if (shared > 0) LogMessage("%d entries share a CRC with an earlier entry\n", shared);
  LogMessage("Finds of this DAT are recorded in %s\n", recordName.c_str());
  return true;
}
