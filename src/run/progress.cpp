#include "run/progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "run/options.h"
#include "run/run_state.h"

namespace {

// Shown once the walk is this old.
constexpr uint64_t FirstShowMs = 1000;
// The terminal's width is not asked: the line keeps within 79 columns, so
// that a terminal of the common 80 or more never wraps it, which "\r"
// could not take back. A narrower terminal does.
constexpr size_t MaxWidth = 79;

struct ProgressState {
  bool enabled = false;        // standard error is a terminal and the run is not quiet
  bool sharesTerminal = false; // standard output is a terminal too
  bool midLine = false;        // the console's last text did not end its line
  uint64_t startMs = 0;
  uint64_t lastDrawMs = 0;
  size_t shownWidth = 0;       // columns of the line now on the screen; 0 when none
  size_t filesFound = 0;
  size_t filesDone = 0;
  uint64_t imagesDone = 0;     // of the current file
  std::string current;
  std::string line;
};
ProgressState Progress;

constexpr uint32_t NotUtf8 = UINT32_MAX;

// The character of UTF-8 text at `at` and its `length` in bytes; NotUtf8
// (length 1) for a byte that begins no well-formed character.
uint32_t DecodeUtf8(const std::string& text, size_t at, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) return lead;
  size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (n == 0 || at + n > text.size()) return NotUtf8;
  uint32_t c = lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return NotUtf8;
    c = c << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are no characters.
  static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return NotUtf8;
  length = n;
  return c;
}

void Erase() {
  if (Progress.shownWidth == 0) return;
  std::string blank = "\r" + std::string(Progress.shownWidth, ' ') + "\r";
  platform::WriteText(stderr, blank.data(), blank.size());
  Progress.shownWidth = 0;
}

void Draw() {
  ProgressState& p = Progress;
  p.line = "\r";
  size_t width = AppendProgressText(p.line, p.filesDone, p.filesFound, p.current, p.imagesDone, MaxWidth);
  // Spaces cover what is left of a longer line drawn before.
  if (width < p.shownWidth) p.line.append(p.shownWidth - width, ' ');
  platform::WriteText(stderr, p.line.data(), p.line.size());
  p.shownWidth = std::max(width, p.shownWidth);
}

void Update() {
  ProgressState& p = Progress;
  if (!p.enabled || p.midLine) return;
  uint64_t now = platform::MonotonicMilliseconds();
  if (now - p.startMs < FirstShowMs || (p.lastDrawMs != 0 && now - p.lastDrawMs < ProgressRedrawMs)) return;
  p.lastDrawMs = now;
  Draw();
}

}  // namespace

void StartProgress() {
  ResetProgress();
  Progress.enabled = !RunOptions.quiet && platform::IsTerminal(stderr);
  Progress.sharesTerminal = Progress.enabled && platform::IsTerminal(stdout);
  Progress.startMs = platform::MonotonicMilliseconds();
}

void ProgressFilesFound(size_t count) { Progress.filesFound += count; }

void ProgressFileStarted(const char* name) {
  Progress.current = name;
  Progress.imagesDone = 0;
  Update();
}

// Drawn at the next file, which names itself.
void ProgressFileDone() {
  ++Progress.filesDone;
  Progress.current.clear();
}

void ProgressImageDone() {
  if (!imageFromArchive) return;
  ++Progress.imagesDone;
  Update();
}

bool ProgressShown() { return Progress.enabled; }

void ProgressImagesRead(uint64_t images) {
  Progress.imagesDone = images;
  Update();
}

size_t AppendProgressText(std::string& line, size_t done, size_t found, const std::string& name, uint64_t images,
                          size_t width) {
  size_t start = line.size();
  line += std::to_string(done) + " of " + std::to_string(found) + " files";
  size_t columns = line.size() - start;
  if (name.empty()) return columns;
  std::string entries = images > 0 ? " (" + std::to_string(images) + " entries)" : std::string();
  size_t fixed = columns + 2 + entries.size();
  line += ": ";
  columns += 2 + AppendShownName(line, name, width > fixed ? width - fixed : 0);
  line += entries;
  return columns + entries.size();
}

size_t AppendShownName(std::string& out, const std::string& name, size_t room) {
  size_t columns = 0;
  for (size_t at = 0; at < name.size();) {
    size_t length = 0;
    uint32_t c = DecodeUtf8(name, at, length);
    int width = c == NotUtf8 || c < 0x20 || (c >= 0x7F && c < 0xA0) ? -1 : platform::CharacterColumns(c);
    size_t takes = width < 0 ? 1 : static_cast<size_t>(width);
    if (columns + takes > room) break;
    if (width < 0) {
      out += '?';
    } else {
      out.append(name, at, length);
    }
    columns += takes;
    at += length;
  }
  return columns;
}

void ProgressBeforeConsole() {
  if (!Progress.sharesTerminal) return;
  Erase();
  fflush(stderr);
}

void ProgressAfterConsole(const char* text, size_t size) {
  if (!Progress.sharesTerminal || size == 0) return;
  Progress.midLine = text[size - 1] != '\n';
  // Before the line is drawn again, the text must be on the screen.
  if (!Progress.midLine) fflush(stdout);
}

void EndProgress() {
  Erase();
  Progress.enabled = false;
}

void ResetProgress() { Progress = ProgressState{}; }
