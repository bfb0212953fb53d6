// The progress line of a long scan: on standard error, only when that is a
// terminal and the run is not quiet, never in a file. It shows how many of
// the files found so far are done, the current file and, for an archive,
// its entries read so far; it appears once the walk has run for about a second, is
// redrawn at most ten times a second and is erased when the walk ends.
#pragma once

#include <cstddef>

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
// Before the console gets a text: the line goes, and comes back at the next
// update when the text ended its line.
void ProgressBeforeConsole();
void ProgressAfterConsole(const char* text, size_t size);
// The walk has ended: the line is erased for good.
void EndProgress();
// Back to the state of a fresh process.
void ResetProgress();
