// A run reads ahead only where that cannot change what it does: its output
// is the same with any number of threads. Each rule names the test that
// fails when it is broken.
//
// - The current folder never changes under a worker, whose names are
//   relative to it: files are read ahead only within the folder being
//   walked, and every one queued is taken before the walk enters a
//   subfolder or leaves the folder
//   (ReadAhead.FilesBeforeASubfolderAreDoneInTheirOwnFolder).
// - What a worker reads is what the walk would read at the file's turn,
//   or the walk reads the file itself:
//   - a turn moves or renames only its own file and never replaces one, so
//     no listed file is moved by another file's turn
//     (ReadAhead.TwoThousandMixedFilesWithRandomDamageGiveWhatOneThreadGives);
//   - a link may lead to a file that an earlier turn moved: where turns
//     move files, a link read ahead is looked at again at its turn and read
//     again when it no longer leads to the file that was read
//     (Links.ALinkToAnImageMovedBeforeItsTurnFaresAsWithOneThread);
//   - under the fixed-folder move the walk reads an archive at its turn
//     (Turn::ByWalk): the move takes the archive away at its first image
//     while later images are still to be read, and a RAR archive is opened
//     again for each image (ReadAhead.TwoThousandMixedFiles..., movein);
//   - the walk reads a name a split image's join starts from at its turn,
//     with nothing in flight (Turn::ByWalkAlone): a record holds no join,
//     so only the walk writes the joined file and says its parts
//     (ReadAhead.ASplitImageAmongFilesReadAheadIsJoinedAsWithOneThread).
// - A worker that runs short of memory or descriptors, or meets an
//   exception, hands its file back, and the walk reads it at its turn with
//   what it has of its own
//   (ReadAhead.AFileAWorkerCannotOpenForWantOfDescriptorsIsReadAtItsTurn).
// - Workers are as many as the limits on memory and open files leave room
//   for beside what one thread needs, and the run says so once when that
//   is fewer than asked for
//   (ReadAhead.UnderMemoryAndOpenFileLimitsGivesWhatOneThreadGives).
//
// The second walk of the rename modes, over the files parked in the first,
// runs without workers; no rule above needs that, as each parked file is
// moved only by its own turn. A solid archive is read by one worker from
// start to end, so it stays one decoding pass.
#include "scan/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "archive/libarchive_reader.h"
#include "run/progress.h"
#include "run/run_state.h"
#include "scan/file_record.h"
#include "scan/image_rules.h"
#include "scan/walk.h"

namespace {

// One file queued. The walk fills name, byWalk and stop, then
// publishes them by storing `queued`; the worker that holds the file's
// ticket fills the record, then publishes it by storing `done`. Each holds
// the file's number plus one (modulo 2^32), so that a slot used again
// is never taken for its earlier file.
struct Slot {
  std::string name;
  bool byWalk = false;  // the walk reads it at its turn
  bool stop = false;  // no file: the worker that takes it ends
  FileRecord record;
  bool link = false;            // a link: looked at again at its turn where turns move files
  platform::FileIdentity seen;  // what the link led to before the worker read it
  bool atTurn = false;          // handed back by the worker: the walk reads it at its turn
  std::atomic<uint32_t> queued{0};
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
// ring[n % slots]; the walk queues files in order (`queuedCount`) and
// takes them in order (`oldest`); each worker takes the next number from
// `tickets`, waits until that file is queued and reads it. So no lock
// is needed, and a worker or the walk sleeps only when it has waited for
// a while.
struct ReadAheadState {
  std::vector<std::thread> workers;
  std::unique_ptr<Slot[]> ring;
  size_t slots = 0;
  uint64_t oldest = 0, queuedCount = 0;  // the walk's own
  std::atomic<uint64_t> tickets{0};
  SleepingPlace walkSleeps;    // the walk, waiting for a file to be done
  SleepingPlace workersSleep;  // workers, waiting for a file to be queued
  bool memoryLimited = false;  // set before the workers start
};
// Never destroyed: a process that ends while workers wait (exit() called
// anywhere) must not destroy what they wait on, nor threads still joinable.
ReadAheadState& Pipeline = *new ReadAheadState;

// Files in flight per worker: enough that a worker never waits for the
// walk, few enough that the memory in flight stays small.
constexpr int SlotsPerWorker = 16;

// Under limits on memory and open files, what one worker takes (its
// buffers, its stack, a decoder's state, a file or two open) and what is
// kept for the walk beyond what it holds when the walk starts (what one
// thread needs: a decoder, the lists and logs, the record's lock and
// journal, a folder being listed).
constexpr uint64_t WorkerMemory = uint64_t{InitialImageCapacity} * 2 + ImageBufferSlack + platform::ThreadStackSize +
                                  (uint64_t{4} << 20);
constexpr uint64_t WalkMemory = uint64_t{16} << 20;
// And for the walk's decoding through libarchive, which workers leave to
// the walk under a memory limit: a 7z dictionary of the strongest common
// settings (7-Zip's -mx9).
constexpr uint64_t LibarchiveMemory = uint64_t{64} << 20;
constexpr uint64_t WorkerFiles = 2;
constexpr uint64_t WalkFiles = 16;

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
// file it queues, and waking one would cost the walk, which every file
// passes through, a system call per file. The walk sleeps at once: it
// waits only when the workers are the slower side, and a wake-up per file
// is then small beside the file's own work.
//
// With a time limit (the walk redrawing the progress line) it gives up
// after that long and returns false.
bool WaitFor(const std::atomic<uint32_t>& mark, uint32_t want, SleepingPlace& place, bool nap,
             std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
  for (int spin = 0; spin < 64; ++spin) {
    if (HasMark(mark, want)) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  if (nap) {
    auto napTime = std::chrono::microseconds(20);
    for (auto napped = std::chrono::microseconds(0); napped < std::chrono::milliseconds(2); napped += napTime) {
      std::this_thread::sleep_for(napTime);
      if (HasMark(mark, want)) return true;
      if (napTime < std::chrono::microseconds(160)) napTime *= 2;
    }
  }
  auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> hold(place.lock);
  place.sleepers.fetch_add(1, std::memory_order_seq_cst);
  bool marked = true;
  while (!HasMark(mark, want)) {
    if (limit.count() == 0) {
      place.wake.wait(hold);
    } else if (place.wake.wait_until(hold, until) == std::cv_status::timeout) {
      marked = HasMark(mark, want);
      break;
    }
  }
  place.sleepers.fetch_sub(1, std::memory_order_seq_cst);
  return marked;
}

// A link in a run whose turns move or rename files: an earlier turn may
// move away the file it leads to.
bool CheckedAtTurn(const Slot& slot) {
  return slot.link && (RunOptions.fixedFolderMove || (RunOptions.renameMode && !RunOptions.listMode));
}

// Reads the slot's file into its record. False when the reading ran short
// of memory or descriptors, or an exception came out of it: then the
// record is not what the file holds, and the walk reads the file itself.
bool ReadIntoRecord(Slot& slot) {
  platform::TakeShortage();
  bool recording = false;
  try {
    if (CheckedAtTurn(slot)) platform::IdentifyPath(slot.name, slot.seen);
    BeginRecording(slot.record);
    recording = true;
    DispatchFile(slot.name.c_str());
  } catch (...) {
    platform::NoteShortage();
  }
  if (recording) EndRecording();
  return !platform::TakeShortage();
}

// A worker's buffers, made by the walk before the worker starts, so that a
// worker the memory has no room for is never started.
struct WorkerBuffers {
  AlignedBytes image, swap;
};

// Each worker reads into buffers of its own. A worker that cannot even
// take them (its thread's own objects are made at their first use) hands
// every file back.
void Worker(WorkerBuffers* buffers) {
  bool reading = false;
  if (Pipeline.memoryLimited) RefuseLibarchiveOnThisThread();
  try {
    ImageBuffer.data = std::move(buffers->image);
    ImageBuffer.capacity = InitialImageCapacity;
    SwapBuffer.data = std::move(buffers->swap);
    SwapBuffer.size = InitialImageCapacity;
    reading = true;
  } catch (...) {
  }
  delete buffers;
  for (;;) {
    uint64_t n = Pipeline.tickets.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = Pipeline.ring[n % Pipeline.slots];
    WaitFor(slot.queued, Mark(n), Pipeline.workersSleep, true);
    if (slot.stop) break;
    // Otherwise the slot is this worker's until it says done: the walk
    // neither reuses it nor reads its record before. A file the walk reads
    // itself is said done at once, so that the walk hands the slot on
    // again only after this worker is past it.
    if (!slot.byWalk) slot.atTurn = !reading || !ReadIntoRecord(slot);
    SetMark(slot.done, Mark(n), Pipeline.walkSleeps);
  }
  ReleaseThreadObjects();
}

// Fills the next slot (free: the file that had it was taken) and hands it on.
void Publish(const std::string& name, bool byWalk, bool stop, bool link) {
  uint64_t n = Pipeline.queuedCount++;
  Slot& slot = Pipeline.ring[n % Pipeline.slots];
  slot.name = name;
  slot.byWalk = byWalk;
  slot.stop = stop;
  slot.link = link;
  slot.record.imagesRead.store(0, std::memory_order_relaxed);
  SetMark(slot.queued, Mark(n), Pipeline.workersSleep);
}

// Waits for the worker of slot n. While the progress line is shown, the
// walk wakes at every redraw to show the entries read so far.
void WaitForRecord(Slot& slot, uint64_t n) {
  if (!ProgressShown()) {
    WaitFor(slot.done, Mark(n), Pipeline.walkSleeps, false);
    return;
  }
  while (!WaitFor(slot.done, Mark(n), Pipeline.walkSleeps, false, std::chrono::milliseconds(ProgressRedrawMs)))
    ProgressImagesRead(slot.record.imagesRead.load(std::memory_order_relaxed));
  ProgressImagesRead(slot.record.imagesRead.load(std::memory_order_relaxed));
}

// True when the name still leads to the file that the worker read (or, as
// then, to none).
bool StillWhatWasRead(const Slot& slot) {
  if (!CheckedAtTurn(slot)) return true;
  platform::FileIdentity now;
  platform::IdentifyPath(slot.name, now);
  return now.known == slot.seen.known && (!now.known || now == slot.seen);
}

void TakeOldest() {
  uint64_t n = Pipeline.oldest;
  Slot& slot = Pipeline.ring[n % Pipeline.slots];
  ProgressFileStarted(slot.name.c_str());
  if (slot.byWalk) {
    DispatchFile(slot.name.c_str());
    WaitFor(slot.done, Mark(n), Pipeline.walkSleeps, false);
  } else {
    WaitForRecord(slot, n);
    if (slot.atTurn || !StillWhatWasRead(slot)) {
      DispatchFile(slot.name.c_str());
    } else {
      ApplyFileRecord(slot.record, slot.name.c_str());
    }
  }
  ProgressFileDone();
  ++Pipeline.oldest;
}

// Workers that the room under the limits allows beside the walk, at most
// `wanted`; `limit` names the limit that allowed fewer.
int WorkersWithinLimits(int wanted, const char*& limit) {
  platform::RoomLeft room = platform::RoomUnderLimits();
  uint64_t walk = WalkMemory + (LibarchiveBuiltIn() ? LibarchiveMemory : 0);
  Pipeline.memoryLimited = room.memory != UINT64_MAX;
  uint64_t byMemory = !Pipeline.memoryLimited ? UINT64_MAX : room.memory > walk ? (room.memory - walk) / WorkerMemory : 0;
  uint64_t byFiles = room.files == UINT64_MAX ? UINT64_MAX
                     : room.files > WalkFiles   ? (room.files - WalkFiles) / WorkerFiles : 0;
  uint64_t allowed = std::min(byMemory, byFiles);
  if (allowed >= static_cast<uint64_t>(wanted)) return wanted;
  limit = byMemory <= byFiles ? "memory" : "open-file";
  return static_cast<int>(allowed);
}

// Said once, when the run reads with fewer threads than it was to.
void SayFewerThreads(int threads, int wanted, const char* why) {
  LogMessage("Reading with %d thread%s instead of %d: %s\n", threads, threads == 1 ? "" : "s", wanted, why);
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
  const char* limit = nullptr;
  int workers = WorkersWithinLimits(threads, limit);
  if (workers < 2) {
    SayFewerThreads(1, threads, (std::string("the ") + limit + " limit leaves room for no more").c_str());
    return;
  }
  Pipeline.oldest = Pipeline.queuedCount = 0;
  Pipeline.tickets.store(0, std::memory_order_relaxed);
  try {
    Pipeline.slots = static_cast<size_t>(workers) * SlotsPerWorker;
    Pipeline.ring = std::make_unique<Slot[]>(Pipeline.slots);
    Pipeline.workers.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) {
      auto buffers = std::make_unique<WorkerBuffers>();
      buffers->image = AllocateAligned(size_t{InitialImageCapacity} + ImageBufferSlack);
      buffers->swap = AllocateAligned(InitialImageCapacity);
      if (!buffers->image || !buffers->swap) break;
      Pipeline.workers.emplace_back(Worker, buffers.get());
      buffers.release();  // the worker's now
    }
  } catch (...) {
    // No room for more (memory, or threads): the workers made so far read.
  }
  int started = static_cast<int>(Pipeline.workers.size());
  if (started < 2) {
    StopReadAhead();  // DORV_THREADS=2 is the fewest workers there are
    Pipeline.ring.reset();
    started = 1;
  }
  if (started < workers) {
    SayFewerThreads(started, threads, "the system would start no more");
  } else if (workers < threads) {
    SayFewerThreads(workers, threads, (std::string("the ") + limit + " limit leaves room for no more").c_str());
  }
}

void StopReadAhead() {
  if (!ReadingAhead()) return;
  TakeAll();
  // Every worker holds at most one number not yet queued, so one stop
  // slot per worker ends them all; with every file taken, all slots are free.
  for (size_t i = 0; i < Pipeline.workers.size(); ++i) Publish(std::string(), false, true, false);
  for (std::thread& worker : Pipeline.workers) worker.join();
  Pipeline.workers.clear();
  Pipeline.ring.reset();
  Pipeline.oldest = Pipeline.queuedCount = 0;
}

bool ReadingAhead() { return !Pipeline.workers.empty(); }

Turn TurnOf(const char* name) {
  if (IsContainerName(name)) return RunOptions.fixedFolderMove ? Turn::ByWalk : Turn::ByWorker;
  if (IdentifiesEveryImage() && IsSplitPartName(name)) return Turn::ByWalkAlone;
  return Turn::ByWorker;
}

void QueueFile(const std::string& name, Turn turn, bool link) {
  if (Pipeline.queuedCount - Pipeline.oldest == Pipeline.slots) TakeOldest();
  Publish(name, turn != Turn::ByWorker, false, link);
}

void TakeAll() {
  while (Pipeline.oldest < Pipeline.queuedCount) TakeOldest();
}
