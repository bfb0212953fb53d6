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

// Output files never go to the root folder, which is what an empty start
// folder (one that could not be read) would otherwise give.
bool UsableFolder(const std::string& folder) { return !folder.empty() && folder != platform::SeparatorText; }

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
  if (!RunOptions.quiet) platform::WriteText(stdout, out.data(), out.size());
  --depth;
}

std::string OutputFilePath(const std::string& name) {
  if (name.find(".db") != std::string::npos) return ProgramFolder + name;
  return PlacedName(StartFolder, name);
}

FILE* OpenOutputFile(const std::string& name, const char* mode) {
  bool beside = name.find(".db") != std::string::npos;
  FILE* file = nullptr;
  if (beside || UsableFolder(StartFolder)) file = platform::OpenFile(OutputFilePath(name), mode);
  if (file || beside) return file;
  std::string home = platform::HomeFolder();
  if (!UsableFolder(home)) return nullptr;
  std::string path = PlacedName(home, name);
  file = platform::OpenFile(path, mode);
  if (file) LogMessage("Using default log: %s\n", path.c_str());
  return file;
}

bool ReplacedOutputFile::OpenIn(const std::string& path, bool binary) {
  failed_ = false;
  temp_.clear();
  if (!platform::ReplacementTarget(path, target_)) return false;
  file_ = platform::OpenFile(target_ + ".tmp", binary ? "wb" : "w");
  if (file_) temp_ = target_ + ".tmp";
  return file_ != nullptr;
}

bool ReplacedOutputFile::Open(const std::string& name, bool binary) {
  Discard();
  bool beside = name.find(".db") != std::string::npos;
  if ((beside || UsableFolder(StartFolder)) && OpenIn(OutputFilePath(name), binary)) return true;
  if (beside) return false;
  std::string home = platform::HomeFolder();
  if (!UsableFolder(home) || !OpenIn(PlacedName(home, name), binary)) return false;
  LogMessage("Using default log: %s\n", target_.c_str());
  return true;
}

void ReplacedOutputFile::Write(const void* data, size_t size) {
  if (file_ && !failed_ && fwrite(data, 1, size, file_) != size) failed_ = true;
}

bool ReplacedOutputFile::Close() {
  if (!file_) return !failed_ && !temp_.empty();
  if (fflush(file_) != 0 || ferror(file_)) failed_ = true;
  if (fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

bool ReplacedOutputFile::Finish() {
  bool done = Close() && platform::ReplaceFile(temp_, target_);
  if (!done) Discard();
  temp_.clear();
  return done;
}

void ReplacedOutputFile::Discard() {
  if (file_) fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) remove(temp_.c_str());
  temp_.clear();
}

void RemoveStaleTemporary(const std::string& name) {
  bool beside = name.find(".db") != std::string::npos;
  if (!beside && !UsableFolder(StartFolder)) return;
  std::string target;
  if (!platform::ReplacementTarget(OutputFilePath(name), target)) return;
  // Only a regular file: a name that is anything else was never ours.
  std::string temp = target + ".tmp";
  FileHandle probe(platform::OpenFile(temp, "rb"));
  if (!probe) return;
  probe.reset();
  remove(temp.c_str());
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
