// Process-wide state of one run: folders, the image buffers and the flags
// the scan shares with the rename engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "run/options.h"

inline constexpr const char* FamilyWord = "Dorv";
inline constexpr const char* SystemCode = "PCE";
inline constexpr const char* ProgramName = "DorvPCE";
inline constexpr const char* ProgramVersion = "1.09a";
inline constexpr const char* SystemDisplayName = "NEC PC Engine - TurboGrafx-16";
inline constexpr const char* DefaultSectionTag = "[PCE-TG16]";
inline constexpr const char* TempNameMarker = "{Dorv}";

// Folder the run started in, as the system reports it (no trailing
// separator except for the root), and the executable's folder (always with
// a trailing separator).
extern std::string StartFolder;
extern std::string ProgramFolder;

// The one growable buffer for the image being identified. The storage always
// has room for `capacity` plus ImageBufferSlack bytes.
#ifdef DORV_EXACT_BUFFERS
// Fuzzing build: no slack and no spare room, every image buffer holds
// exactly the bytes asked for, so that the address checker sees a read or
// write past the image.
inline constexpr bool ExactBuffers = true;
inline constexpr uint32_t ImageBufferSlack = 0;
#else
inline constexpr bool ExactBuffers = false;
inline constexpr uint32_t ImageBufferSlack = 0x10000;
#endif
inline constexpr uint32_t InitialImageCapacity = 0x310000;  // 3,211,264
struct ImageBufferState {
  std::unique_ptr<unsigned char[]> data;
  uint32_t capacity = 0;
};
extern ImageBufferState ImageBuffer;

// Makes ImageBuffer able to hold n bytes (n >= capacity reallocates, and
// with ExactBuffers any other n; contents are not kept). Reports and leaves the buffer absent when out of
// memory. Returns true when the buffer is present afterwards.
bool GrowImageBuffer(uint32_t n);
void ReleaseImageBuffer();

// Work buffer for the bit-reversed copy of an image. Allocated with
// InitialImageCapacity bytes for a scan; grows only for a joined split image.
struct SwapBufferState {
  std::unique_ptr<unsigned char[]> data;
  uint32_t size = 0;
};
extern SwapBufferState SwapBuffer;
bool AllocateSwapBuffer(uint32_t size);
void ReleaseSwapBuffer();

// Run-state flags shared by the scan and the rename engine.
extern int secondPassNeeded;  // a file was parked under a "{Dorv}" name
extern int secondPass;        // the second walk is running
extern int imageFromArchive;  // the image in ImageBuffer came out of an archive
extern const char* ImageExtension;  // ".zip", ".rar" or ".gz" while imageFromArchive

// True while the information box is on the screen.
extern std::atomic<bool> InfoBoxOpen;

// Back to the state of a fresh process: no folders, no buffers, every flag
// clear.
void ResetRunState();
