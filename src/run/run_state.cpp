#include "run/run_state.h"

#include <new>

#include "run/messages.h"

std::string StartFolder;
std::string ProgramFolder;
ImageBufferState ImageBuffer;
SwapBufferState SwapBuffer;
std::string DataFolder;
std::string ConfigFolder;

namespace {
bool failedInPart = false;
}  // namespace

void MarkFailedInPart() { failedInPart = true; }
bool RunFailedInPart() { return failedInPart; }

const std::string& FoundSetFolder() { return DataFolder.empty() ? ProgramFolder : DataFolder; }
const std::string& ConfigFileFolder() { return ConfigFolder.empty() ? ProgramFolder : ConfigFolder; }

int secondPassNeeded = 0;
int secondPass = 0;
int imageFromArchive = 0;
const char* ImageExtension = "";
int imageCrcKnown = 0;
uint32_t ImageCrc = 0;
uint32_t ImageCrcLength = 0;
std::atomic<bool> InfoBoxOpen{false};

void AlignedFree::operator()(unsigned char* p) const {
  ::operator delete[](p, std::align_val_t{BufferAlignment});
}

AlignedBytes AllocateAligned(size_t size) {
  void* p = ::operator new[](size, std::align_val_t{BufferAlignment}, std::nothrow);
  return AlignedBytes(static_cast<unsigned char*>(p));
}

bool GrowImageBuffer(uint32_t n) {
  if (ExactBuffers ? n == ImageBuffer.capacity && ImageBuffer.data : n < ImageBuffer.capacity) return true;
  ImageBuffer.data.reset();
  ImageBuffer.capacity = 0;
  ImageBuffer.data = AllocateAligned(size_t{n} + ImageBufferSlack);
  if (!ImageBuffer.data) {
    LogMessage("Oops. No memory! Trying to shutdown\n");
    return false;
  }
  ImageBuffer.capacity = n;
  return true;
}

void ReleaseImageBuffer() {
  ImageBuffer.data.reset();
  ImageBuffer.capacity = 0;
}

bool AllocateSwapBuffer(uint32_t size) {
  SwapBuffer.data = AllocateAligned(size);
  SwapBuffer.size = SwapBuffer.data ? size : 0;
  return SwapBuffer.data != nullptr;
}

void ReleaseSwapBuffer() {
  SwapBuffer.data.reset();
  SwapBuffer.size = 0;
}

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
  imageCrcKnown = 0;
  ImageCrc = 0;
  ImageCrcLength = 0;
  InfoBoxOpen = false;
}
