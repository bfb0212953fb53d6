// Messages and output files.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"

// An open C file that closes itself.
struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// printf-style; to PCEMsgs.txt when logmsgs is on, then to standard output
// unless quiet. Never pass outside text as the format: use "%s".
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Set on a thread that reads a file ahead of its turn: LogMessage hands the
// formed text to it and writes nothing, so that the text comes out at the
// file's turn.
using MessageSink = void (*)(const char* text, size_t size);
extern thread_local MessageSink HeldMessageSink;

// Appends a line to the output file `name` (placed as OpenOutputFile places
// it), such as an archive kind's error log. On a thread whose messages are
// held the line is held with them, in order (HeldLineSink). False when the
// file could not be opened (after its "Cannot write" line).
bool AppendOutputLine(const std::string& name, const std::string& line);
using LineSink = void (*)(const std::string& name, const std::string& line);
extern thread_local LineSink HeldLineSink;

// Writes a text to standard output, clearing the way for it past the
// progress line. Every console line of a scan goes through here.
void WriteToConsole(const char* text, size_t size);
// Called after writing to standard output: the first write that failed is
// named once on standard error ("Cannot write standard output: %s"), since
// the console cannot take it, and fails the run in part. A pipe whose
// reader has gone ("| head") took what it wanted: no failure.
void CheckStandardOutput();

// Opens an output file: names holding ".db" in FoundSetFolder(), others in
// StartFolder with ".txt" added (unless the name holds ".txt"), falling back
// to the home folder with "Using default log: %s\n". nullptr when neither
// opens; a file opened to be written ("w", "a") is then named by
// ReportCannotWrite. (Files the run appends to are AppendedOutput files.)
FILE* OpenOutputFile(const std::string& name, const char* mode);

// Same placement, but only the path (no fallback).
std::string OutputFilePath(const std::string& name);

// The one report of an output file that could not be written: "Cannot
// write %s: %s\n" with the path and the system's words for `error`, once
// per path in a run (whether its open, a write or its close failed); marks
// the run as failed in part.
void ReportCannotWrite(const std::string& path, int error);

// "Cannot open %s: %s\n" for an input of the walk (a file or a folder) that
// could not be opened, with the system's words for `error`; marks the run as
// failed in part, since that input was left unread (not when the name led
// to nothing: another run may have moved the file meanwhile).
void ReportCannotOpen(const std::string& name, int error);

// Names a link found at an output name, once per run.
void ReportLink(const std::string& path);

// Rows read back by people and by tools that take the catalogue's row form
// (the scan listing, the changes log) hold a name between double quotes:
// a backslash, a double quote, a line feed and a carriage return in it are
// written \\, \", \n and \r, as in a C string.
void AppendRowText(std::string& row, const char* text, size_t length);

// An output file that the run appends rows to (the scan listing, the
// changes log, the message log, the error logs, the run-duplicates list),
// placed as OpenOutputFile places it, with the same fallback. Each row
// reaches the file in one write of its own at its end; a last line cut
// short by a killed run is ended first. A failed open, write or close is
// named by ReportCannotWrite; each later row is tried again.
class AppendedOutput {
 public:
  AppendedOutput() = default;
  AppendedOutput(const AppendedOutput&) = delete;
  AppendedOutput& operator=(const AppendedOutput&) = delete;
  ~AppendedOutput() { Close(); }

  // False (after the report) when no place takes it.
  bool Open(const std::string& name);
  bool IsOpen() const { return file_.IsOpen(); }
  void Append(const char* text, size_t size);
  void Append(const std::string& text) { Append(text.data(), text.size()); }
  void Close();
  const std::string& Path() const { return path_; }

 private:
  bool OpenAt(const std::string& path, int& error);
  platform::AppendFile file_;
  std::string path_;
  std::string row_;
  bool endUnknown_ = false;  // the file's last byte is looked at just before the next row
  bool lineOpen_ = false;    // the file ends inside a line: the next row starts with a line end
};

// An output file written anew in full before it replaces the old one: the
// bytes go to a temporary file of this run's own (the name with "." and the
// process token and ".tmp" added, made exclusively) beside the file it
// replaces, which takes its place only when every write succeeded. Placed
// as OpenOutputFile places files, with the same fallback; a link at the
// name of a list is replaced by the list, while the found set beside the
// executable is written through its link, to the file it leads to.
// Dropped unfinished, it removes the temporary file.
class ReplacedOutputFile {
 public:
  ReplacedOutputFile() = default;
  ReplacedOutputFile(const ReplacedOutputFile&) = delete;
  ReplacedOutputFile& operator=(const ReplacedOutputFile&) = delete;
  ~ReplacedOutputFile() { Discard(); }

  // Opens the temporary file, binary when `binary`. False when no place takes it.
  bool Open(const std::string& name, bool binary);
  // The same for a file given by its full path, whose link is followed (a record).
  bool OpenPath(const std::string& path, bool binary);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(const void* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // True when every byte so far reached the temporary file (which stays open).
  bool Flush();
  // The cause of the first failure since Open (the system's error).
  int Error() const { return error_; }
  // Puts the file in place. False (the old file untouched, the temporary
  // file gone) when anything failed since Open.
  bool Finish();
  // Drops the temporary file; the old file stays.
  void Discard();
  // The file it replaces.
  const std::string& Path() const { return target_; }

 private:
  bool OpenIn(const std::string& path, bool binary, bool followLink);
  void Fail(int error);
  FILE* file_ = nullptr;
  bool failed_ = false;
  int error_ = 0;
  std::string target_;
  std::string temp_;  // empty when there is no temporary file
};

// This run's name for a file of the kind ".tmp" (or ".jnl") beside `path`:
// "path.Dorv<token>.tmp" ("path.<token>.jnl"); a later attempt adds "-n" to
// the token.
std::string TemporaryName(const std::string& path, int attempt, const char* kind = ".tmp");
// The folder and the bare name of a path ("." when it has no folder).
void SplitPath(const std::string& path, std::string& folder, std::string& name);
// True for a name of the form TemporaryName makes for `base` and `kind`:
// the token is a process number, with "-n" for a later attempt. Only names
// of exactly this form are ever taken for a run's file (a user's
// PCEHave.txt.old.tmp or PCEMiss.txt.2024.tmp is not one).
bool IsRunFileName(const std::string& name, const std::string& base, const char* kind);
// The process number in the token of such a name (a path), or 0.
long OwnerOfRunFile(const std::string& path);
// Removes the temporary files of `path` that no live run owns (what runs
// killed while writing it left).
void RemoveStaleTemporaries(const std::string& path);
// The same for an output file by name.
void RemoveStaleTemporary(const std::string& name);

// True for the name of one of the tool's own output files in the start
// folder or of the record (`recordName`, when the run is started beside it),
// or of a temporary file, journal or lock of one: never a candidate.
bool IsOwnOutputName(const std::string& name, const std::string& recordName);

// SystemCode followed by the kind word: "Scan" gives "PCEScan".
std::string OutputFileName(const char* kind);

// The scan listing, opened by IdentifyImage at its first line.
AppendedOutput& ScanListing();
// Closes the scan listing and the message log if they are open.
void CloseCachedOutputFiles();
// Back to the state of a fresh process: no output file open.
void ResetMessages();

// Start of the extension in name (the last "."), or the end of the name when
// it has none; a leading "." does not start an extension.
const char* FileExtension(const char* name);

// text lower-cased (ASCII tolower), whole; valid until the
// next call.
const char* LowerCopy(const char* text);

void PrintBanner(FILE* stream);
