// Which catalogue entries the user has, across runs: the found-set file
// DorvPCE.db beside the executable, the Have list read back when that file
// is not used, and the Miss, Have and duplicate lists of a rename, move or
// list run.
#include "catalogue/found_set.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/text_input.h"
#include "sorting/sorting_config.h"

FoundCountsState FoundCounts;

namespace {

constexpr char FoundSetMagic[4] = {'D', 'O', 'R', 'V'};
constexpr unsigned char FoundSetVersion[4] = {0, 0, 0, 6};
constexpr size_t FoundSetHeaderSize = 8;

// The Have list was read with fgets into a 200-byte buffer: a line of up to
// 199 characters, line end included; a longer one comes in pieces.
constexpr size_t HavePieceLength = 199;

// The record of the loaded catalogue: each table keeps its finds apart.
const std::string& FoundSetName() { return CatalogueRecordName(); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

// The word and the version in the header of the Have and Miss lists; the
// oldformat option swaps them.
struct HeaderWords {
  const char* word;
  const char* inParentheses;
};
HeaderWords ListHeaderWords() {
  if (RunOptions.oldFormat) return {ProgramVersion, "ROMS"};
  return {"ROMS", ProgramVersion};
}

// A duplicate list line, "Name [n copies]"; the count is 64 bits wide.
std::string DuplicateLine(int entry, int64_t copies) {
  return Format("%s [%lld copies]\n", EntryName(entry), static_cast<long long>(copies));
}

// The header, the empty line after it, short lines and lines that start
// with a blank, a control character or a byte of 0x80 and above are no names.
bool SkippedHaveLine(const std::string& line) {
  if (line.size() <= 2) return true;
  unsigned char first = static_cast<unsigned char>(line[0]);
  return first == ' ' || first < 0x20 || first == 0x7f || first >= 0x80;
}

// False for a Have-list header line that names a catalogue other than the
// loaded one; any other line (a list without header) is taken as this one's.
bool HeaderOfThisCatalogue(const std::string& line) {
  static const char HeaderStart[] = " You have ";
  if (line.compare(0, sizeof HeaderStart - 1, HeaderStart) != 0) return true;
  return line.find(" known " + Catalogue.displayName + " ") != std::string::npos;
}

void PutCrc(ReplacedOutputFile& file, uint32_t crc) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                  static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  file.Write(bytes, sizeof bytes);
}

void ReportUnwritten(const ReplacedOutputFile& file) { LogMessage("Cannot write %s\n", file.Path().c_str()); }

}  // namespace

void ResetFoundCounts() {
  FoundCounts.total.assign(static_cast<size_t>(Catalogue.size()), 0);
  FoundCounts.thisRun.assign(static_cast<size_t>(Catalogue.size()), 0);
}

int PrepareCatalogue() {
  ResetFoundCounts();
  ParseCatalogueCrcs();
  if (LoadFoundSet()) {
    if (!RunOptions.messExport) {
      std::string base = FoundSetName().substr(0, FoundSetName().size() - 3);  // without ".db"
      LogMessage("Found %s.db, Ignoring %s\n", base.c_str(), OutputFileName("Have").c_str());
    }
    return 1;
  }
  ReadHaveList();
  return 1;
}

int LoadFoundSet() {
  const std::string& name = FoundSetName();
  if (RunOptions.noDatabase) {
    LogMessage("NODB specified, ignoring %s\n", name.c_str());
    return 0;
  }
  FileHandle file(OpenOutputFile(name, "rb"));
  unsigned char header[FoundSetHeaderSize];
  size_t got = file ? fread(header, 1, sizeof header, file.get()) : 0;
  // A file that opens but cannot be read counts as one that cannot be opened.
  if (!file || (got == 0 && ferror(file.get()))) {
    if (!RunOptions.messExport) LogMessage("Unable to open %s\n", name.c_str());
    return 0;
  }
  // Only the last version byte is examined.
  if (got < sizeof header || std::memcmp(header, FoundSetMagic, sizeof FoundSetMagic) != 0 ||
      header[7] != FoundSetVersion[3])
    return 0;

  // The records are in table order, so each search starts at the last hit.
  int position = 0;
  unsigned char record[4];
  while (fread(record, 1, sizeof record, file.get()) == sizeof record) {
    uint32_t crc = static_cast<uint32_t>(record[0]) << 24 | static_cast<uint32_t>(record[1]) << 16 |
                   static_cast<uint32_t>(record[2]) << 8 | record[3];
    int entry = FindEntryByCrc(position, crc);
    if (entry < 0 && position != 0) entry = FindEntryByCrc(0, crc);
    if (entry >= 0) FoundCounts.total[entry] = 1;
    // The next record is of a later entry: rows of a DAT may share a CRC,
    // and each of them found has its own record.
    position = entry >= 0 ? entry + 1 : 0;
  }
  return 1;
}

void ReadHaveList() {
  // Binary: the line reader takes "\r\n" itself, and a stray Ctrl-Z does
  // not end the list early as the Windows text mode would.
  FileHandle file(OpenOutputFile(OutputFileName("Have"), "rb"));
  if (!file) return;
  // The list is in table order: each search starts at the last hit and never
  // wraps, so a name that stands after one from further down is not found.
  int position = 0;
  std::string line;
  bool first = true;
  while (ReadTextPiece(file.get(), HavePieceLength, line)) {
    // A list whose header names another catalogue is that catalogue's
    // record, not this one's: names both tables share would count falsely.
    if (first && !HeaderOfThisCatalogue(line)) return;
    first = false;
    if (SkippedHaveLine(line)) continue;
    // Line end, and carriage returns before it (a CR LF list copied from
    // Windows, or a lone CR at the end of the file).
    if (line.back() == '\n') line.pop_back();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) continue;  // equals no name
    int entry = FindEntryByName(position, line.c_str());
    if (entry >= 0) {
      FoundCounts.total[entry] = 1;
      position = entry;
    }
  }
}

void WriteMissList() {
  std::vector<bool> listed(static_cast<size_t>(Catalogue.size()));
  int missing = 0;
  int excluded = 0;
  for (int i = 0; i < Catalogue.size(); ++i) {
    if (FoundCounts.total[i] != 0) continue;
    int pattern = MatchSortPattern(i);
    if (pattern >= 0 && SortPatterns[pattern].countsAsMissing == 0) {
      ++excluded;
    } else {
      ++missing;
      listed[i] = true;
    }
  }
  std::string suffix = RunOptions.oldFormat && excluded > 0 ? Format(" (%d excluded)", excluded) : "";
  HeaderWords words = ListHeaderWords();
  std::string header = Format("You are missing %d of %d known %s %s (%s)%s\n\n", missing,
                              Catalogue.size() - excluded, Catalogue.displayName.c_str(), words.word,
                              words.inParentheses, suffix.c_str());
  LogMessage("%s", header.c_str());

  // Written whole before it replaces the old list.
  ReplacedOutputFile file;
  if (!file.Open(OutputFileName("Miss"), false)) return;
  file.Write(" ");
  file.Write(header);
  for (int i = 0; i < Catalogue.size(); ++i) {
    if (!listed[i]) continue;
    file.Write(EntryName(i), std::strlen(EntryName(i)));
    file.Write("\n");
  }
  if (!file.Finish()) ReportUnwritten(file);
}

void WriteHaveList() {
  int found = 0;
  for (int64_t total : FoundCounts.total) {
    if (total != 0) ++found;
  }
  // What a run killed while writing these left behind.
  RemoveStaleTemporary(OutputFileName("Have"));
  if (!RunOptions.noDatabase) RemoveStaleTemporary(FoundSetName());
  if (found == 0) return;

  // Both are written whole to temporary files first. Without a Have list
  // nothing is written at all, and the found-set file replaces the old one
  // only when the Have list was written whole, so no record of finds is lost.
  ReplacedOutputFile have;
  if (!have.Open(OutputFileName("Have"), false)) return;
  ReplacedOutputFile foundSet;
  if (!RunOptions.noDatabase && foundSet.Open(FoundSetName(), true)) {
    foundSet.Write(FoundSetMagic, sizeof FoundSetMagic);
    foundSet.Write(FoundSetVersion, sizeof FoundSetVersion);
  }

  HeaderWords words = ListHeaderWords();
  std::string header = Format("You have %d of %d known %s %s (%s)\n\n", found, Catalogue.size(),
                              Catalogue.displayName.c_str(), words.word, words.inParentheses);
  LogMessage("%s", header.c_str());
  have.Write(" ");
  have.Write(header);
  if (RunOptions.noDatabase) LogMessage("NODB specified, %s was not updated\n", FoundSetName().c_str());

  // Each duplicate list is opened at its first line, and tried only once.
  FileHandle dupesTotal;
  FileHandle dupesRun;
  bool dupesTotalTried = false;
  bool dupesRunTried = false;
  int duplicates = 0;
  for (int i = 0; i < Catalogue.size(); ++i) {
    if (FoundCounts.total[i] == 0) continue;
    have.Write(EntryName(i), std::strlen(EntryName(i)));
    have.Write("\n");
    if (foundSet.IsOpen()) PutCrc(foundSet, CatalogueCrc[i]);

    if (FoundCounts.total[i] > 1) {
      ++duplicates;
      if (!dupesTotalTried) {
        dupesTotalTried = true;
        dupesTotal.reset(OpenOutputFile(OutputFileName("DupesG"), "w"));
      }
      if (dupesTotal) fputs(DuplicateLine(i, FoundCounts.total[i]).c_str(), dupesTotal.get());
    }
    if (FoundCounts.thisRun[i] > 1) {
      if (!dupesRunTried) {
        dupesRunTried = true;
        LogMessage("Multiple copies of the following were found (this session):\n");
        dupesRun.reset(OpenOutputFile(OutputFileName("DupesL"), "a"));
      }
      std::string line = DuplicateLine(i, FoundCounts.thisRun[i]);
      LogMessage("%s", line.c_str());
      if (dupesRun) fputs(line.c_str(), dupesRun.get());
    }
  }
  // The found-set file first: a run killed between the two then leaves the
  // newer record in the file that the next run reads first.
  bool haveWhole = have.Close();
  if (haveWhole && foundSet.IsOpen() && !foundSet.Finish()) ReportUnwritten(foundSet);
  if (!haveWhole || !have.Finish()) ReportUnwritten(have);
  foundSet.Discard();
  dupesTotal.reset();
  dupesRun.reset();
  if (duplicates > 0) LogMessage("%d duplicates in total were found (previous + this session)\n", duplicates);
}
