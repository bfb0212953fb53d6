// What became of every file and archive entry a run looked at. The scan
// says at each file's turn what its bytes are, the rename engine where the
// file went; the report (PCEReport.csv), the summary line, the preview and
// the changes log all read it from here, so they cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class FileStatus : unsigned char { Identified, Duplicate, Unknown, Damaged, Skipped, Repaired };

// How an image was found: none of these is "plain".
inline constexpr unsigned FoundWithHeader = 1;     // without its first 512 bytes
inline constexpr unsigned FoundBitReversed = 2;    // by the CRC of its bit-reversed bytes
inline constexpr unsigned FoundSplitJoin = 4;      // the parts of a split image joined
inline constexpr unsigned FoundByDirectory = 8;    // by its archive's directory (trust)

struct FileOutcome {
  FileStatus status = FileStatus::Skipped;
  std::string path;    // relative to the start folder, as messages name the file
  std::string entry;   // the entry inside an archive; empty for a plain file
  std::string reason;  // why it was skipped, damaged or left where it was
  int row = -1;        // the catalogue row, where one was found
  uint64_t size = 0;   // bytes identified
  unsigned found = 0;
  std::string went;    // where the file went; empty while it is where it was
  std::string repairedAs;  // a repaired file's: where its image was written
  // A parked file's row waits for the second walk under the parking name.
  std::string parkedAs;
  bool secondTurn = false;     // the second walk's turn of a parked file
  int fromArchive = 0;         // for the preview's second walk: the image's
  const char* extension = "";  // archive kind, as the scan had it
};

// The file `name` of the folder being walked (and the archive entry
// `entry`, or none) gets its row, which the scan and the rename engine then
// fill. A parked file met by the second walk gets its row of the first
// walk back.
FileOutcome& BeginOutcome(const char* name, const char* entry);
// The row begun last and not yet ended; nullptr when there is none.
FileOutcome* CurrentOutcome();
// Its status as identification leaves it: unknown, or identified (a
// duplicate when the row was identified before in this run).
void NoteIdentified(FileOutcome& outcome, int row);
void EndOutcome();

// A file or archive entry that gives no image, in one step (with no entry
// for the whole file). On a thread that reads a file ahead of its turn the
// note is held with the file's record (HeldOutcomeSink) and made at the turn.
void NoteUnread(const char* name, const char* entry, FileStatus status, const std::string& reason);
using OutcomeSink = void (*)(const char* entry, FileStatus status, const std::string& reason);
extern thread_local OutcomeSink HeldOutcomeSink;

// The walk's way of naming a file: bare in the start folder, with its
// folder from there ("a/b/x.pce") in a subfolder. The walk sets the folder
// as it enters and leaves subfolders.
std::string ShownName(const char* name);
void ShownNameInto(std::string& out, const char* name);  // the same into out's storage
void SetShownFolder(const std::string& folderFromStart);

// Rows parked for the second walk, in the order that walk would meet them
// (by the parking name, as the folder listing orders names): for the
// preview, which parks nothing on the disk.
std::vector<FileOutcome> ParkedOutcomes();

// What the summary line counts, each row counted once.
struct OutcomeCounts {
  long long renamed = 0;     // identified, and moved to its new name
  long long duplicates = 0;  // further copies of a row, or whose new name another file held
  long long repaired = 0;
  long long unknown = 0;     // images of no row
  long long damaged = 0;
  long long left = 0;        // identified, and where it was
};
OutcomeCounts CountOutcomes();
// "Renamed 8, duplicates 2, repaired 1, unknown 3, damaged 1, left 0" (the
// preview: "Would rename 8, ..."), through LogMessage.
void PrintSummaryLine();

// PCEReport.csv in the start folder, replaced whole.
std::string ReportFileName();
void WriteReport();
// The report's form of one field (RFC 4180) and of a status, for tests.
void AppendCsvField(std::string& line, const std::string& field);
const char* StatusWord(FileStatus status);
std::string FoundWords(unsigned found);

// Back to the state of a fresh process.
void ResetOutcomes();
