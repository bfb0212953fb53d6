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

// Opens an output file: names holding ".db" beside the executable, others in
// StartFolder with ".txt" added (unless the name holds ".txt"), falling back
// to the home folder with "Using default log: %s\n". nullptr when neither opens.
FILE* OpenOutputFile(const std::string& name, const char* mode);

// Same placement, but only the path (no fallback); used where a file is
// written to a temporary name and renamed into place.
std::string OutputFilePath(const std::string& name);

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
