// Files are read ahead only within the folder being walked, and every one
// handed on is taken before the walk enters a subfolder or leaves the
// folder: the current folder never changes under a worker, whose names are
// relative to it.
//
// A worker never opens a file that an earlier file's turn moves or
// rewrites before the walk gets to it:
// - a turn moves or renames only its own file (to its target, the
//   duplicates folder, a "{Dorv}" parking name or the fixed folder), and a
//   move never replaces a file, so no file of the folder's listing is moved
//   by another file's turn;
// - an archive under the fixed-folder move is read at its turn by the walk
//   (Turn::Own): the move may take it away at its first image while images
//   after it are still to be read, and a RAR archive is opened again for
//   each of its images;
// - the first part of a split image writes the joined file beside it, which
//   may come later in the listing: nothing after it is read before its turn
//   is over (Turn::OwnAlone);
// - the second walk of the rename modes, over the files parked in the
//   first, runs without workers.
// A solid archive is read by one worker from start to end, so it stays one
// decoding pass.
#include "scan/read_ahead.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_state.h"
#include "scan/file_record.h"
#include "scan/image_rules.h"
#include "scan/walk.h"

namespace {

// One file handed on.
struct Slot {
  std::string name;
  uint64_t size = 0;
  bool own = false;   // the walk reads it at its turn
  bool done = false;  // a worker has filled the record (guarded by the mutex)
  FileRecord record;
};

// The state of reading ahead, in one place. The ring holds the files in
// flight, `oldest` first; `handed` counts files ever handed on and `claimed`
// those a worker has taken (or passed over as the walk's own), so the slot
// of file number n is ring[n % ring.size()].
struct ReadAheadState {
  std::vector<std::thread> workers;
  std::vector<Slot> ring;
  uint64_t oldest = 0, handed = 0, claimed = 0;
  bool stopping = false;
  std::mutex lock;
  std::condition_variable work;   // a file was handed on, or the workers stop
  std::condition_variable ready;  // a record is done
};
ReadAheadState Ahead;

// Files in flight per worker: enough that a worker never waits for the
// walk, few enough that the memory in flight stays small.
constexpr int SlotsPerWorker = 2;

void Worker() {
  // Each worker reads into buffers of its own, made once. (Without the
  // memory the reads ask for it themselves, and say so at the file's turn.)
  ImageBuffer.data = AllocateAligned(size_t{InitialImageCapacity} + ImageBufferSlack);
  ImageBuffer.capacity = ImageBuffer.data ? InitialImageCapacity : 0;
  AllocateSwapBuffer(InitialImageCapacity);
  std::unique_lock<std::mutex> hold(Ahead.lock);
  for (;;) {
    while (!Ahead.stopping && Ahead.claimed < Ahead.handed && Ahead.ring[Ahead.claimed % Ahead.ring.size()].own)
      ++Ahead.claimed;
    if (Ahead.stopping) break;
    if (Ahead.claimed == Ahead.handed) {
      Ahead.work.wait(hold);
      continue;
    }
    Slot& slot = Ahead.ring[Ahead.claimed % Ahead.ring.size()];
    ++Ahead.claimed;
    hold.unlock();
    // The slot is this worker's until it says done: the walk neither
    // reuses it nor reads its record before.
    BeginRecording(slot.record);
    DispatchFile(slot.name.c_str(), slot.size);
    EndRecording();
    hold.lock();
    slot.done = true;
    Ahead.ready.notify_all();
  }
  hold.unlock();
  ReleaseImageBuffer();
  ReleaseSwapBuffer();
}

void TakeOldest() {
  Slot& slot = Ahead.ring[Ahead.oldest % Ahead.ring.size()];
  ProgressFileStarted(slot.name.c_str());
  if (slot.own) {
    DispatchFile(slot.name.c_str(), slot.size);
  } else {
    {
      std::unique_lock<std::mutex> hold(Ahead.lock);
      Ahead.ready.wait(hold, [&] { return slot.done; });
    }
    ApplyFileRecord(slot.record, slot.name.c_str());
  }
  ProgressFileDone();
  std::lock_guard<std::mutex> hold(Ahead.lock);
  ++Ahead.oldest;
}

}  // namespace

int ReadAheadThreads() {
  std::string setting = platform::EnvironmentValue("DORV_THREADS");
  if (!setting.empty()) {
    char* end = nullptr;
    long n = std::strtol(setting.c_str(), &end, 10);
    if (*end == '\0' && n >= 1 && n <= MaxReadAheadThreads) return static_cast<int>(n);
  }
  unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  return static_cast<int>(cores < DefaultReadAheadCap ? cores : DefaultReadAheadCap);
}

void StartReadAhead(int threads) {
  if (threads <= 1 || ReadingAhead()) return;
  Ahead.ring.resize(static_cast<size_t>(threads) * SlotsPerWorker);
  Ahead.oldest = Ahead.handed = Ahead.claimed = 0;
  Ahead.stopping = false;
  for (int i = 0; i < threads; ++i) {
    try {
      Ahead.workers.emplace_back(Worker);
    } catch (const std::system_error&) {
      break;  // the workers made so far do the reading
    }
  }
  if (Ahead.workers.empty()) Ahead.ring.clear();
}

void StopReadAhead() {
  if (!ReadingAhead()) return;
  TakeAll();
  {
    std::lock_guard<std::mutex> hold(Ahead.lock);
    Ahead.stopping = true;
  }
  Ahead.work.notify_all();
  for (std::thread& worker : Ahead.workers) worker.join();
  Ahead.workers.clear();
  Ahead.ring.clear();
}

bool ReadingAhead() { return !Ahead.workers.empty(); }

Turn TurnOf(const char* name) {
  bool archive = ExtensionInList(".zip", name) || ExtensionInList(".rar", name) || ExtensionInList(".gz", name) ||
                 ExtensionInList(".7z", name);
  if (archive) return RunOptions.fixedFolderMove ? Turn::Own : Turn::Ahead;
  if (IdentifiesEveryImage() && ExtensionInList(".1.078", name)) return Turn::OwnAlone;
  return Turn::Ahead;
}

void HandOn(const std::string& name, uint64_t size, Turn turn) {
  if (Ahead.handed - Ahead.oldest == Ahead.ring.size()) TakeOldest();
  {
    std::lock_guard<std::mutex> hold(Ahead.lock);
    Slot& slot = Ahead.ring[Ahead.handed % Ahead.ring.size()];
    slot.name = name;
    slot.size = size;
    slot.own = turn != Turn::Ahead;
    slot.done = false;
    ++Ahead.handed;
  }
  if (turn == Turn::Ahead) Ahead.work.notify_one();
}

void TakeAll() {
  while (Ahead.oldest < Ahead.handed) TakeOldest();
}
