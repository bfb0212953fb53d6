#include "run/messages.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "platform/platform.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_state.h"

namespace {

// A temporary file's token begins with the family word, so that a file a
// user keeps beside a list (PCEMiss.txt.2024.tmp) is never taken for one a
// killed run left. Journals keep the form that earlier releases wrote, which
// must still be merged.
const char* TokenMarker(const char* kind) { return std::strcmp(kind, ".tmp") == 0 ? FamilyWord : ""; }

AppendedOutput messageLog;
// Files already named in a "Cannot write" line this run.
std::set<std::string> unwritable;
bool openingMessageLog = false;
bool messageLogClosed = false;  // the run's end closed it: no message opens it again
bool standardOutputFailed = false;
AppendedOutput scanListing;
std::set<std::string> reportedLinks;  // each link at an output name is named once per run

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
  // The report and the fixdat have extensions of their own.
  bool ownExtension = name.size() > 4 && (name.compare(name.size() - 4, 4, ".csv") == 0 ||
                                          name.compare(name.size() - 4, 4, ".dat") == 0);
  if (name.find(".txt") == std::string::npos && !ownExtension) path += ".txt";
  return path;
}

}  // namespace

thread_local MessageSink HeldMessageSink = nullptr;
thread_local LineSink HeldLineSink = nullptr;

bool AppendOutputLine(const std::string& name, const std::string& line) {
  if (HeldLineSink) {
    HeldLineSink(name, line);
    return true;
  }
  if (RunOptions.preview) return true;  // a preview writes no file but its report
  AppendedOutput log;
  if (!log.Open(name)) return false;
  log.Append(line);
  return true;
}

void LogMessage(const char* format, ...) {
  if (HeldMessageSink) {
    va_list args;
    va_start(args, format);
    // A worker short of memory hands its file back instead of failing.
    try {
      thread_local std::string& held = NewThreadObject<std::string>();
      FormatInto(held, format, args);
      HeldMessageSink(held.data(), held.size());
    } catch (const std::bad_alloc&) {
      platform::NoteShortage();
    }
    va_end(args);
    return;
  }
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

  // A preview writes no file but its report.
  if (RunOptions.logMessages && !messageLogClosed && !RunOptions.preview) {
    if (!messageLog.IsOpen() && !openingMessageLog) {
      openingMessageLog = true;
      messageLog.Open(OutputFileName("Msgs"));
      openingMessageLog = false;
    }
    if (messageLog.IsOpen() && !openingMessageLog) messageLog.Append(out.data(), out.size());
  }
  if (!RunOptions.quiet) WriteToConsole(out.data(), out.size());
  --depth;
}

void WriteToConsole(const char* text, size_t size) {
  ProgressBeforeConsole();
  platform::WriteText(stdout, text, size);
  ProgressAfterConsole(text, size);
  CheckStandardOutput();
}

void CheckStandardOutput() {
  // Right after the write: the system's error is still the one of that write.
  if (standardOutputFailed || !ferror(stdout)) return;
  int error = platform::LastError();
  standardOutputFailed = true;
  if (platform::ClosedPipeError(error)) return;
  MarkFailedInPart();
  std::string line = "Cannot write standard output: " + platform::ErrorText(error) + "\n";
  platform::WriteText(stderr, line.data(), line.size());
}

std::string OutputFilePath(const std::string& name) {
  if (name.find(".db") != std::string::npos) return FoundSetFolder() + name;
  return PlacedName(StartFolder, name);
}

void ReportCannotWrite(const std::string& path, int error) {
  MarkFailedInPart();
  if (!unwritable.insert(path).second) return;
  LogMessage("Cannot write %s: %s\n", path.c_str(), platform::ErrorText(error).c_str());
}

void ReportCannotOpen(const std::string& name, int error) {
  // A name the listing showed that leads to nothing by its turn (another
  // run moved the file, or a link leads nowhere) leaves nothing unread.
  if (!platform::NotFoundError(error)) MarkFailedInPart();
  LogMessage("Cannot open %s: %s\n", name.c_str(), platform::ErrorText(error).c_str());
}

void ReportLink(const std::string& path) {
  if (reportedLinks.insert(path).second)
    LogMessage("%s is a link, not followed: a regular file takes its place\n", path.c_str());
}

namespace {

// An output file of the start (or fallback) folder: a link at its name is
// never followed.
FILE* OpenPlaced(const std::string& path, const char* mode) {
  bool wasLink = false;
  FILE* file = platform::OpenFileNoFollow(path, mode, wasLink);
  if (wasLink && !file) return nullptr;  // named by the caller's report, with its cause
  if (wasLink) ReportLink(path);
  return file;
}

}  // namespace

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t cut = path.find_last_of(platform::Separator == '/' ? "/" : "\\/");
  folder = cut == std::string::npos ? "." : path.substr(0, cut == 0 ? 1 : cut);
  name = cut == std::string::npos ? path : path.substr(cut + 1);
}

namespace {

// Placement with the fallback; no report. `error` is the cause of the
// first place's failure.
FILE* OpenWithFallback(const std::string& name, const char* mode, int& error) {
  bool beside = name.find(".db") != std::string::npos;
  // The found set beside the executable is the one file whose link is
  // followed: whoever installed the tool made that link.
  FILE* file = nullptr;
  if (beside) {
    file = platform::OpenFile(OutputFilePath(name), mode);
    if (!file) error = platform::LastError();
    return file;
  }
  bool tried = UsableFolder(StartFolder);
  if (tried) file = OpenPlaced(OutputFilePath(name), mode);
  if (file) return file;
  if (tried) error = platform::LastError();
  std::string home = platform::HomeFolder();
  if (!UsableFolder(home)) return nullptr;
  std::string path = PlacedName(home, name);
  file = OpenPlaced(path, mode);
  if (!file && !tried) error = platform::LastError();
  if (file) LogMessage("Using default log: %s\n", path.c_str());
  return file;
}

}  // namespace

FILE* OpenOutputFile(const std::string& name, const char* mode) {
  int error = 0;
  FILE* file = OpenWithFallback(name, mode, error);
  // A file to be written that no place takes is named once; a file read
  // back that is not there is no failure.
  if (!file && (mode[0] == 'w' || mode[0] == 'a')) ReportCannotWrite(OutputFilePath(name), error);
  return file;
}

bool AppendedOutput::OpenAt(const std::string& path, int& error) {
  bool wasLink = false;
  if (!file_.Open(path, wasLink)) {
    error = file_.Error();
    return false;
  }
  if (wasLink) ReportLink(path);
  path_ = path;
  endUnknown_ = true;
  return true;
}

bool AppendedOutput::Open(const std::string& name) {
  Close();
  int error = 0;
  bool tried = UsableFolder(StartFolder);
  if (tried && OpenAt(OutputFilePath(name), error)) return true;
  std::string home = platform::HomeFolder();
  int homeError = 0;
  if (UsableFolder(home) && OpenAt(PlacedName(home, name), homeError)) {
    LogMessage("Using default log: %s\n", path_.c_str());
    return true;
  }
  ReportCannotWrite(tried ? OutputFilePath(name) : PlacedName(home, name), tried ? error : homeError);
  return false;
}

void AppendedOutput::Append(const char* text, size_t size) {
  if (!file_.IsOpen()) return;
  // Looked at as late as can be: another run may append meanwhile.
  if (endUnknown_) lineOpen_ = !file_.EndsLine();
  endUnknown_ = false;
  bool whole;
  if (lineOpen_) {
    row_.assign(1, '\n');
    row_.append(text, size);
    whole = file_.Append(row_.data(), row_.size());
  } else {
    whole = file_.Append(text, size);
  }
  // After a failure the file may end inside what was sent.
  lineOpen_ = !whole && !file_.EndsLine();
  // Last: for the message log the report comes back here.
  if (!whole) ReportCannotWrite(path_, file_.Error());
}

void AppendedOutput::Close() {
  if (file_.IsOpen() && !file_.Close()) ReportCannotWrite(path_, file_.Error());
}

std::string TemporaryName(const std::string& path, int attempt, const char* kind) {
  std::string temp = path + "." + TokenMarker(kind) + platform::ProcessToken();
  if (attempt > 0) temp += "-" + std::to_string(attempt);
  return temp + kind;
}

bool ReplacedOutputFile::OpenIn(const std::string& path, bool binary, bool followLink) {
  failed_ = false;
  error_ = 0;
  temp_.clear();
  if (followLink) {
    if (!platform::ReplacementTarget(path, target_)) {
      error_ = platform::LastError();
      return false;
    }
  } else if (platform::IsLink(path)) {
    // The rename that puts the file in place replaces a link itself.
    target_ = path;
    ReportLink(path);
  } else if (!platform::ReplacementTarget(path, target_)) {
    error_ = platform::LastError();
    return false;  // a folder, a pipe or a device: never replaced
  }
  // A name of this run's own, made exclusively: another run's temporary
  // file, or anything a link leads to, is never written.
  for (int attempt = 0; attempt < 10 && !file_; ++attempt) {
    std::string temp = TemporaryName(target_, attempt);
    file_ = platform::CreateOwnedFile(temp, binary);
    if (file_) temp_ = temp;
  }
  if (!file_) error_ = platform::LastError();
  return file_ != nullptr;
}

bool ReplacedOutputFile::Open(const std::string& name, bool binary) {
  Discard();
  bool beside = name.find(".db") != std::string::npos;
  bool tried = beside || UsableFolder(StartFolder);
  bool opened = beside ? OpenIn(OutputFilePath(name), binary, true)
                       : tried && OpenIn(OutputFilePath(name), binary, false);
  if (opened) return true;
  int error = error_;
  std::string home = platform::HomeFolder();
  if (beside || !UsableFolder(home) || !OpenIn(PlacedName(home, name), binary, false)) {
    target_ = OutputFilePath(name);
    ReportCannotWrite(target_, tried ? error : error_);
    return false;
  }
  LogMessage("Using default log: %s\n", target_.c_str());
  return true;
}

bool ReplacedOutputFile::OpenPath(const std::string& path, bool binary) {
  Discard();
  if (OpenIn(path, binary, true)) return true;
  target_ = path;
  ReportCannotWrite(path, error_);
  return false;
}

void ReplacedOutputFile::Fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
}

void ReplacedOutputFile::Write(const void* data, size_t size) {
  if (file_ && !failed_ && fwrite(data, 1, size, file_) != size) Fail(platform::LastError());
}

bool ReplacedOutputFile::Flush() {
  if (!file_) return false;
  if (!failed_ && (fflush(file_) != 0 || ferror(file_))) Fail(platform::LastError());
  return !failed_;
}

bool ReplacedOutputFile::Finish() {
  if (!Flush()) {
    Discard();
    return false;
  }
  FILE* file = file_;
  file_ = nullptr;  // ReplaceFile closes it
  bool done = platform::ReplaceFile(file, temp_, target_);
  if (done) {
    temp_.clear();
  } else {
    Fail(platform::LastError());
    Discard();
  }
  return done;
}

void ReplacedOutputFile::Discard() {
  if (file_) fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) platform::RemoveFile(temp_);
  temp_.clear();
}

void RemoveStaleTemporaries(const std::string& path) {
  std::string folder, name;
  SplitPath(path, folder, name);
  std::vector<std::string> names;
  platform::ListNames(folder, name + ".", ".tmp", names);
  for (const std::string& temp : names) {
    std::string path = folder + platform::Separator + temp;
    if (IsRunFileName(temp, name, ".tmp")) platform::RemoveUnownedFile(path, OwnerOfRunFile(path));
  }
  platform::RemoveUnownedFile(path + ".tmp");  // the one name older versions used
}

void RemoveStaleTemporary(const std::string& name) {
  bool beside = name.find(".db") != std::string::npos;
  if (!beside && !UsableFolder(StartFolder)) return;
  std::string target = OutputFilePath(name);
  if (beside && !platform::ReplacementTarget(target, target)) return;
  RemoveStaleTemporaries(target);
}

std::string OutputFileName(const char* kind) { return std::string(SystemCode) + kind; }

AppendedOutput& ScanListing() { return scanListing; }

void CloseCachedOutputFiles() {
  scanListing.Close();
  // Its own failure is then named on the console alone.
  messageLogClosed = messageLog.IsOpen();
  messageLog.Close();
}

void ResetMessages() {
  CloseCachedOutputFiles();
  unwritable.clear();
  openingMessageLog = false;
  messageLogClosed = false;
  standardOutputFailed = false;
  reportedLinks.clear();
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

void AppendRowText(std::string& row, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    switch (text[i]) {
      case '\\': row += "\\\\"; break;
      case '"': row += "\\\""; break;
      case '\n': row += "\\n"; break;
      case '\r': row += "\\r"; break;
      default: row += text[i]; break;
    }
  }
}

namespace {

bool SameText(const char* a, size_t length, const std::string& b) {
  if (length != b.size()) return false;
  for (size_t i = 0; i < length; ++i) {
    char x = a[i], y = b[i];
    if (platform::NamesIgnoreCase) {
      x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
      y = static_cast<char>(std::tolower(static_cast<unsigned char>(y)));
    }
    if (x != y) return false;
  }
  return true;
}

bool EndsWith(const std::string& name, const char* tail) {
  size_t n = std::strlen(tail);
  return name.size() >= n && SameText(name.data() + name.size() - n, n, tail);
}

}  // namespace

bool IsRunFileName(const std::string& name, const std::string& base, const char* kind) {
  size_t kindLength = std::strlen(kind);
  const char* marker = TokenMarker(kind);
  size_t markerLength = std::strlen(marker);
  if (name.size() < base.size() + 2 + markerLength + kindLength || !SameText(name.data(), base.size(), base) ||
      name[base.size()] != '.' || !SameText(name.data() + base.size() + 1, markerLength, marker) ||
      !EndsWith(name, kind))
    return false;
  // A process number, and "-n" for a later attempt.
  size_t at = base.size() + 1 + markerLength, end = name.size() - kindLength;
  auto digits = [&] {
    size_t from = at;
    while (at < end && name[at] >= '0' && name[at] <= '9') ++at;
    return at > from;
  };
  if (!digits()) return false;
  if (at < end && name[at] == '-') {
    ++at;
    if (!digits()) return false;
  }
  return at == end;
}

long OwnerOfRunFile(const std::string& path) {
  size_t end = path.find_last_of('.');
  if (end == std::string::npos || end == 0) return 0;
  size_t at = path.find_last_of("./\\", end - 1);
  if (at == std::string::npos || path[at] != '.') return 0;
  ++at;
  if (path.compare(at, std::strlen(FamilyWord), FamilyWord) == 0) at += std::strlen(FamilyWord);
  long process = 0;
  size_t from = at;
  for (; at < end && path[at] >= '0' && path[at] <= '9' && process < LONG_MAX / 10; ++at) process = process * 10 + (path[at] - '0');
  return at > from && (at == end || path[at] == '-') ? process : 0;
}
bool IsOwnOutputName(const std::string& name, const std::string& recordName) {
  static const std::vector<std::string> lists = [] {
    std::vector<std::string> names;
    for (const char* kind : {"Scan", "Have", "Miss", "DupesG", "DupesL", "Log", "Msgs"})
      names.push_back(OutputFileName(kind) + ".txt");
    for (const char* kind : {"_ZIP", "_RAR", "_7Z"}) names.push_back(std::string(FamilyWord) + kind + ".txt");
    names.push_back(OutputFileName("Report") + ".csv");
    names.push_back(OutputFileName("Fix") + ".dat");
    return names;
  }();
  // A copy a run was making here (an image repaired in place).
  static const std::string copy = std::string(TempNameMarker) + CopyStem;
  if (IsRunFileName(name, copy, ".tmp")) return true;
  for (size_t i = 0; i <= lists.size(); ++i) {
    const std::string& out = i < lists.size() ? lists[i] : recordName;
    if (out.empty()) continue;
    if (name.size() < out.size() || !SameText(name.data(), out.size(), out)) continue;
    if (name.size() == out.size()) return true;
    // Its temporary files, journals and lock, in exactly the forms the tool makes.
    if (IsRunFileName(name, out, ".tmp") || IsRunFileName(name, out, ".jnl")) return true;
    const char* rest = name.c_str() + out.size();
    if (SameText(rest, std::strlen(rest), ".lock") || SameText(rest, std::strlen(rest), ".tmp")) return true;
  }
  return false;
}
