// Process-wide state of one run: folders, the image buffers and the flags
// the scan shares with the rename engine.
#pragma once

#include <atomic>
#include <cstddef>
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
// A run's copy in the making (into another file system, or a repaired
// image) is TempNameMarker, this stem and ".<process>.tmp" in its folder.
inline constexpr const char* CopyStem = "copy";

// Exit status of a run: it did what was asked (plain help included), part
// of the work failed, or the command line was not understood.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFailedInPart = 1;
inline constexpr int ExitUsage = 2;

// Any part of the run whose work failed in part marks it here: a file that
// could not be moved, a list or the record that could not be written, an
// input named for the run that could not be read. The run then ends with
// ExitFailedInPart; the console shows only the messages it always showed.
void MarkFailedInPart();
bool RunFailedInPart();
// Set on a thread that reads a file ahead of its turn: a failure is held
// with the file's record and counted at its turn, so that a file handed
// back to be read at its turn counts only what that reading finds.
using FailureSink = void (*)();
extern thread_local FailureSink HeldFailureSink;

// Folder the run started in, as the system reports it (no trailing
// separator except for the root), and the executable's folder (always with
// a trailing separator).
extern std::string StartFolder;
extern std::string ProgramFolder;
// Where the found-set file is kept and where the sorting configuration is
// looked for: ProgramFolder, or, when that cannot be written, the user's
// data and configuration folders (with a trailing separator). Empty means
// ProgramFolder.
extern std::string DataFolder;
extern std::string ConfigFolder;
const std::string& FoundSetFolder();
const std::string& ConfigFileFolder();

// Storage of the image and work buffers starts on a page boundary: the
// kernel copies a file into such a buffer several times faster than into
// one that starts off a cache line.
inline constexpr size_t BufferAlignment = 4096;
struct AlignedFree {
  void operator()(unsigned char* p) const;
};
using AlignedBytes = std::unique_ptr<unsigned char[], AlignedFree>;
// size bytes, page-aligned; empty when the memory is not there.
AlignedBytes AllocateAligned(size_t size);

// Objects of which each thread has its own (the buffers, an archive being
// read) are made on a thread's first use and freed by
// ReleaseThreadObjects, which a worker thread calls before it ends; the
// runtime never destroys them itself, since with mingw-w64 the destructor
// of a thread_local object can run after its storage is gone. Declared as
//   thread_local T& Name = NewThreadObject<T>();
void RegisterThreadObject(void* object, void (*release)(void*));
void ReleaseThreadObjects();
template <class T>
T& NewThreadObject() {
  T* object = new T();
  RegisterThreadObject(object, [](void* o) { delete static_cast<T*>(o); });
  return *object;
}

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
  AlignedBytes data;
  uint32_t capacity = 0;
};
// One per thread: a worker reading ahead reads into its own.
extern thread_local ImageBufferState& ImageBuffer;

// Makes ImageBuffer able to hold n bytes (n >= capacity reallocates, and
// with ExactBuffers any other n; contents are not kept). Reports and leaves
// the buffer absent when out of memory. Returns true when the buffer is
// present afterwards.
bool GrowImageBuffer(uint32_t n);
void ReleaseImageBuffer();

// Work buffer, allocated with InitialImageCapacity bytes for a scan: a ZIP
// entry or gzip file read whole for the one-call inflate. (The bit-reversed
// CRC needs no copy of the image.)
struct SwapBufferState {
  AlignedBytes data;
  uint32_t size = 0;
};
extern thread_local SwapBufferState& SwapBuffer;
bool AllocateSwapBuffer(uint32_t size);
void ReleaseSwapBuffer();

// Run-state flags shared by the scan and the rename engine.
extern int secondPassNeeded;  // a file was parked under a "{Dorv}" name
extern int secondPass;        // the second walk is running
// (These describe the image in the thread's own ImageBuffer.)
extern thread_local int imageFromArchive;  // the image in ImageBuffer came out of an archive
extern thread_local const char* ImageExtension;  // ".zip", ".rar", ".7z" or ".gz" while imageFromArchive
extern thread_local const char* ImageEntryName;  // the archive's entry it came out of ("" for none)
// Set by an archive reader that has already checked the CRC-32 of the whole
// image it hands on (the one-call inflate does), so that identification
// need not compute it again; cleared by DispatchFile and IdentifyImage.
extern thread_local int imageCrcKnown;
extern thread_local uint32_t ImageCrc;         // the CRC-32 of the first ImageCrcLength bytes of ImageBuffer
extern thread_local uint32_t ImageCrcLength;

// True while the information box is on the screen.
extern std::atomic<bool> InfoBoxOpen;

// Back to the state of a fresh process: no folders, no buffers, every flag
// clear.
void ResetRunState();
