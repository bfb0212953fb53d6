// The progress line of a long scan: on standard error, only when that is a
// terminal and the run is not quiet, never in a file. It shows how many of
// the files found so far are done, the current file and, for an archive,
// its entries read so far; it appears once the walk has run for about a second, is
// redrawn at most ten times a second and is erased when the walk ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The line is redrawn no more often than this.
inline constexpr uint64_t ProgressRedrawMs = 100;

// The walk begins: decides whether the line can be shown at all.
void StartProgress();
// A folder was listed with `count` more files to hand on.
void ProgressFilesFound(size_t count);
// The walk hands on the file `name`; then it is done with it.
void ProgressFileStarted(const char* name);
void ProgressFileDone();
// An entry of the current archive has been read (called for every image
// that reaches identification; counts only those from archives).
void ProgressImageDone();
// True when the line is drawn at all in this run.
bool ProgressShown();
// While the walk waits for the current file, read ahead by a worker: so
// many of its images have been read.
void ProgressImagesRead(uint64_t images);
// Before the console gets a text: the line goes, and comes back at the next
// update when the text ended its line.
void ProgressBeforeConsole();
void ProgressAfterConsole(const char* text, size_t size);
// The text of the line: "D of F files", and with a current file ": NAME"
// and, for an archive, " (N entries)", appended to `line` within `width`
// terminal columns; returns the columns it takes. The name is cut to
// fit, between characters.
size_t AppendProgressText(std::string& line, size_t done, size_t found, const std::string& name, uint64_t images,
                          size_t width);
// A name as the line shows it, appended to `out` within `room` columns:
// every control character, and every byte that begins no UTF-8 character,
// is shown as "?", so that no name can move the cursor or set the
// terminal's state. Returns the columns taken.
size_t AppendShownName(std::string& out, const std::string& name, size_t room);

// The walk has ended: the line is erased for good.
void EndProgress();
// Back to the state of a fresh process.
void ResetProgress();
