// Reading ahead of the walk: worker threads read, decode and checksum the
// next files of the folder being walked, each into a record of its own
// (file_record.h); the walk takes the records strictly in its own order
// and applies them, so that everything that changes the tree or depends on
// an earlier file stays on the walking thread and in walk order.
#pragma once

#include <cstdint>
#include <string>

// Workers for a scan: DORV_THREADS in the environment when it is a number
// from 1 to MaxReadAheadThreads, else the machine's cores up to
// DefaultReadAheadCap. 1 is the plain sequential walk with no worker.
inline constexpr int MaxReadAheadThreads = 64;
inline constexpr int DefaultReadAheadCap = 8;
int ReadAheadThreads();

// Starts the workers (none for one thread) / stops them, after every file
// queued has been taken.
void StartReadAhead(int threads);
void StopReadAhead();
// True while workers run.
bool ReadingAhead();

// Who reads a file of the folder being walked.
enum class Turn {
  ByWorker,     // a worker, ahead of the file's turn
  ByWalk,       // the walk, at the file's turn; later files may be read ahead meanwhile
  ByWalkAlone,  // the walk, at the file's turn, with nothing after it read before that turn is over
};
Turn TurnOf(const char* name);

// Queues the next file of the folder (never Turn::ByWalkAlone: the caller
// takes every file queued first and then scans that one itself); `link`:
// the listing showed a link at the name. Takes the oldest file first when
// as many are in flight as allowed.
void QueueFile(const std::string& name, Turn turn, bool link);
// Takes every file queued, oldest first: its messages, identification,
// renames and moves happen here, with the progress line's counts.
void TakeAll();
