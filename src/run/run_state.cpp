/*
 * Holds the state a run shares: its folders, the partial-failure flag, the second-pass flags, and
 * the image and swap buffers. The folders and pass flags are process-wide, while the buffers and
 * the facts about the current image exist once per thread. Objects registered for a thread stay
 * until ReleaseThreadObjects is called on that same thread.
 */
#include "run/run_state.h"

#include <cstdlib>
#include <new>

#include "platform/platform.h"
#include "run/messages.h"

std::string StartFolder;
std::string ProgramFolder;
thread_local ImageBufferState& ImageBuffer = NewThreadObject<ImageBufferState>();
thread_local SwapBufferState& SwapBuffer = NewThreadObject<SwapBufferState>();
std::string DataFolder;
std::string ConfigFolder;

namespace {
bool failedInPart = false;

// This thread's objects, in the order made.
struct ThreadObjectList {
  static constexpr int Room = 32;
  void* objects[Room];
  void (*release[Room])(void*);
  int count;  // (thread storage starts zeroed)
};
thread_local ThreadObjectList ThreadObjects;
}  // namespace

void RegisterThreadObject(void* object, void (*release)(void*)) {
  ThreadObjectList& list = ThreadObjects;
  if (list.count == ThreadObjectList::Room) std::abort();  // more kinds than room: a build fault
  list.objects[list.count] = object;
  list.release[list.count] = release;
  ++list.count;
}

// Releases the newest first. The count drops before each call, so no entry is released twice.
void ReleaseThreadObjects() {
  ThreadObjectList& list = ThreadObjects;
  while (list.count > 0) {
    --list.count;
    list.release[list.count](list.objects[list.count]);
  }
}

thread_local FailureSink HeldFailureSink = nullptr;

void MarkFailedInPart() {
  // With a sink set on this thread the failure goes there and the process-wide flag stays as it
  // was.
  if (HeldFailureSink) {
    HeldFailureSink();
    return;
  }
  failedInPart = true;
}
bool RunFailedInPart() { return failedInPart; }

const std::string& FoundSetFolder() { return DataFolder.empty() ? ProgramFolder : DataFolder; }
const std::string& ConfigFileFolder() { return ConfigFolder.empty() ? ProgramFolder : ConfigFolder; }

int secondPassNeeded = 0;
int secondPass = 0;
thread_local int imageFromArchive = 0;
thread_local const char* ImageExtension = "";
thread_local const char* ImageEntryName = "";
thread_local int imageCrcKnown = 0;
thread_local uint32_t ImageCrc = 0;
thread_local uint32_t ImageCrcLength = 0;
std::atomic<bool> InfoBoxOpen{false};

// Memory from an aligned new must be freed with the same alignment; a plain delete[] would be
// undefined behaviour.
void AlignedFree::operator()(unsigned char* p) const {
  ::operator delete[](p, std::align_val_t{BufferAlignment});
}

AlignedBytes AllocateAligned(size_t size) {
  void* p = ::operator new[](size, std::align_val_t{BufferAlignment}, std::nothrow);
  if (!p) platform::NoteShortage();
  return AlignedBytes(static_cast<unsigned char*>(p));
}

bool GrowImageBuffer(uint32_t n) {
  // Unless ExactBuffers is set, the capacity must exceed n: with 1000, a request for 999 keeps the
  // buffer and one for 1000 allocates anew.
  if (ExactBuffers ? n == ImageBuffer.capacity && ImageBuffer.data : n < ImageBuffer.capacity) return true;
  // The old buffer goes before the new one is requested, so both are never held together. Its
  // contents are lost, and pointers into it are no longer valid.
  ImageBuffer.data.reset();
  ImageBuffer.capacity = 0;
  ImageBuffer.data = AllocateAligned(size_t{n} + ImageBufferSlack);
  if (!ImageBuffer.data) {
    LogMessage("Oops. No memory! Trying to shutdown\n");
    MarkFailedInPart();  // what needed the buffer is not read
    return false;
  }
  // Set only after success, and without the slack.
  ImageBuffer.capacity = n;
  return true;
}

void ReleaseImageBuffer() {
  ImageBuffer.data.reset();
  ImageBuffer.capacity = 0;
}

bool AllocateSwapBuffer(uint32_t size) {
  SwapBuffer.data = AllocateAligned(size);
  // A failed allocation leaves size 0, in step with the null pointer.
  SwapBuffer.size = SwapBuffer.data ? size : 0;
  return SwapBuffer.data != nullptr;
}

void ReleaseSwapBuffer() {
  SwapBuffer.data.reset();
  SwapBuffer.size = 0;
}

// Thread-local values and buffers are reset for the calling thread only.
void ResetRunState() {
  StartFolder.clear();
  ProgramFolder.clear();
  DataFolder.clear();
  ConfigFolder.clear();
  failedInPart = false;
  ReleaseImageBuffer();
  ReleaseSwapBuffer();
  secondPassNeeded = 0;
  secondPass = 0;
  imageFromArchive = 0;
  ImageExtension = "";
  ImageEntryName = "";
  imageCrcKnown = 0;
  ImageCrc = 0;
  ImageCrcLength = 0;
  InfoBoxOpen = false;
}
