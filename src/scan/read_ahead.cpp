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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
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

// One file handed on. The walk fills name, own and stop, then
// publishes them by storing `handed`; the worker that holds the file's
// ticket fills the record, then publishes it by storing `done`. Each holds
// the file's number plus one (modulo 2^32), so that a slot used again
// is never taken for its earlier file.
struct Slot {
  std::string name;
  bool own = false;   // the walk reads it at its turn
  bool stop = false;  // no file: the worker that takes it ends
  FileRecord record;
  std::atomic<uint32_t> handed{0};
  std::atomic<uint32_t> done{0};
};

// Where a thread sleeps until a mark it waits for is set. Whoever sets a
// mark wakes sleepers only when there are any, so that a mark costs no
// system call while everyone is busy. (std::atomic's own wait is not used:
// the C++ library of this toolchain can miss a wake-up when the mark was
// stored with release order, which hung a run of 100,000 small files.)
//
// No wake-up is lost: a sleeper counts itself and then looks at the mark,
// a setter stores the mark and then looks at the count, all four in one
// total order (seq_cst), so at least one of the two sees the other; a
// sleeper holds the lock from its count to its wait, and a setter takes
// the lock before it wakes.
struct SleepingPlace {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<int> sleepers{0};
};

// The state of reading ahead, in one place. File number n is in
// ring[n % slots]; the walk hands on files in order (`handedCount`) and
// takes them in order (`oldest`); each worker takes the next number from
// `tickets`, waits until that file is handed on and reads it. So no lock
// is needed, and a worker or the walk sleeps only when it has waited for
// a while.
struct ReadAheadState {
  std::vector<std::thread> workers;
  std::unique_ptr<Slot[]> ring;
  size_t slots = 0;
  uint64_t oldest = 0, handedCount = 0;  // the walk's own
  std::atomic<uint64_t> tickets{0};
  SleepingPlace walkSleeps;    // the walk, waiting for a file to be done
  SleepingPlace workersSleep;  // workers, waiting for a file to be handed on
};
ReadAheadState Ahead;

// Files in flight per worker: enough that a worker never waits for the
// walk, few enough that the memory in flight stays small.
constexpr int SlotsPerWorker = 16;

uint32_t Mark(uint64_t n) { return static_cast<uint32_t>(n + 1); }

void SetMark(std::atomic<uint32_t>& mark, uint32_t value, SleepingPlace& place) {
  mark.store(value, std::memory_order_seq_cst);
  if (place.sleepers.load(std::memory_order_seq_cst) != 0) {
    { std::lock_guard<std::mutex> hold(place.lock); }
    place.wake.notify_all();
  }
}

bool HasMark(const std::atomic<uint32_t>& mark, uint32_t want) {
  return mark.load(std::memory_order_seq_cst) == want;
}

// Waits until `mark` holds `want`. A short spin first, since a small file
// is done in microseconds. A worker then naps for up to about two
// milliseconds before it sleeps: workers ahead of the walk wait for every
// file it hands on, and waking one would cost the walk, which every file
// passes through, a system call per file. The walk sleeps at once: it
// waits only when the workers are the slower side, and a wake-up per file
// is then small beside the file's own work.
void WaitFor(const std::atomic<uint32_t>& mark, uint32_t want, SleepingPlace& place, bool nap) {
  for (int spin = 0; spin < 64; ++spin) {
    if (HasMark(mark, want)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  if (nap) {
    auto napTime = std::chrono::microseconds(20);
    for (auto napped = std::chrono::microseconds(0); napped < std::chrono::milliseconds(2); napped += napTime) {
      std::this_thread::sleep_for(napTime);
      if (HasMark(mark, want)) return;
      if (napTime < std::chrono::microseconds(160)) napTime *= 2;
    }
  }
  std::unique_lock<std::mutex> hold(place.lock);
  place.sleepers.fetch_add(1, std::memory_order_seq_cst);
  while (!HasMark(mark, want)) place.wake.wait(hold);
  place.sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void Worker() {
  // Each worker reads into buffers of its own, made once. (Without the
  // memory the reads ask for it themselves, and say so at the file's turn.)
  ImageBuffer.data = AllocateAligned(size_t{InitialImageCapacity} + ImageBufferSlack);
  ImageBuffer.capacity = ImageBuffer.data ? InitialImageCapacity : 0;
  AllocateSwapBuffer(InitialImageCapacity);
  for (;;) {
    uint64_t n = Ahead.tickets.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = Ahead.ring[n % Ahead.slots];
    WaitFor(slot.handed, Mark(n), Ahead.workersSleep, true);
    if (slot.stop) break;
    if (slot.own) {
      // Said done at once, so that the walk, which reads that file itself,
      // hands the slot on again only after this worker is past it.
      SetMark(slot.done, Mark(n), Ahead.walkSleeps);
      continue;
    }
    // The slot is this worker's until it says done: the walk neither
    // reuses it nor reads its record before.
    BeginRecording(slot.record);
    DispatchFile(slot.name.c_str());
    EndRecording();
    SetMark(slot.done, Mark(n), Ahead.walkSleeps);
  }
  ReleaseThreadObjects();
}

// Fills the next slot (free: the file that had it was taken) and hands it on.
void Publish(const std::string& name, bool own, bool stop) {
  uint64_t n = Ahead.handedCount++;
  Slot& slot = Ahead.ring[n % Ahead.slots];
  slot.name = name;
  slot.own = own;
  slot.stop = stop;
  SetMark(slot.handed, Mark(n), Ahead.workersSleep);
}

void TakeOldest() {
  uint64_t n = Ahead.oldest;
  Slot& slot = Ahead.ring[n % Ahead.slots];
  ProgressFileStarted(slot.name.c_str());
  if (slot.own) {
    DispatchFile(slot.name.c_str());
    WaitFor(slot.done, Mark(n), Ahead.walkSleeps, false);
  } else {
    WaitFor(slot.done, Mark(n), Ahead.walkSleeps, false);
    ApplyFileRecord(slot.record, slot.name.c_str());
  }
  ProgressFileDone();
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
  Ahead.slots = static_cast<size_t>(threads) * SlotsPerWorker;
  Ahead.ring = std::make_unique<Slot[]>(Ahead.slots);
  Ahead.oldest = Ahead.handedCount = 0;
  Ahead.tickets.store(0, std::memory_order_relaxed);
  for (int i = 0; i < threads; ++i) {
    try {
      Ahead.workers.emplace_back(Worker);
    } catch (const std::system_error&) {
      break;  // the workers made so far do the reading
    }
  }
  if (Ahead.workers.empty()) Ahead.ring.reset();
}

void StopReadAhead() {
  if (!ReadingAhead()) return;
  TakeAll();
  // Every worker holds at most one number not yet handed on, so one stop
  // slot per worker ends them all; with every file taken, all slots are free.
  for (size_t i = 0; i < Ahead.workers.size(); ++i) Publish(std::string(), false, true);
  for (std::thread& worker : Ahead.workers) worker.join();
  Ahead.workers.clear();
  Ahead.ring.reset();
  Ahead.oldest = Ahead.handedCount = 0;
}

bool ReadingAhead() { return !Ahead.workers.empty(); }

Turn TurnOf(const char* name) {
  if (IsContainerName(name)) return RunOptions.fixedFolderMove ? Turn::Own : Turn::Ahead;
  if (IdentifiesEveryImage() && ExtensionInList(".1.078", name)) return Turn::OwnAlone;
  return Turn::Ahead;
}

void HandOn(const std::string& name, Turn turn) {
  if (Ahead.handedCount - Ahead.oldest == Ahead.slots) TakeOldest();
  Publish(name, turn != Turn::Ahead, false);
}

void TakeAll() {
  while (Ahead.oldest < Ahead.handedCount) TakeOldest();
}
