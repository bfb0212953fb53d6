#include "run/messages.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "platform/platform.h"
#include "run/run_state.h"

namespace {

FILE* messageLog = nullptr;
bool openingMessageLog = false;
FILE* scanListing = nullptr;

// Formats into `out`, as long as the text needs.
void FormatInto(std::string& out, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  if (out.capacity() < 512) out.reserve(512);
  out.resize(out.capacity());
  int n = vsnprintf(out.data(), out.size() + 1, format, args);
  if (n < 0) {
    out.clear();
  } else if (static_cast<size_t>(n) > out.size()) {
    out.resize(static_cast<size_t>(n));
    vsnprintf(out.data(), out.size() + 1, format, again);
  } else {
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
}

std::string PlacedName(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.empty() || path.back() != platform::Separator) path += platform::Separator;
  path += name;
  if (name.find(".txt") == std::string::npos) path += ".txt";
  return path;
}

}  // namespace

void LogMessage(const char* format, ...) {
  // One buffer serves the common case; a message formed while the message
  // log is being opened (the fallback notice) gets its own.
  static std::string text;
  static int depth = 0;
  std::string nested;
  std::string& out = depth == 0 ? text : nested;
  ++depth;
  va_list args;
  va_start(args, format);
  FormatInto(out, format, args);
  va_end(args);

  if (RunOptions.logMessages) {
    if (!messageLog && !openingMessageLog) {
      openingMessageLog = true;
      messageLog = OpenOutputFile(OutputFileName("Msgs"), "a");
      openingMessageLog = false;
    }
    if (messageLog && !openingMessageLog) fwrite(out.data(), 1, out.size(), messageLog);
  }
  if (!RunOptions.quiet) fwrite(out.data(), 1, out.size(), stdout);
  --depth;
}

std::string OutputFilePath(const std::string& name) {
  if (name.find(".db") != std::string::npos) return ProgramFolder + name;
  return PlacedName(StartFolder, name);
}

namespace {

// fopen, except that a folder never opens as a file (it does for reading on
// POSIX, where Windows refuses it).
FILE* OpenFile(const std::string& path, const char* mode) {
  FILE* file = fopen(path.c_str(), mode);
  uint64_t size = 0;
  bool isFolder = false;
  if (file && mode[0] == 'r' && platform::EntrySize(path, size, isFolder) && isFolder) {
    fclose(file);
    file = nullptr;
  }
  return file;
}

}  // namespace

FILE* OpenOutputFile(const std::string& name, const char* mode) {
  std::string path = OutputFilePath(name);
  FILE* file = OpenFile(path, mode);
  if (file || name.find(".db") != std::string::npos) return file;
  std::string home = platform::HomeFolder();
  if (home.empty()) return nullptr;
  path = PlacedName(home, name);
  file = OpenFile(path, mode);
  if (file) LogMessage("Using default log: %s\n", path.c_str());
  return file;
}

std::string OutputFileName(const char* kind) { return std::string(SystemCode) + kind; }

FILE* ScanListing() { return scanListing; }
void SetScanListing(FILE* file) { scanListing = file; }

void CloseCachedOutputFiles() {
  if (scanListing) fclose(scanListing);
  scanListing = nullptr;
  if (messageLog) fclose(messageLog);
  messageLog = nullptr;
}

void ResetMessages() {
  CloseCachedOutputFiles();
  openingMessageLog = false;
}

const char* FileExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot == name) return name + std::strlen(name);
  return dot;
}

const char* LowerCopy(const char* text) {
  static std::string lowered;
  lowered = text;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.c_str();
}

void PrintBanner(FILE* stream) {
  fprintf(stream, "%s: %s V %s\n", ProgramName, "PC Engine ROM identifier and renamer", ProgramVersion);
  fprintf(stream, "%s\n", "Identifies NEC PC Engine - TurboGrafx-16 images by CRC-32; see README.md");
}
