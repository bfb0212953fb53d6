// DAT files in place of the built-in catalogue: Logiqx XML (No-Intro,
// Redump), MAME software lists, clrmamepro text, and any of them inside a
// ZIP archive. Both forms are read in one pass that keeps only the game
// being read: what a DAT costs is its text and its rows.
#include "catalogue/dat_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "archive/zip_reader.h"
#include "catalogue/xml_scanner.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/run_state.h"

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

// A ROM's own name without folders and without its extension: a renamed
// image is given the extension apart (RowRomExtension).
std::string_view RomStem(std::string_view rom) {
  size_t slash = rom.find_last_of("/\\");
  if (slash != std::string_view::npos) rom.remove_prefix(slash + 1);
  size_t dot = rom.rfind('.');
  if (dot != std::string_view::npos && dot > 0) rom = rom.substr(0, dot);
  return rom;
}

// The header's text fields a DAT keeps for its fixdat, in the order a
// Logiqx header gives them. Only these: a header may hold anything else
// and any amount of it.
constexpr std::string_view HeaderFields[] = {"name", "description", "category", "version", "date",
                                             "author", "email", "homepage", "url", "comment"};
constexpr size_t HeaderFieldCount = sizeof HeaderFields / sizeof HeaderFields[0];

// The index of a header field, or HeaderFieldCount for any other key.
size_t HeaderFieldIndex(std::string_view key) {
  size_t i = 0;
  while (i < HeaderFieldCount && HeaderFields[i] != key) ++i;
  return i;
}

// The fields that have a text, in their order.
template <typename Text>
void KeepHeader(const Text (&values)[HeaderFieldCount], DatContents& contents) {
  for (size_t i = 0; i < HeaderFieldCount; ++i)
    if (!values[i].empty()) contents.header.emplace_back(HeaderFields[i], values[i]);
}

// One ROM of a game as a reader meets it.
struct RomFacts {
  std::string_view romName;
  std::string_view crc;
  std::string_view size;  // empty: not given
  bool noDump = false;
  unsigned long line = 0;    // where the reader knows it at once
  ptrdiff_t offset = -1;     // else where it stands in the file; its line is counted only for a report
};

// The ROMs of one game as they are read: each is checked at once and kept
// only when it becomes a row, so that ROMs that give none (no CRC, not
// dumped, empty) cost nothing however many a game has. The first ROM that
// is malformed (a CRC or a size) makes the game's fault.
struct GameRoms {
  struct Kept {
    size_t nameAt, nameLength;  // in names
    uint32_t crc;
    uint64_t size;
    RomExtension extension;
  };
  std::vector<Kept> kept;
  std::string names;   // the kept ROMs' names as the DAT gives them, one after another
  size_t withCrc = 0;  // ROMs that give a CRC, rows or not: they decide how the rows are named
  bool failed = false;
  unsigned long failedLine = 0;
  const char* fault = nullptr;

  void Clear() {
    kept.clear();
    names.clear();
    withCrc = 0;
    failed = false;
  }
};

void TakeRom(std::string_view data, const RomFacts& rom, GameRoms& game) {
  if (rom.noDump || game.failed) return;
  auto fail = [&](const char* fault) {
    game.failed = true;
    game.fault = fault;
    game.failedLine = rom.offset >= 0 ? LineAt(data, static_cast<size_t>(rom.offset)) : rom.line;
  };
  uint64_t size = 0;
  if (!rom.size.empty() && !ParseDatSize(rom.size, size)) return fail("size is not a number");
  if (rom.crc.empty()) return;
  uint32_t crc = 0;
  if (!ParseDatCrc(rom.crc, crc)) return fail("CRC is not 8 hexadecimal digits");
  ++game.withCrc;
  if (!rom.size.empty() && size == 0) return;  // an empty ROM is no image
  game.kept.push_back({game.names.size(), rom.romName.size(), crc, size, RomNameExtension(rom.romName)});
  game.names += rom.romName;
}

// How the row of a game's only ROM is named: by the ROM's file name (what
// the DAT says the file is called, and what a DAT checker compares), or by
// the game (a software list, whose ROM names are its own short forms).
enum class OneRomName { ByRom, ByGame };

// The rows of one game: each ROM with a CRC; a game of several ROMs names
// each row by the game and the ROM. False on the game's fault.
bool AddGameRows(std::string_view game, const GameRoms& roms, OneRomName oneRom, DatContents& contents,
                 DatError& error) {
  if (roms.failed) return Fail(error, roms.failedLine, roms.fault);
  for (const GameRoms::Kept& rom : roms.kept) {
    CatalogueRow row;
    std::string_view romName = std::string_view(roms.names).substr(rom.nameAt, rom.nameLength);
    std::string name;
    if (roms.withCrc > 1) {
      name = game;
      name += " - ";
      name += RomStem(romName);
    } else if (std::string_view stem = RomStem(romName); oneRom == OneRomName::ByRom && !stem.empty()) {
      name = stem;
    } else {
      name = game;  // a ROM without a name
    }
    row.name = SafeFileName(name);
    row.romName = romName;
    row.crc = rom.crc;
    row.imageSize = rom.size;
    row.romExtension = rom.extension;
    contents.rows.push_back(std::move(row));
  }
  return true;
}

// The line of the file's last character.
unsigned long LastLine(std::string_view data) { return data.empty() ? 1 : LineAt(data, data.size() - 1); }

bool NoUsableRow(std::string_view data, DatError& error) { return Fail(error, LastLine(data), "no ROM with a CRC"); }

// The XML forms as the scanner streams them past: the rows of one game (or
// software) at a time, and the few texts a DAT's name comes from.
class XmlDatReader {
 public:
  XmlDatReader(std::string_view data, DatContents& contents)
      : data_(data), contents_(contents), xml_(data, {"name", "crc", "size", "status", "description"}) {}

  bool Read(DatError& error) {
    for (;;) {
      XmlScanner::Token token = xml_.Next();
      switch (token.kind) {
        case XmlScanner::Kind::Error: {
          std::string what = std::string("XML error: ") + std::string(token.text);
          return Fail(error, LineAt(data_, token.offset), what.c_str());
        }
        case XmlScanner::Kind::StartTag:
          Start(token);
          break;
        case XmlScanner::Kind::EndTag:
          End(token);
          break;
        case XmlScanner::Kind::Text:
          Text(token);
          break;
        case XmlScanner::Kind::End:
          return Finish(error);
      }
    }
  }

 private:
  enum class Form { None, Logiqx, SoftwareList, Other };

  // The first text directly inside an element (as a document's child_value
  // gives it): the element's depth, and where the text goes.
  struct WantedText {
    size_t depth = 0;  // 0: none wanted
    std::string* into = nullptr;
  };

  void Want(std::string& into, bool& taken) {
    if (taken) return;
    taken = true;
    wanted_ = {xml_.Depth(), &into};
  }

  void Start(const XmlScanner::Token& token) {
    size_t depth = xml_.Depth();
    std::string_view name = token.name;
    if (depth == 1) {
      if (form_ != Form::None) return;  // elements after the document element count for nothing
      rootOffset_ = token.offset;
      if (name == "datafile") {
        form_ = Form::Logiqx;
      } else if (name == "softwarelist") {
        form_ = Form::SoftwareList;
        std::string_view value;
        if (xml_.Attribute("name", value)) header_[0] = value;
        if (xml_.Attribute("description", value)) header_[1] = value;
        listName_ = header_[1].empty() ? header_[0] : header_[1];
      } else {
        form_ = Form::Other;
      }
      inRoot_ = true;
      return;
    }
    if (!inRoot_) return;
    if (form_ == Form::Logiqx) {
      if (depth == 2 && name == "header" && !headerTaken_) {
        headerTaken_ = inHeader_ = true;
      } else if (depth == 2 && (name == "game" || name == "machine")) {
        BeginGame();
      } else if (depth == 3 && inHeader_ && HeaderFieldIndex(name) < HeaderFieldCount) {
        size_t field = HeaderFieldIndex(name);
        Want(header_[field], headerFieldTaken_[field]);
      } else if (depth == 3 && inGame_ && name == "rom" && !rowsFailed_) {
        TakeRom(data_, RomHere(token), roms_);
      }
    } else if (form_ == Form::SoftwareList) {
      if (depth == 2 && name == "software") {
        BeginGame();
      } else if (depth == 3 && inGame_ && name == "part") {
        inPart_ = true;
      } else if (depth == 3 && inGame_ && name == "description") {
        Want(gameTitle_, gameTitleTaken_);
      } else if (depth == 4 && inPart_ && name == "dataarea") {
        inArea_ = true;
      } else if (depth == 5 && inArea_ && name == "rom" && !rowsFailed_) {
        TakeRom(data_, RomHere(token), roms_);
      }
    }
  }

  void End(const XmlScanner::Token&) {
    size_t depth = xml_.Depth() + 1;  // of the element that ends
    if (wanted_.depth == depth) wanted_ = {};
    if (!inRoot_) return;
    if (depth == 1) {
      inRoot_ = false;
    } else if (depth == 2 && inGame_) {
      inGame_ = false;
      const std::string& title = form_ == Form::Logiqx || gameTitle_.empty() ? gameName_ : gameTitle_;
      // After a row's fault the rest is only read for faults of the XML,
      // which come first: no more ROMs are taken.
      OneRomName oneRom = form_ == Form::Logiqx ? OneRomName::ByRom : OneRomName::ByGame;
      if (!rowsFailed_ && !AddGameRows(title, roms_, oneRom, contents_, rowError_)) rowsFailed_ = true;
    } else if (depth == 2) {
      inHeader_ = false;
    } else if (depth == 3) {
      inPart_ = false;
    } else if (depth == 4) {
      inArea_ = false;
    }
  }

  void Text(const XmlScanner::Token& token) {
    if (wanted_.depth == 0 || xml_.Depth() != wanted_.depth) return;
    wanted_.into->assign(xml_.Decoded(token));
    wanted_ = {};
  }

  void BeginGame() {
    inGame_ = true;
    std::string_view name;
    xml_.Attribute("name", name);
    gameName_.assign(name);
    gameTitle_.clear();
    gameTitleTaken_ = false;
    roms_.Clear();
  }

  RomFacts RomHere(const XmlScanner::Token& token) const {
    RomFacts facts;
    std::string_view value;
    xml_.Attribute("name", facts.romName);
    // An attribute that is there but empty is malformed, not missing.
    if (xml_.Attribute("crc", value)) facts.crc = value.empty() ? "?" : value;
    if (xml_.Attribute("size", value)) facts.size = value.empty() ? "?" : value;
    facts.noDump = xml_.Attribute("status", value) && value == "nodump";
    facts.offset = static_cast<ptrdiff_t>(token.offset);
    return facts;
  }

  bool Finish(DatError& error) {
    if (form_ == Form::Other) return Fail(error, LineAt(data_, rootOffset_), "not a Logiqx, clrmamepro or software list DAT");
    if (rowsFailed_) {
      error = rowError_;
      return false;
    }
    if (form_ == Form::Logiqx) {
      contents_.name = header_[0].empty() ? header_[1] : header_[0];
    } else {
      contents_.name = listName_;
    }
    if (contents_.rows.empty()) return NoUsableRow(data_, error);
    KeepHeader(header_, contents_);
    return true;
  }

  std::string_view data_;
  DatContents& contents_;
  XmlScanner xml_;
  Form form_ = Form::None;
  size_t rootOffset_ = 0;
  bool inRoot_ = false, inHeader_ = false, inGame_ = false, inPart_ = false, inArea_ = false;
  bool headerTaken_ = false, gameTitleTaken_ = false;
  std::string header_[HeaderFieldCount];  // a Logiqx header's fields, a software list's name and description
  bool headerFieldTaken_[HeaderFieldCount] = {};
  std::string listName_, gameName_, gameTitle_;
  WantedText wanted_;
  GameRoms roms_;
  bool rowsFailed_ = false;
  DatError rowError_;
};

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

// The values a block is read for: the first of each key, or for a ROM the
// first name that is not empty; a status or flags of "nodump" anywhere.
struct BlockValues {
  std::string_view name, description;
  bool named = false, described = false;
  RomFacts rom;
  // The header block's fields (the first of each), when it is read for them.
  bool header = false;
  std::string_view headerFields[HeaderFieldCount];
};

void TakeValue(std::string_view key, std::string_view value, BlockValues& block, bool romBlock) {
  if (!romBlock) {
    if (block.header) {
      size_t field = HeaderFieldIndex(key);
      if (field < HeaderFieldCount && block.headerFields[field].empty()) block.headerFields[field] = value;
    }
    if (key == "name" && !block.named) {
      block.name = value;
      block.named = true;
    } else if (key == "description" && !block.described) {
      block.description = value;
      block.described = true;
    }
    return;
  }
  RomFacts& rom = block.rom;
  if (key == "name" && rom.romName.empty()) rom.romName = value;
  // Given, but empty: malformed.
  if (key == "crc" && rom.crc.empty()) rom.crc = value.empty() ? "?" : value;
  if (key == "size" && rom.size.empty()) rom.size = value.empty() ? "?" : value;
  if ((key == "status" || key == "flags") && value == "nodump") rom.noDump = true;
}

// The key-value pairs of a block whose "(" was read, up to its ")". A key
// followed by "(" opens a nested block: in a game (`roms` given) each `rom`
// block is read and taken, others are skipped.
bool ReadBlock(std::string_view data, Tokenizer& tokens, bool romBlock, BlockValues& block, GameRoms* roms,
               DatError& error) {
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
      if (roms && key.text == "rom") {
        BlockValues rom;
        if (!ReadBlock(data, tokens, true, rom, nullptr, error)) return false;
        rom.rom.line = key.line;
        TakeRom(data, rom.rom, *roms);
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
    TakeValue(key.text, value.text, block, romBlock);
    key = tokens.Next();
  }
}

}  // namespace

bool ParseXmlDat(std::string& data, DatContents& contents, DatError& error) {
  XmlTextToUtf8(data);
  XmlDatReader reader(data, contents);
  return reader.Read(error);
}

bool ParseClrMameProDat(std::string_view data, DatContents& contents, DatError& error) {
  Tokenizer tokens(data);
  GameRoms roms;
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
    roms.Clear();
    BlockValues values;
    values.header = block.text == "clrmamepro";
    bool game = block.text == "game" || block.text == "machine";
    if (!ReadBlock(data, tokens, false, values, game ? &roms : nullptr, error)) return false;
    if (block.text == "clrmamepro") {
      contents.name = values.name;
      if (contents.name.empty()) contents.name = values.description;
      contents.header.clear();
      KeepHeader(values.headerFields, contents);
    } else if (game && !AddGameRows(values.name, roms, OneRomName::ByRom, contents, error)) {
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
  // Where the size is known (not a pipe), the text goes straight into a
  // buffer of that size: one grown as it fills would need half as much
  // again, or twice, at its last step.
  if (platform::SeekFile(file, 0, SEEK_END)) {
    int64_t size = platform::TellFile(file);
    if (!platform::SeekFile(file, 0, SEEK_SET)) return false;
    if (size > static_cast<int64_t>(MaxDatBytes)) {
      tooLarge = true;
      return false;
    }
    if (size > 0) {
      data.resize(static_cast<size_t>(size));
      data.resize(fread(data.data(), 1, data.size(), file));
    }
  }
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
  // The reader's faults are not said: the caller says the archive failed
  // in one line of its own, before the run may write anything.
  ZipFault fault;
  ZipArchive* archive = ZipOpen(path.c_str(), fault);
  if (!archive) return -1;
  std::unique_ptr<ZipArchive, void (*)(ZipArchive*)> closer(archive, ZipClose);
  ZipEntry chosen;
  bool found = false;
  bool named = false;
  while (const ZipEntry* entry = ZipNextEntry(archive, fault)) {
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
  archive = ZipOpen(path.c_str(), fault);
  if (!archive) return -1;
  closer.reset(archive);
  while (const ZipEntry* entry = ZipNextEntry(archive, fault)) {
    if (entry->localHeaderOffset != chosen.localHeaderOffset || entry->name != chosen.name) continue;
    data.assign(entry->uncompressedSize, '\0');
    return ZipReadEntry(entry, archive, reinterpret_cast<unsigned char*>(data.data())) == ZipFault::None ? 1 : -1;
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


// A DAT's name as it stands in a record's name: "%", ".", "+", "~", control
// characters, characters a Windows name cannot hold and bytes that are no
// UTF-8 written as "%" and two hexadecimal digits.
std::string EscapedRecordName(std::string_view title) {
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
  return escaped;
}

// "DorvPCE-", the escaped name and ".db".
std::string RecordFileName(std::string escaped) {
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

}  // namespace

std::string DatRecordName(std::string_view title) { return RecordFileName(EscapedRecordName(title)); }

std::string FormerDatRecordName(std::string_view title) {
  std::string name = SafeFileNameAsBefore(title);
  if (name.size() > MaxRecordNameBytes) name.resize(MaxRecordNameBytes);
  return std::string(FamilyWord) + SystemCode + "-" + SafeFileNameAsBefore(name) + ".db";
}

namespace {

// One DAT file read: its rows and the name it goes by.
struct LoadedDat {
  std::string path;
  std::string title;  // its header's name, else its file's stem
  DatContents contents;
};

// Reads and parses the DAT at path (a ZIP archive is opened with the
// project's ZIP reader and its DAT entry read); false after one line
// saying why it could not.
bool ReadDat(const std::string& path, LoadedDat& dat) {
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
    std::string().swap(data);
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
  DatError error;
  if (!ParseDat(data, dat.contents, error)) {
    LogMessage("Error in DAT file %s, line %lu: %s\n", path.c_str(), error.line, error.what.c_str());
    return false;
  }
  dat.path = path;
  dat.title = dat.contents.name.empty() ? FileStem(path) : dat.contents.name;
  return true;
}

bool IsDatFileName(std::string_view name) {
  return EndsWithNoCase(name, ".dat") || EndsWithNoCase(name, ".xml") || EndsWithNoCase(name, ".zip");
}

// The DAT files the paths name, in their order: a folder stands for every
// .dat, .xml and .zip file in it, in name order, but hidden ones and those
// whose names begin with "." (another system's leftovers, "._x.dat"). A file
// named twice (by the same path or another) is taken once. False after the
// one line of a folder that cannot be read or holds none.
bool DatFilesNamed(const std::vector<std::string>& paths, std::vector<std::string>& files) {
  std::vector<platform::FileIdentity> seen;
  auto add = [&](const std::string& file) {
    platform::FileIdentity identity;
    if (platform::IdentifyPath(file, identity)) {
      if (std::find(seen.begin(), seen.end(), identity) != seen.end()) return;
      seen.push_back(identity);
    } else if (std::find(files.begin(), files.end(), file) != files.end()) {
      return;  // its open fails, once
    }
    files.push_back(file);
  };
  for (const std::string& path : paths) {
    uint64_t size = 0;
    bool folder = false;
    if (!platform::EntrySize(path, size, folder) || !folder) {
      add(path);
      continue;
    }
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(path, entries, false)) {
      LogMessage("Cannot open DAT file %s\n", path.c_str());
      return false;
    }
    std::string prefix = path;
    if (prefix.back() != platform::Separator && prefix.back() != '/') prefix += platform::Separator;
    bool any = false;
    for (const platform::FolderEntry& entry : entries) {
      if (entry.kind != platform::EntryKind::File || entry.hidden || entry.name[0] == '.' || !IsDatFileName(entry.name))
        continue;
      any = true;
      add(prefix + entry.name);
    }
    if (!any) {
      LogMessage("Error in DAT file %s, line %lu: %s\n", path.c_str(), 0ul, "no .dat, .xml or .zip file in the folder");
      return false;
    }
  }
  return true;
}

// A later DAT's rows whose CRC and size an earlier DAT has: the earlier
// DAT's row is the one identified, and the later one could never be had.
// Returns how many were left out.
size_t LeaveOutRowsOfEarlierDats(std::vector<LoadedDat>& dats) {
  std::vector<std::pair<uint32_t, uint64_t>> earlier;
  size_t left = 0;
  for (size_t d = 0; d < dats.size(); ++d) {
    std::vector<CatalogueRow>& rows = dats[d].contents.rows;
    if (d > 0) {
      std::sort(earlier.begin(), earlier.end());
      auto known = [&](const CatalogueRow& row) {
        return std::binary_search(earlier.begin(), earlier.end(), std::make_pair(row.crc, row.imageSize));
      };
      size_t before = rows.size();
      rows.erase(std::remove_if(rows.begin(), rows.end(), known), rows.end());
      left += before - rows.size();
    }
    if (d + 1 < dats.size()) {
      for (const CatalogueRow& row : rows) earlier.emplace_back(row.crc, row.imageSize);
    }
  }
  return left;
}

}  // namespace

std::string DatRecordName(const std::vector<std::string>& titles) {
  std::vector<std::string> sorted(titles);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string joined;
  // "+" is escaped inside a name, so the set is read back from the join.
  for (const std::string& title : sorted) {
    if (!joined.empty()) joined += '+';
    joined += EscapedRecordName(title);
  }
  return RecordFileName(joined);
}

bool LoadDatCatalogue(const std::string& path) { return LoadDatCatalogues({path}); }

bool LoadDatCatalogues(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  if (!DatFilesNamed(paths, files)) return false;
  std::vector<LoadedDat> dats(files.size());
  for (size_t d = 0; d < files.size(); ++d) {
    if (!ReadDat(files[d], dats[d])) return false;
  }
  std::vector<size_t> given;  // the rows each DAT gave
  for (const LoadedDat& dat : dats) given.push_back(dat.contents.rows.size());
  size_t leftOut = LeaveOutRowsOfEarlierDats(dats);

  std::vector<std::string> titles;
  std::vector<std::string> shownNames;
  std::string displayName;
  std::vector<CatalogueRow> rows;
  size_t total = 0;
  for (const LoadedDat& dat : dats) total += dat.contents.rows.size();
  rows.reserve(total);
  for (LoadedDat& dat : dats) {
    titles.push_back(dat.title);
    std::string shown = SafeFileName(dat.title);
    shown.resize(Utf8CutLength(shown, MaxRecordNameBytes));
    if (!displayName.empty()) displayName += " + ";
    displayName += shown;
    shownNames.push_back(std::move(shown));
    std::move(dat.contents.rows.begin(), dat.contents.rows.end(), std::back_inserter(rows));
    std::vector<CatalogueRow>().swap(dat.contents.rows);
  }
  DistinguishEqualNames(rows);
  std::string recordName = DatRecordName(titles);
  int shared = UseDatCatalogue(rows, displayName, recordName);
  Catalogue.formerRecordName = dats.size() == 1 ? FormerDatRecordName(dats[0].title) : std::string();
  // One DAT's header describes that DAT alone: several keep only the name
  // they go by together.
  if (dats.size() == 1) Catalogue.datHeader = std::move(dats[0].contents.header);

  for (size_t d = 0; d < dats.size(); ++d) {
    LogMessage("Loaded DAT file %s: %d entries of %s\n", dats[d].path.c_str(), static_cast<int>(given[d]),
               shownNames[d].c_str());
  }
  if (dats.size() > 1) {
    if (leftOut > 0)
      LogMessage("%d entries left out: an earlier DAT has their CRC and size\n", static_cast<int>(leftOut));
    LogMessage("Loaded %d DAT files: %d entries of %s\n", static_cast<int>(dats.size()), Catalogue.size(),
               displayName.c_str());
  }
  if (shared > 0) LogMessage("%d entries share a CRC with an earlier entry\n", shared);
  LogMessage(dats.size() > 1 ? "Finds of these DATs are recorded in %s\n" : "Finds of this DAT are recorded in %s\n",
             recordName.c_str());
  return true;
}
