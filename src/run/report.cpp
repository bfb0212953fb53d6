/*
 * Gathers one outcome per file or archive entry and turns the ended ones into counts and CSV rows.
 * BeginOutcome opens the single current row in Rows, its callers and NoteIdentified fill it, and
 * EndOutcome counts it and appends its text, or sets it aside when it carries a parking name.
 * During the second pass BeginOutcome hands a parked row back to be finished, and WriteReport puts
 * parked rows in at the places they were left. Rows has no lock, so NoteUnread goes through
 * HeldOutcomeSink on a thread that has one set.
 */
#include "run/report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/name_order.h"
#include "platform/platform.h"
#include "run/file_names.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"

thread_local OutcomeSink HeldOutcomeSink = nullptr;

namespace {

// A row whose file was parked under a temporary name: it keeps its place in
// the report and is finished by the second walk.
struct ParkedRow {
  // An offset in bytes. Rows parked one after another share the same offset, and their order in
  // the vector then decides.
  size_t at = 0;  // where in Rows.text it stands
  FileOutcome outcome;
  bool done = false;
};

struct OutcomeState {
  FileOutcome current;
  bool open = false;
  int resumed = -1;     // the parked row the second walk finishes, or -1
  std::string text;     // the report's rows so far, in walk order (only with the word report)
  std::vector<ParkedRow> parked;
  OutcomeCounts counts;  // of the rows ended, parked rows apart
  std::vector<bool> seen;  // catalogue rows identified in this run
  std::string shownFolder;  // "" or "a/b/" (native separators)
} Rows;

constexpr const char* Header = "path,entry,status,reason,name,crc,size,dat,found,went\r\n";

// An identified row with an empty `went` counts as left. Skipped rows are in no count.
void Count(const FileOutcome& o, OutcomeCounts& counts) {
  switch (o.status) {
    case FileStatus::Identified:
      ++(o.went.empty() ? counts.left : counts.renamed);
      break;
    case FileStatus::Duplicate: ++counts.duplicates; break;
    case FileStatus::Repaired: ++counts.repaired; break;
    case FileStatus::Unknown: ++counts.unknown; break;
    case FileStatus::Damaged: ++counts.damaged; break;
    case FileStatus::Skipped: break;
  }
}

// The text as UTF-8: each byte that begins no character becomes U+FFFD.
void AppendUtf8(std::string& out, const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t n = Utf8CharacterLength(rest);
    // Zero means no character starts here; stepping over one byte keeps the loop moving.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(rest.data(), n);
    }
    rest.remove_prefix(n);
  }
}

void AppendRow(std::string& out, const FileOutcome& o) {
  AppendCsvField(out, o.path);
  out += ',';
  AppendCsvField(out, o.entry);
  out += ',';
  out += StatusWord(o.status);
  out += ',';
  if (o.status == FileStatus::Repaired) {
    // Where the row's bytes now are (the original went to went).
    static std::string written;
    written = "written out as " + o.repairedAs;
    if (!o.reason.empty()) written += "; " + o.reason;
    AppendCsvField(out, written);
  } else {
    AppendCsvField(out, o.reason);
  }
  out += ',';
  // Row -1 fails the first test, so the catalogue arrays are read only with a valid index.
  bool named = o.row >= 0 && o.row < Catalogue.size() && o.status != FileStatus::Unknown;
  if (named) {
    char number[32];
    AppendCsvField(out, EntryName(o.row));
    // With eight hex digits and the 20 digits of the largest 64-bit size this is 1+8+1+20+1
    // characters and the terminator, exactly 32.
    snprintf(number, sizeof number, ",%08lx,%llu,", static_cast<unsigned long>(CatalogueCrc[static_cast<size_t>(o.row)]),
             static_cast<unsigned long long>(o.size));
    out += number;
    AppendCsvField(out, Catalogue.displayName);
    out += ',';
    out += FoundWords(o.found);
  } else {
    // Five empty columns, name to found, need four commas; the one before `went` follows for both
    // branches.
    out += ",,,,";
  }
  out += ',';
  AppendCsvField(out, o.went);
  out += "\r\n";
}

}  // namespace

const char* StatusWord(FileStatus status) {
  switch (status) {
    case FileStatus::Identified: return "identified";
    case FileStatus::Duplicate: return "duplicate";
    case FileStatus::Unknown: return "unknown";
    case FileStatus::Damaged: return "damaged";
    case FileStatus::Skipped: return "skipped";
    case FileStatus::Repaired: return "repaired";
  }
  return "";
}

std::string FoundWords(unsigned found) {
  // The directory bit hides the others. Without it the words are joined: 3 gives
  // "header+bit-reversed", 0 gives "plain".
  if (found & FoundByDirectory) return "directory";
  std::string words;
  auto add = [&words](const char* word) {
    if (!words.empty()) words += '+';
    words += word;
  };
  if (found & FoundSplitJoin) add("split join");
  if (found & FoundWithHeader) add("header");
  if (found & FoundBitReversed) add("bit-reversed");
  return words.empty() ? "plain" : words;
}

void AppendCsvField(std::string& line, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    AppendUtf8(line, field);
    return;
  }
  line += '"';
  size_t from = 0;
  // Each piece ends with its quote, which is then doubled: a"b becomes "a""b". A quote is plain
  // ASCII, so the cut never splits a UTF-8 character.
  for (size_t quote = field.find('"'); quote != std::string::npos; quote = field.find('"', from)) {
    AppendUtf8(line, field.substr(from, quote + 1 - from));
    line += '"';
    from = quote + 1;
  }
  AppendUtf8(line, field.substr(from));
  line += '"';
}

std::string ShownName(const char* name) { return Rows.shownFolder + name; }

void ShownNameInto(std::string& out, const char* name) {
  out.assign(Rows.shownFolder);
  out.append(name);
}

void SetShownFolder(const std::string& folderFromStart) {
  Rows.shownFolder = folderFromStart;
  if (!Rows.shownFolder.empty()) Rows.shownFolder += platform::Separator;
}

FileOutcome& BeginOutcome(const char* name, const char* entry) {
  // A row still open is ended first, since Rows.current is about to be overwritten; references
  // from an earlier call then show the new row.
  EndOutcome();
  Rows.open = true;
  FileOutcome& o = Rows.current;
  if (secondPass) {
    for (size_t i = 0; i < Rows.parked.size(); ++i) {
      ParkedRow& p = Rows.parked[i];
      // Finished rows are passed over, so a parking name met again cannot reopen one. With no
      // match the file gets a fresh row below.
      if (p.done || p.outcome.parkedAs != name) continue;
      Rows.resumed = static_cast<int>(i);
      o = p.outcome;
      o.parkedAs.clear();
      o.secondTurn = true;
      return o;
    }
  }
  // The record is reused to keep its strings' storage, so every field must be set here; one left
  // out would carry over from the previous file.
  o.status = FileStatus::Skipped;
  ShownNameInto(o.path, name);
  o.entry.assign(entry ? entry : "");
  o.reason.clear();
  o.row = -1;
  o.size = 0;
  o.found = 0;
  o.went.clear();
  o.repairedAs.clear();
  o.parkedAs.clear();
  o.fromArchive = 0;
  o.extension = "";
  o.secondTurn = false;
  return o;
}

FileOutcome* CurrentOutcome() { return Rows.open ? &Rows.current : nullptr; }

void NoteIdentified(FileOutcome& o, int row) {
  // The first turn already set this row's `seen` bit, so going on would turn the file into a
  // duplicate of itself.
  if (o.secondTurn) return;  // identified at its first turn
  o.row = row;
  if (row < 0) {
    o.status = FileStatus::Unknown;
    return;
  }
  // Sized at first use, and cleared again whenever the catalogue's size differs. `row` must be
  // below that size.
  if (Rows.seen.size() != static_cast<size_t>(Catalogue.size())) Rows.seen.assign(static_cast<size_t>(Catalogue.size()), false);
  std::vector<bool>::reference seen = Rows.seen[static_cast<size_t>(row)];
  o.status = seen ? FileStatus::Duplicate : FileStatus::Identified;
  seen = true;
}

void EndOutcome() {
  if (!Rows.open) return;
  Rows.open = false;
  const FileOutcome& o = Rows.current;
  // A resumed row goes back into its parked slot and is neither counted nor appended here;
  // CountOutcomes and WriteReport read it from there.
  if (Rows.resumed >= 0) {
    ParkedRow& p = Rows.parked[static_cast<size_t>(Rows.resumed)];
    p.outcome = o;
    p.done = true;
    Rows.resumed = -1;
    return;
  }
  if (!o.parkedAs.empty()) {
    // The current length of the text marks the place where this row belongs.
    Rows.parked.push_back({Rows.text.size(), o, false});
    return;
  }
  Count(o, Rows.counts);
  if (RunOptions.writeReport) AppendRow(Rows.text, o);
}

void NoteUnread(const char* name, const char* entry, FileStatus status, const std::string& reason) {
  // The sink gets no file name, only the entry, status and reason, and Rows stays untouched.
  if (HeldOutcomeSink) {
    HeldOutcomeSink(entry ? entry : "", status, reason);
    return;
  }
  FileOutcome& o = BeginOutcome(name, entry);
  o.status = status;
  o.reason = reason;
  EndOutcome();
}

std::vector<FileOutcome> ParkedOutcomes() {
  std::vector<FileOutcome> order;
  for (const ParkedRow& p : Rows.parked)
    if (!p.done) order.push_back(p.outcome);
  // Stable, so rows with equal parking names stay in the order they were parked.
  std::stable_sort(order.begin(), order.end(), [](const FileOutcome& a, const FileOutcome& b) {
    return platform::NameBefore(a.parkedAs, b.parkedAs);
  });
  return order;
}

OutcomeCounts CountOutcomes() {
  // Works on a copy, so parked rows are added afresh at each call and repeated calls do not count
  // them twice. Those still unfinished count with the status they have.
  OutcomeCounts counts = Rows.counts;
  for (const ParkedRow& p : Rows.parked) Count(p.outcome, counts);
  return counts;
}

void PrintSummaryLine() {
  OutcomeCounts c = CountOutcomes();
  LogMessage("%s %lld, duplicates %lld, repaired %lld, unknown %lld, damaged %lld, left %lld\n",
             RunOptions.preview ? "Would rename" : "Renamed", c.renamed, c.duplicates, c.repaired, c.unknown,
             c.damaged, c.left);
}

std::string ReportFileName() { return OutputFileName("Report") + ".csv"; }

void WriteReport() {
  EndOutcome();
  RemoveStaleTemporary(ReportFileName());
  ReplacedOutputFile file;
  if (!file.Open(ReportFileName(), true)) return;
  file.Write(Header, std::char_traits<char>::length(Header));
  size_t from = 0;
  std::string row;
  // The offsets never fall, because the text only grows. With 900 bytes of text and two rows
  // parked at 300, this writes bytes 0 to 300, the first row, nothing, the second row, and after
  // the loop bytes 300 to 900.
  for (const ParkedRow& p : Rows.parked) {
    file.Write(Rows.text.data() + from, p.at - from);
    from = p.at;
    row.clear();
    AppendRow(row, p.outcome);
    file.Write(row);
  }
  file.Write(Rows.text.data() + from, Rows.text.size() - from);
  if (!file.Finish()) ReportCannotWrite(file.Path(), file.Error());
}

void ResetOutcomes() { Rows = OutcomeState{}; }
