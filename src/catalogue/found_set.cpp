// Which catalogue entries the user has, across runs: the found-set file
// DorvPCE.db beside the executable, the Have list read back when that file
// is not used, and the Miss, Have and duplicate lists of a rename, move or
// list run.
#include "catalogue/found_set.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
// The record of a DAT names each row found by its plain CRC, the size the
// DAT gives (0 for none) and its place among the rows of that CRC and size
// (0 for the first in table order), 4 + 8 + 4 bytes big-endian, in table
// order: rows that share a CRC stay apart. (Version 6, the CRC alone, is
// still read: what earlier versions wrote.)
constexpr unsigned char RowRecordVersion = 7;
constexpr size_t RowRecordSize = 16;

// A journal starts with this header; each entry then names a row as the
// record of a DAT does, followed by a check of 4 bytes (the CRC-32 of the
// 16 before it), so that a torn or damaged entry is known and skipped. A
// journal without the header is one of an earlier version: 8-byte entries
// of the plain CRC, the place among the rows of that CRC in 2 bytes, and a
// 2-byte check (the header is no such entry).
constexpr unsigned char JournalHeader[8] = {'D', 'O', 'R', 'V', 0, 0, 0, RowRecordVersion};
constexpr size_t JournalEntrySize = 20;
constexpr size_t FormerJournalEntrySize = 8;
constexpr const char* JournalKind = ".jnl";
// How long the end of a run waits for another run's replacement of the
// record; it is a few file writes long.
constexpr int RecordLockWaitMs = 5000;

// The replacement of the record at the end of a run: the lock beside the
// record, taken before the lists are written and let go after the record.
struct RecordUpdateState {
  bool begun = false;
  std::string record;  // the record file itself, its link followed; empty without one
  platform::FileLock lock;
  platform::FileLock::State lockState = platform::FileLock::State::Unavailable;
};
RecordUpdateState RecordUpdate;

// This run's journal of new finds, beside the record; made at the first one.
// Once it failed (it could not be made, or an entry did not reach it whole)
// it takes no more entries: an entry after a torn one would not be read.
struct JournalState {
  FILE* file = nullptr;
  std::string path;
  bool tried = false;
  bool failed = false;
  int lastEntry = -1;  // the entry of the last one written, while it may be withdrawn
};
JournalState Journal;

// The Have list was read with fgets into a 200-byte buffer: a line of up to
// 199 characters, line end included; a longer one comes in pieces.
constexpr size_t HavePieceLength = 199;
// Longer than any name of a DAT's row (at most 200 bytes, and " (n)" for a
// name that rows share).
constexpr size_t LongestHaveLine = 4096;

// The record of the loaded catalogue: each table keeps its finds apart.
const std::string& FoundSetName() { return CatalogueRecordName(); }
// The record file the start of the run read: FoundSetName(), or the name an
// earlier version gave it.
std::string LoadedRecord;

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

void ReportUnwritten(const ReplacedOutputFile& file) { ReportCannotWrite(file.Path(), file.Error()); }

// The entries the count lines call known: those with a measured crc, and
// those with a placeholder that a file was found of (its copy measured it).
// A placeholder stands for no dump anybody can be sure to have.
int KnownEntryCount() {
  int known = MeasuredEntryCount();
  for (int i = 0; i < Catalogue.size(); ++i) {
    if (EntryIsPlaceholder(i) && FoundCounts.total[static_cast<size_t>(i)] != 0) ++known;
  }
  return known;
}

void MarkFound(int entry) {
  int64_t& total = FoundCounts.total[static_cast<size_t>(entry)];
  if (total == 0) total = 1;
}

uint32_t BigEndian32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

uint64_t BigEndian64(const unsigned char* b) {
  return static_cast<uint64_t>(BigEndian32(b)) << 32 | BigEndian32(b + 4);
}

void PutBigEndian(unsigned char* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<unsigned char>(value);
}

uint32_t JournalCheck(const unsigned char* bytes) {
  return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(RowRecordSize)));
}

// A row as a DAT's record and the journals name it.
void EncodeRow(int entry, unsigned char* bytes) {
  size_t i = static_cast<size_t>(entry);
  PutBigEndian(bytes, CatalogueCrc[i], 4);
  PutBigEndian(bytes + 4, Catalogue.imageSizes[i], 8);
  PutBigEndian(bytes + 12, PlaceAmongEqualRows(entry), 4);
}

int RowNamed(const unsigned char* bytes) {
  return EntryAtPlace(BigEndian32(bytes), BigEndian64(bytes + 4), BigEndian32(bytes + 12));
}

// The record of entry i: its plain CRC, and for a DAT's table the rest of
// its row's name.
void PutRecord(ReplacedOutputFile& file, int i) {
  unsigned char bytes[RowRecordSize];
  EncodeRow(i, bytes);
  file.Write(bytes, Catalogue.fromDat ? RowRecordSize : 4);
}

// The entry a journal entry names, or -1 (damaged, or no such row).
int JournalEntryIndex(const unsigned char* bytes) {
  return BigEndian32(bytes + RowRecordSize) == JournalCheck(bytes) ? RowNamed(bytes) : -1;
}

int FormerJournalEntryIndex(const unsigned char* bytes) {
  uint32_t crc = BigEndian32(bytes);
  uint16_t place = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  if (static_cast<uint16_t>(bytes[6] << 8 | bytes[7]) != static_cast<uint16_t>(~(crc ^ (crc >> 16) ^ place)))
    return -1;
  int entry = FindEntryByCrc(0, crc);
  for (int i = 0; i < place && entry >= 0; ++i) {
    int next = FindEntryByCrc(entry + 1, crc);
    entry = next > entry ? next : -1;  // the search wraps past the end
  }
  return entry;
}

void EncodeJournalEntry(int entry, unsigned char* bytes) {
  EncodeRow(entry, bytes);
  PutBigEndian(bytes + RowRecordSize, JournalCheck(bytes), 4);
}

// Calls each(entry) for every whole entry of a journal, in either form;
// -1 for one that is damaged or names no row. A last entry cut short by a
// kill is no entry.
template <class Each>
void ReadJournal(FILE* file, Each each) {
  unsigned char entry[JournalEntrySize];
  size_t got = fread(entry, 1, sizeof JournalHeader, file);
  if (got == sizeof JournalHeader && std::memcmp(entry, JournalHeader, sizeof JournalHeader) == 0) {
    while (fread(entry, 1, JournalEntrySize, file) == JournalEntrySize) each(JournalEntryIndex(entry));
    return;
  }
  for (; got == FormerJournalEntrySize; got = fread(entry, 1, FormerJournalEntrySize, file))
    each(FormerJournalEntryIndex(entry));
}

// The records of a found-set file after its header. They are in table
// order, so each search starts at the last hit.
void MarkCrcRecords(FILE* file) {
  int position = 0;
  unsigned char record[4];
  while (fread(record, 1, sizeof record, file) == sizeof record) {
    uint32_t crc = BigEndian32(record);
    int entry = FindEntryByCrc(position, crc);
    if (entry < 0 && position != 0) entry = FindEntryByCrc(0, crc);
    if (entry >= 0) MarkFound(entry);
    // The next record is of a later entry: rows of a DAT may share a CRC,
    // and each of them found has its own record.
    position = entry >= 0 ? entry + 1 : 0;
  }
}

// The same for records of a DAT's rows. One that names no row (the DAT
// changed) is the first row of its CRC and size, else the row of its CRC
// that gives no size, or, when the record gives none, the first row of its
// CRC.
void MarkRowRecords(FILE* file) {
  unsigned char record[RowRecordSize];
  while (fread(record, 1, sizeof record, file) == sizeof record) {
    uint32_t crc = BigEndian32(record);
    uint64_t size = BigEndian64(record + 4);
    int entry = RowNamed(record);
    if (entry < 0) entry = EntryAtPlace(crc, size, 0);
    if (entry < 0) entry = size == 0 ? FindEntryByCrc(0, crc) : EntryAtPlace(crc, 0, 0);
    if (entry >= 0) MarkFound(entry);
  }
}

// The version of the record that starts the file (6, or for a DAT's table
// also 7), or 0 when it is none.
int RecordVersion(FILE* file, size_t& got) {
  unsigned char header[FoundSetHeaderSize];
  got = fread(header, 1, sizeof header, file);
  if (got != sizeof header || std::memcmp(header, FoundSetMagic, sizeof FoundSetMagic) != 0) return 0;
  // Only the last version byte is examined.
  if (header[7] == FoundSetVersion[3]) return header[7];
  return Catalogue.fromDat && header[7] == RowRecordVersion ? header[7] : 0;
}

void MarkRecords(FILE* file, int version) {
  if (version == RowRecordVersion) {
    MarkRowRecords(file);
  } else {
    MarkCrcRecords(file);
  }
}

// The record file of the loaded table, or while there is none, the one an
// earlier version named; nullptr when neither opens. `opened` is its name.
FILE* OpenRecordToRead(std::string& opened) {
  opened = FoundSetName();
  FILE* file = OpenOutputFile(opened, "rb");
  const std::string& former = Catalogue.formerRecordName;
  if (!file && !former.empty() && former != opened) {
    file = OpenOutputFile(former, "rb");
    if (file) opened = former;
  }
  return file;
}

// The record file, as its link leads: the lock, the journals and the
// temporary files sit beside it. Empty when there is none to use.
std::string RecordPath() {
  if (RunOptions.noDatabase) return std::string();
  std::string target;
  if (!platform::ReplacementTarget(OutputFilePath(FoundSetName()), target)) return std::string();
  return target;
}

// Every journal beside the record, this run's and other runs' alike: the
// record's name, ".", a token and ".jnl". (Records of earlier versions may
// hold a "." in their names, so the name must end where the token starts.)
void JournalNames(const std::string& record, std::vector<std::string>& paths) {
  std::string folder, name;
  SplitPath(record, folder, name);
  std::vector<std::string> names;
  platform::ListNames(folder, name + ".", JournalKind, names);
  paths.clear();
  for (const std::string& n : names) {
    if (IsRunFileName(n, name, JournalKind)) paths.push_back(folder + platform::Separator + n);
  }
}

// The journals of the record and, while a record of an earlier version's
// name is read in its place, of that one.
void AllJournalNames(const std::string& record, std::vector<std::string>& paths) {
  JournalNames(record, paths);
  const std::string& former = Catalogue.formerRecordName;
  if (former.empty() || former == FoundSetName()) return;
  std::string formerPath;
  if (!platform::ReplacementTarget(OutputFilePath(former), formerPath)) return;
  std::vector<std::string> more;
  JournalNames(formerPath, more);
  paths.insert(paths.end(), more.begin(), more.end());
}

// True when every entry of the journal is among the finds just recorded.
bool JournalInRecord(const std::string& path) {
  FileHandle file(platform::OpenFile(path, "rb"));
  if (!file) return false;
  bool held = true;
  ReadJournal(file.get(), [&held](int found) {
    if (found >= 0 && FoundCounts.total[static_cast<size_t>(found)] == 0) held = false;
  });
  return held;
}

void CloseJournal() {
  if (Journal.file) fclose(Journal.file);
  Journal = JournalState{};
}

// After the record took them in: this run's journal, and those of runs that
// have ended. A live run's journal stays; its finds are in the record now
// and are merged again harmlessly.
void RemoveJournals(const std::string& record) {
  std::string own = Journal.path;
  if (Journal.file) {
    fclose(Journal.file);
    Journal.file = nullptr;
    platform::RemoveFile(own);
  }
  std::vector<std::string> paths;
  AllJournalNames(record, paths);
  for (const std::string& path : paths) {
    // One that gained an entry after it was merged (its run wrote it and
    // ended meanwhile) stays for the next run.
    if (path != own && JournalInRecord(path)) platform::RemoveUnownedFile(path, OwnerOfRunFile(path));
  }
}

void EndRecordUpdate() {
  RecordUpdate.lock.Release();
  RecordUpdate.begun = false;
  RecordUpdate.record.clear();
  RecordUpdate.lockState = platform::FileLock::State::Unavailable;
}

}  // namespace

void MergeJournal(FILE* file) {
  ReadJournal(file, [](int found) {
    if (found >= 0) MarkFound(found);
  });
}

void MergeJournals() {
  std::string record = RecordPath();
  if (record.empty()) return;
  std::vector<std::string> paths;
  AllJournalNames(record, paths);
  for (const std::string& path : paths) {
    FileHandle file(platform::OpenFile(path, "rb"));
    if (file) MergeJournal(file.get());
  }
}

namespace {

// False, after the report, when the bytes did not all reach the journal.
bool WriteJournal(const void* bytes, size_t size) {
  if (fwrite(bytes, 1, size, Journal.file) == size) return true;
  Journal.failed = true;
  ReportCannotWrite(Journal.path, platform::LastError());
  return false;
}

}  // namespace

bool JournalFind(int entry) {
  // Without a record there is nothing that could outweigh the Have list.
  if (RunOptions.noDatabase) return true;
  if (Journal.failed) return false;
  if (!Journal.file) {
    if (Journal.tried) return true;
    Journal.tried = true;
    std::string record = RecordPath();
    if (record.empty()) return true;  // no record can be loaded either: the Have list stands
    std::string first = TemporaryName(record, 0, JournalKind);
    for (int attempt = 0; attempt < 10 && !Journal.file; ++attempt) {
      Journal.path = TemporaryName(record, attempt, JournalKind);
      Journal.file = platform::CreateOwnedFile(Journal.path, true);
    }
    if (!Journal.file) {
      Journal.failed = true;
      ReportCannotWrite(first, platform::LastError());
      return false;
    }
    // Each entry reaches the file in one write of its own.
    setvbuf(Journal.file, nullptr, _IONBF, 0);
    if (!WriteJournal(JournalHeader, sizeof JournalHeader)) return false;
  }
  unsigned char bytes[JournalEntrySize];
  EncodeJournalEntry(entry, bytes);
  bool written = WriteJournal(bytes, sizeof bytes);
  Journal.lastEntry = written ? entry : -1;
  return written;
}

void WithdrawFind(int entry) {
  if (!Journal.file || Journal.lastEntry != entry) return;
  Journal.lastEntry = -1;
  int64_t end = platform::TellFile(Journal.file);
  if (end >= static_cast<int64_t>(JournalEntrySize))
    platform::TruncateFile(Journal.file, end - static_cast<int64_t>(JournalEntrySize));
}

void BeginRecordUpdate() {
  EndRecordUpdate();
  RecordUpdate.begun = true;
  RecordUpdate.record = RecordPath();
  if (RecordUpdate.record.empty()) return;
  std::string lockPath = RecordUpdate.record + ".lock";
  RecordUpdate.lockState = RecordUpdate.lock.Take(lockPath, RecordLockWaitMs);
  if (RecordUpdate.lockState == platform::FileLock::State::Busy)
    LogMessage("Cannot lock %s within 5 seconds; lists written, finds kept for the next run\n", lockPath.c_str());
  // What other runs recorded since this one started belongs in the lists
  // and the record as well.
  FileHandle file(platform::OpenFile(RecordUpdate.record, "rb"));
  std::string opened;
  if (!file) file.reset(OpenRecordToRead(opened));
  size_t got = 0;
  int version = file ? RecordVersion(file.get(), got) : 0;
  if (version != 0) MarkRecords(file.get(), version);
  file.reset();
  MergeJournals();
}

void ResetFoundCounts() {
  FoundCounts.total.assign(static_cast<size_t>(Catalogue.size()), 0);
  FoundCounts.thisRun.assign(static_cast<size_t>(Catalogue.size()), 0);
  CloseJournal();
  EndRecordUpdate();
}

int PrepareCatalogue() {
  ResetFoundCounts();
  ParseCatalogueCrcs();
  if (LoadFoundSet()) {
    if (!RunOptions.messExport) {
      std::string base = LoadedRecord.substr(0, LoadedRecord.size() - 3);  // without ".db"
      LogMessage("Found %s.db, Ignoring %s\n", base.c_str(), OutputFileName("Have").c_str());
    }
  } else {
    ReadHaveList();
  }
  // Finds of runs that ended before they could replace the record.
  MergeJournals();
  return 1;
}

int LoadFoundSet() {
  const std::string& name = FoundSetName();
  if (RunOptions.noDatabase) {
    LogMessage("NODB specified, ignoring %s\n", name.c_str());
    return 0;
  }
  FileHandle file(OpenRecordToRead(LoadedRecord));
  size_t got = 0;
  int version = file ? RecordVersion(file.get(), got) : 0;
  // A file that opens but cannot be read counts as one that cannot be opened.
  if (!file || (got == 0 && ferror(file.get()))) {
    if (!RunOptions.messExport) LogMessage("Unable to open %s\n", name.c_str());
    return 0;
  }
  if (version == 0) return 0;
  MarkRecords(file.get(), version);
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
  // A DAT's rows are read back by their own names, whole, whatever their
  // first byte or length: the rules for the built-in table's names would
  // drop some of them. Only the header and the empty line after it (names
  // never start with a blank) are no names, and a line too long for any
  // name is passed over whole.
  const bool wholeNames = Catalogue.fromDat;
  const size_t pieceLength = wholeNames ? LongestHaveLine : HavePieceLength;
  bool inLongLine = false;
  while (ReadTextPiece(file.get(), pieceLength, line)) {
    // A list whose header names another catalogue is that catalogue's
    // record, not this one's: names both tables share would count falsely.
    if (first && !HeaderOfThisCatalogue(line)) return;
    first = false;
    if (wholeNames) {
      bool partOfLongLine = inLongLine;
      inLongLine = line.size() == pieceLength && line.back() != '\n';
      if (partOfLongLine || inLongLine || line[0] == ' ') continue;
    } else if (SkippedHaveLine(line)) {
      continue;
    }
    // Line end, and carriage returns before it (a CR LF list copied from
    // Windows, or a lone CR at the end of the file).
    if (line.back() == '\n') line.pop_back();
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.find('\0') != std::string::npos) continue;  // equals no name
    int entry = FindEntryByName(position, line.c_str());
    if (entry >= 0) {
      FoundCounts.total[entry] = 1;
      position = entry;
    }
  }
}

Missing MissingState(int entry) {
  if (FoundCounts.total[entry] != 0 || EntryIsPlaceholder(entry)) return Missing::No;
  int pattern = MatchSortPattern(entry);
  return pattern >= 0 && SortPatterns[pattern].countsAsMissing == 0 ? Missing::Excluded : Missing::Listed;
}

void WriteMissList() {
  std::vector<bool> listed(static_cast<size_t>(Catalogue.size()));
  int missing = 0;
  int excluded = 0;
  for (int i = 0; i < Catalogue.size(); ++i) {
    Missing state = MissingState(i);
    if (state == Missing::Excluded) {
      ++excluded;
    } else if (state == Missing::Listed) {
      ++missing;
      listed[i] = true;
    }
  }
  std::string suffix = RunOptions.oldFormat && excluded > 0 ? Format(" (%d excluded)", excluded) : "";
  HeaderWords words = ListHeaderWords();
  std::string header = Format("You are missing %d of %d known %s %s (%s)%s\n\n", missing,
                              KnownEntryCount() - excluded, Catalogue.displayName.c_str(), words.word,
                              words.inParentheses, suffix.c_str());
  LogMessage("%s", header.c_str());
  if (RunOptions.preview) return;  // the count alone

  // Written whole before it replaces the old list.
  RemoveStaleTemporary(OutputFileName("Miss"));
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
  // A preview gives the counts alone: no list, no record, no lock.
  const bool write = !RunOptions.preview;
  if (write && !RecordUpdate.begun) BeginRecordUpdate();
  const std::string& record = RecordUpdate.record;
  int found = 0;
  for (int64_t total : FoundCounts.total) {
    if (total != 0) ++found;
  }
  // What runs killed while writing these left behind.
  if (write) {
    RemoveStaleTemporary(OutputFileName("Have"));
    RemoveStaleTemporary(OutputFileName("DupesG"));
    if (!record.empty()) RemoveStaleTemporaries(record);
  }
  if (found == 0) {
    EndRecordUpdate();
    return;
  }

  // Both are written whole to temporary files first. Without a Have list
  // nothing is written at all, and the found-set file replaces the old one
  // only when the Have list was written whole, so no record of finds is lost.
  // Without the lock the record is left alone: this run's finds wait in its
  // journal for the next run.
  ReplacedOutputFile have;
  if (write && !have.Open(OutputFileName("Have"), false)) {
    EndRecordUpdate();
    return;
  }
  ReplacedOutputFile foundSet;
  // A folder, a pipe or a device at the record's name: it cannot be kept.
  if (write && !RunOptions.noDatabase && record.empty()) {
    std::string unused;
    platform::ReplacementTarget(OutputFilePath(FoundSetName()), unused);  // for its cause
    ReportCannotWrite(OutputFilePath(FoundSetName()), platform::LastError());
  }
  if (!record.empty() && RecordUpdate.lockState != platform::FileLock::State::Busy &&
      foundSet.OpenPath(record, true)) {
    foundSet.Write(FoundSetMagic, sizeof FoundSetMagic);
    const unsigned char rowVersion[4] = {0, 0, 0, RowRecordVersion};
    foundSet.Write(Catalogue.fromDat ? rowVersion : FoundSetVersion, sizeof FoundSetVersion);
  }

  HeaderWords words = ListHeaderWords();
  std::string header = Format("You have %d of %d known %s %s (%s)\n\n", found, KnownEntryCount(),
                              Catalogue.displayName.c_str(), words.word, words.inParentheses);
  LogMessage("%s", header.c_str());
  have.Write(" ");
  have.Write(header);
  if (RunOptions.noDatabase) LogMessage("NODB specified, %s was not updated\n", FoundSetName().c_str());

  // Each duplicate list is opened at its first line, and tried only once.
  ReplacedOutputFile dupesTotal;
  AppendedOutput dupesRun;
  bool dupesTotalTried = false;
  bool dupesRunTried = false;
  int duplicates = 0;
  for (int i = 0; i < Catalogue.size(); ++i) {
    if (FoundCounts.total[i] == 0) continue;
    have.Write(EntryName(i), std::strlen(EntryName(i)));
    have.Write("\n");
    if (foundSet.IsOpen()) PutRecord(foundSet, i);

    if (FoundCounts.total[i] > 1) {
      ++duplicates;
      if (!dupesTotalTried) {
        dupesTotalTried = true;
        if (write) dupesTotal.Open(OutputFileName("DupesG"), false);
      }
      dupesTotal.Write(DuplicateLine(i, FoundCounts.total[i]));
    }
    if (FoundCounts.thisRun[i] > 1) {
      if (!dupesRunTried) {
        dupesRunTried = true;
        LogMessage("Multiple copies of the following were found (this session):\n");
        if (write) dupesRun.Open(OutputFileName("DupesL"));
      }
      std::string line = DuplicateLine(i, FoundCounts.thisRun[i]);
      LogMessage("%s", line.c_str());
      dupesRun.Append(line);
    }
  }
  // The found-set file first: a run killed between the two then leaves the
  // newer record in the file that the next run reads first.
  bool haveWhole = have.Flush();
  bool recordReplaced = false;
  if (haveWhole && foundSet.IsOpen()) {
    recordReplaced = foundSet.Finish();
    if (!recordReplaced) ReportUnwritten(foundSet);
  }
  if (write && (!haveWhole || !have.Finish())) ReportUnwritten(have);
  foundSet.Discard();
  if (recordReplaced) RemoveJournals(record);
  EndRecordUpdate();
  if (dupesTotal.IsOpen() && !dupesTotal.Finish()) ReportUnwritten(dupesTotal);
  dupesRun.Close();
  if (duplicates > 0) LogMessage("%d duplicates in total were found (previous + this session)\n", duplicates);
}
