#include "run/run_state.h"

#include <new>

#include "run/messages.h"

std::string StartFolder;
std::string ProgramFolder;
ImageBufferState ImageBuffer;
SwapBufferState SwapBuffer;
int secondPassNeeded = 0;
int secondPass = 0;
int imageFromArchive = 0;
const char* ImageExtension = "";
std::atomic<bool> InfoBoxOpen{false};

bool GrowImageBuffer(uint32_t n) {
  if (ExactBuffers ? n == ImageBuffer.capacity && ImageBuffer.data : n < ImageBuffer.capacity) return true;
  ImageBuffer.data.reset();
  ImageBuffer.capacity = 0;
  ImageBuffer.data.reset(new (std::nothrow) unsigned char[size_t{n} + ImageBufferSlack]);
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
  SwapBuffer.data.reset(new (std::nothrow) unsigned char[size]);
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
  ReleaseImageBuffer();
  ReleaseSwapBuffer();
  secondPassNeeded = 0;
  secondPass = 0;
  imageFromArchive = 0;
  ImageExtension = "";
  InfoBoxOpen = false;
}
