// The sorting configuration: DorvInfo.cfg beside the executable, the section
// of this system in it, and the matching of catalogue names to its patterns.
#include "sorting/sorting_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/text_input.h"

SortPattern SortPatterns[MaxSortPatterns];
int SortPatternCount = 0;
bool ConfigLoaded = false;
std::string ExtensionList = DefaultExtensionList;
std::vector<std::string> ConfigDatFiles;

namespace {

constexpr auto npos = std::string_view::npos;

// The file was read with fgets into a 255-byte buffer: at most 254 bytes of
// a line at a time. Lines this long or longer are refused.
constexpr size_t PieceLength = 254;
constexpr size_t TooLongLength = 253;
// An extension part must be shorter than this.
constexpr size_t ExtensionLimit = 6;

// The file being read and the number of the line being handled, for the
// messages that name the line.
struct ReadingPlace {
  std::string path;
  int line = 0;
};
ReadingPlace Place;

// " (FILE, line N)": where a message's line is.
std::string Where() { return " (" + Place.path + ", line " + std::to_string(Place.line) + ")"; }

// A line's text as a message quotes it: without its line end, so that the
// message stays one line.
std::string Quoted(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Text up to its first byte below 32 or of 128 and above: the line end, or
// anything that cannot be part of a folder or extension.
std::string_view PrintablePart(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c >= 128) break;
    ++i;
  }
  return text.substr(0, i);
}

// Both "\" and "/" separate folders; stored with the native separator and
// always ending in one.
std::string FolderText(std::string_view text) {
  std::string folder(text);
  for (char& c : folder) {
    if (c == '\\' || c == '/') c = platform::Separator;
  }
  if (folder.empty() || folder.back() != platform::Separator) folder += platform::Separator;
  return folder;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A folder text that would lead out of the rename folder: an absolute path
// (a leading separator, or a drive such as C:) or a ".." component. A part
// of dots and blanks only counts as ".." (Windows drops trailing dots and
// blanks from a name).
bool LeavesRenameFolder(std::string_view folder) {
  if (!folder.empty() && IsSeparator(folder[0])) return true;
  if (folder.size() >= 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0]))) return true;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    std::string_view part = folder.substr(start, end - start);
    if (part.find("..") != npos && part.find_first_not_of(". ") == npos) return true;
    if (end == folder.size()) return false;
    start = end + 1;
  }
}

void SetExtensionList(std::string_view text) {
  std::string_view list = PrintablePart(text);
  ExtensionList.clear();
  if (!StartsWith(list, ".")) ExtensionList = '.';
  ExtensionList.append(list);
}

// The paths run to the line end, separated by ";", each without the blanks
// around it; bytes of 0x80 and above belong to them (names in UTF-8). A
// later DAT= line replaces an earlier one; an empty one names no file.
void SetDatFiles(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20) ++end;
  text = text.substr(0, end);
  ConfigDatFiles.clear();
  while (!text.empty()) {
    size_t semicolon = text.find(';');
    std::string_view part = text.substr(0, semicolon);
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.empty()) continue;
    std::string path(part);
    if (!platform::IsAbsolutePath(path)) path.insert(0, ConfigFileFolder());  // the folder the file was read from
    ConfigDatFiles.push_back(std::move(path));
  }
}

// pattern:folder[;extension[;N]] into the next record. False when that
// filled the table, which ends the reading.
bool StorePatternLine(std::string_view line) {
  SortPattern& record = SortPatterns[SortPatternCount];
  size_t colon = line.find(':');
  std::string_view folder = PrintablePart(line.substr(colon + 1));
  size_t semicolon = folder.find(';');
  // A configuration is often someone else's: its folders stay inside PCERen.
  std::string_view folderText = folder.substr(0, semicolon);
  if (LeavesRenameFolder(folderText)) {
    std::string text(folderText);
    LogMessage("Folder [%s] leaves %s in .cfg file, line ignored%s\n", text.c_str(), OutputFileName("Ren").c_str(),
               Where().c_str());
    return true;
  }
  record.pattern.assign(line.substr(0, colon));
  if (semicolon != npos) {
    std::string_view extension = folder.substr(semicolon + 1);
    folder = folder.substr(0, semicolon);
    size_t option = extension.find(';');
    if (option != npos) {
      if (option + 1 < extension.size() &&
          (extension[option + 1] == 'N' || extension[option + 1] == 'n'))
        record.countsAsMissing = 0;
      extension = extension.substr(0, option);
    }
    if (extension.size() < ExtensionLimit) {
      record.extension.assign(extension);
    } else {
      LogMessage("Extensions in .cfg file must be < 6 chars%s\n", Where().c_str());
    }
  }
  record.folder = FolderText(folder);
  if (++SortPatternCount < MaxSortPatterns) return true;
  LogMessage("Only %d patterns allowed!%s\n", MaxSortPatterns, Where().c_str());
  return false;
}

// One line, by the rules in their order. False when reading stops.
bool HandleLine(const std::string& line, bool& inSection) {
  const std::string& tag = RunOptions.sectionTag;
  if (line.size() <= 2) return true;
  if (line.size() >= TooLongLength) {
    LogMessage("Line [%s] too long in .cfg file%s\n", Quoted(line).c_str(), Where().c_str());
    return true;
  }
  if (line[0] == '#') return true;
  // "[PCE-TG16" would open nothing, and the patterns after it would be
  // read as another section's, or not at all. ("[h:Hacks" is a pattern.)
  if (line[0] == '[' && line.find(']') == npos && line.find(':') == npos) {
    LogMessage("Section heading \"%s\" lacks its \"]\"%s\n", Quoted(line).c_str(), Where().c_str());
    return true;
  }
  if (!inSection) {
    inSection = StartsWith(line, tag);
    return true;
  }
  // A heading ends the section; the same heading again keeps it open.
  if (line[0] == '[' && line.find(']') != npos && line.find(':', 1) == npos) {
    inSection = StartsWith(line, tag);
    return true;
  }
  if (StartsWith(line, "EXT=")) {
    SetExtensionList(std::string_view(line).substr(4));
    return true;
  }
  // Before the pattern rule: a Windows path holds a colon.
  if (StartsWith(line, "DAT=")) {
    SetDatFiles(std::string_view(line).substr(4));
    return true;
  }
  if (line.find(':') == npos) {
    LogMessage("Cannot interpret \"%s\"%s\n", Quoted(line).c_str(), Where().c_str());
    return true;
  }
  return StorePatternLine(line);
}

enum class ReadResult { Read, Missing, Unreadable };

// Reads the file into the sorting state. sectionSeen tells whether the
// section of sectionTag was there; reason, why a file that is there could
// not be read.
ReadResult ReadConfigFile(const std::string& path, bool& sectionSeen, std::string& reason) {
  // Binary: the line reader takes "\r\n" itself, and a stray Ctrl-Z does
  // not end the file early as the Windows text mode would.
  FileHandle file(platform::OpenFile(path, "rb"));
  if (!file) {
    reason = platform::OpenFailureReason(path);
    return reason.empty() ? ReadResult::Missing : ReadResult::Unreadable;
  }
  Place.path = path;
  Place.line = 1;
  std::string line;
  bool inSection = false;
  bool readAny = false;
  while (ReadTextPiece(file.get(), PieceLength, line)) {
    readAny = true;
    bool lineEnds = line.back() == '\n';
    line.resize(std::strlen(line.c_str()));  // the text ends at a NUL, as in fgets' buffer
    bool more = HandleLine(line, inSection);
    if (inSection) sectionSeen = true;
    if (!more) break;
    if (lineEnds) ++Place.line;  // a later piece of a long line has its number
  }
  // A file that opens but cannot be read counts as one that cannot be opened.
  if (readAny || !ferror(file.get())) return ReadResult::Read;
  reason = platform::OpenFailureReason(path);
  return ReadResult::Unreadable;
}

void ClearPatterns() {
  for (SortPattern& record : SortPatterns) {
    record.pattern.clear();
    record.folder.clear();
    record.extension.clear();
    record.countsAsMissing = 1;
  }
  SortPatternCount = 0;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool FirstLetterIn(std::string_view name, std::string_view letters) {
  if (name.empty()) return false;
  char first = UpperAscii(name[0]);
  for (char c : letters) {
    if (UpperAscii(c) == first) return true;
  }
  return false;
}

// Every "*"-separated word of pattern occurs in name, each searched from the
// start; an empty word always occurs.
bool AllWordsIn(std::string_view name, std::string_view pattern) {
  for (;;) {
    size_t star = pattern.find('*');
    if (name.find(pattern.substr(0, star)) == npos) return false;
    if (star == npos) return true;
    pattern.remove_prefix(star + 1);
  }
}

}  // namespace

void LoadSortingConfig() {
  if (ConfigLoaded) return;
  std::string path = ConfigFileFolder() + ConfigFileName;
  ClearPatterns();
  ExtensionList.clear();
  ConfigDatFiles.clear();
  bool sectionSeen = false;
  std::string reason;
  switch (ReadConfigFile(path, sectionSeen, reason)) {
    case ReadResult::Read:
      ConfigLoaded = true;
      // The defaults hold, as for any file without the section; a section
      // the user named or sorts by should not be missing unnoticed.
      if (!sectionSeen && (RunOptions.sectionTag != DefaultSectionTag || RunOptions.sortIntoDirs))
        LogMessage("No section %s found in %s\n", RunOptions.sectionTag.c_str(), path.c_str());
      break;
    case ReadResult::Missing:
      LogMessage("Cannot open %s, Using Default Settings\n", path.c_str());
      break;
    case ReadResult::Unreadable:
      // The user's settings are there and not used: the run does not do
      // what was asked.
      LogMessage("Cannot open %s (%s), Using Default Settings\n", path.c_str(), reason.c_str());
      MarkFailedInPart();
      break;
  }
  if (ExtensionList.empty()) ExtensionList = DefaultExtensionList;
}

int MatchSortPatternName(std::string_view name) {
  if (!ConfigLoaded) return -1;
  for (int k = 0; k < MaxSortPatterns; ++k) {
    std::string_view pattern = SortPatterns[k].pattern;
    if (pattern.size() >= 2 && pattern[0] == '*') {
      if (FirstLetterIn(name, pattern.substr(1))) return k;
    } else if (pattern.empty()) {
      return -1;  // the list ends here
    } else if (AllWordsIn(name, pattern)) {
      return k;
    }
  }
  return -1;
}

int MatchSortPattern(int entryIndex) {
  if (!ConfigLoaded || entryIndex < 0 || entryIndex >= Catalogue.size()) return -1;
  return MatchSortPatternName(EntryName(entryIndex));
}

void ResetSortingConfig() {
  ClearPatterns();
  ConfigLoaded = false;
  ExtensionList = DefaultExtensionList;
  ConfigDatFiles.clear();
}
