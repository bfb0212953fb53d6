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

// Shown once the walk is this old, redrawn no more often than this.
constexpr uint64_t FirstShowMs = 1000;
constexpr uint64_t RedrawMs = 100;
// A line wider than the terminal would wrap, and "\r" could not take it
// back: the line is kept within the narrowest common width.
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

// Columns of a UTF-8 text, one per character.
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts text to at most `width` characters, never inside one.
void CutToColumns(std::string& text, size_t width) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (n++ == width) {
      text.resize(i);
      return;
    }
  }
}

void Erase() {
  if (Progress.shownWidth == 0) return;
  std::string blank = "\r" + std::string(Progress.shownWidth, ' ') + "\r";
  platform::WriteText(stderr, blank.data(), blank.size());
  Progress.shownWidth = 0;
}

void Draw() {
  ProgressState& p = Progress;
  char counts[96];
  snprintf(counts, sizeof counts, "%zu of %zu files", p.filesDone, p.filesFound);
  p.line = "\r";
  p.line += counts;
  std::string name = p.current;
  if (!name.empty()) {
    std::string images;
    if (p.imagesDone > 0) images = " (" + std::to_string(p.imagesDone) + " entries)";
    size_t room = MaxWidth - std::min(MaxWidth, Columns(p.line) - 1 + 2 + Columns(images));
    if (Columns(name) > room) CutToColumns(name, room);
    p.line += ": " + name + images;
  }
  size_t width = Columns(p.line) - 1;
  // Spaces cover what is left of a longer line drawn before.
  if (width < p.shownWidth) p.line.append(p.shownWidth - width, ' ');
  platform::WriteText(stderr, p.line.data(), p.line.size());
  p.shownWidth = std::max(width, p.shownWidth);
}

void Update() {
  ProgressState& p = Progress;
  if (!p.enabled || p.midLine) return;
  uint64_t now = platform::MonotonicMilliseconds();
  if (now - p.startMs < FirstShowMs || (p.lastDrawMs != 0 && now - p.lastDrawMs < RedrawMs)) return;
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
