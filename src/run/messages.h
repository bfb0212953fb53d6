// Messages and output files.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// An open C file that closes itself.
struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// printf-style; to PCEMsgs.txt when logmsgs is on, then to standard output
// unless quiet. Never pass outside text as the format: use "%s".
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a text to standard output, clearing the way for it past the
// progress line. Every console line of a scan goes through here.
void WriteToConsole(const char* text, size_t size);

// Opens an output file: names holding ".db" in FoundSetFolder(), others in
// StartFolder with ".txt" added (unless the name holds ".txt"), falling back
// to the home folder with "Using default log: %s\n". nullptr when neither
// opens; a file opened to be written ("w", "a") is then named by
// ReportCannotWrite.
FILE* OpenOutputFile(const std::string& name, const char* mode);

// Same placement, but only the path (no fallback).
std::string OutputFilePath(const std::string& name);

// "Cannot write %s\n", once per path in a run, for a file to be written that
// no place took; marks the run as failed in part.
void ReportCannotWrite(const std::string& path);

// An output file written anew in full before it replaces the old one: the
// bytes go to a temporary file (the name with ".tmp" added) beside the file
// it replaces, which takes its place only when every write and the close
// succeeded. Placed as OpenOutputFile places files, with the same fallback;
// a symbolic link is written through, to the file it leads to. Dropped
// unfinished, it removes the temporary file.
class ReplacedOutputFile {
 public:
  ReplacedOutputFile() = default;
  ReplacedOutputFile(const ReplacedOutputFile&) = delete;
  ReplacedOutputFile& operator=(const ReplacedOutputFile&) = delete;
  ~ReplacedOutputFile() { Discard(); }

  // Opens the temporary file, binary when `binary`. False when no place takes it.
  bool Open(const std::string& name, bool binary);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(const void* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  // Closes the temporary file; true when every byte reached it.
  bool Close();
  // Closes and puts the file in place. False (the old file untouched, the
  // temporary file gone) when anything failed since Open.
  bool Finish();
  // Drops the temporary file; the old file stays.
  void Discard();
  // The file it replaces.
  const std::string& Path() const { return target_; }

 private:
  bool OpenIn(const std::string& path, bool binary);
  FILE* file_ = nullptr;
  bool failed_ = false;
  std::string target_;
  std::string temp_;  // empty when there is no temporary file
};

// Removes the temporary file that a run killed while writing `name` left.
void RemoveStaleTemporary(const std::string& name);

// SystemCode followed by the kind word: "Scan" gives "PCEScan".
std::string OutputFileName(const char* kind);

// The scan listing, opened by IdentifyImage on its first line.
FILE* ScanListing();                 // nullptr when not open
void SetScanListing(FILE* file);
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
