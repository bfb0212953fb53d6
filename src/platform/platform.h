// The only place that talks to the operating system. Everything else asks
// these functions in the tool's own terms. POSIX implementation in
// platform_posix.cpp, Win32 implementation in platform_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct gzFile_s;  // zlib's gzFile

namespace platform {

// Native path separator: '/' on POSIX, '\\' on Windows.
#ifdef _WIN32
inline constexpr char Separator = '\\';
inline constexpr const char* SeparatorText = "\\";
#else
inline constexpr char Separator = '/';
inline constexpr const char* SeparatorText = "/";
#endif

// Special: a pipe, socket or device, which opening could block on or worse.
enum class EntryKind { File, Folder, FolderLink, Special };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::File;
  bool hidden = false;   // POSIX: the name begins with "." (not "." or ".."); Windows: the attribute
  uint64_t size = 0;     // full size; 0 for folders and entries that vanished
};

// Reads the whole folder first, then returns its entries in name order
// (ASCII case-insensitive, ties by bytes). "." and ".." are left out.
// Returns false when the folder cannot be listed (entries is then empty).
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// Result codes of MoveFile and MakeFolder, in Windows' terms.
enum class FsError { None, AlreadyExists, AccessDenied, Other };

// Moves a file or folder; never replaces an existing target. Moving a file
// onto itself succeeds. Where the file system has neither a no-replace
// rename nor hard links, the target name is first reserved (created
// exclusively) and the file renamed onto the reservation.
FsError MoveFile(const std::string& from, const std::string& to);

// The ways MoveFile can take, best first. Tests make it start further down
// the list, as on a file system that lacks what the earlier ways need.
enum class MoveWay { NoReplaceRename, HardLink, Reservation };
void SetMoveWayForTesting(MoveWay first);  // NoReplaceRename: back to normal

// Creates one folder level.
FsError MakeFolder(const std::string& path);

bool GetCurrentFolder(std::string& folder);
bool SetCurrentFolder(const std::string& folder);

// A hold on the current folder, made before entering a subfolder, so that
// the walk comes back without rebuilding a path (a deep tree has paths
// longer than the system takes). Holds take at most half of the open files
// the process may have; past that, and where no handle can be had, the way
// back is ".." from the subfolder, checked to lead to the same folder.
class HeldFolder {
 public:
  HeldFolder();  // holds the current folder
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // From a direct subfolder of the held folder, makes the held folder
  // current again. False when that cannot be done or the way leads elsewhere.
  bool Return() const;

 private:
  intptr_t handle_ = -1;         // an open handle of the folder, -1 when none
  uint64_t identity_[2] = {0, 0};  // which folder it is (device, node)
  bool known_ = false;           // identity_ is set
#ifdef _WIN32
  std::string path_;  // the folder's path, where there is no handle to change to
#endif
};

// Full path of the running executable; false when it cannot be read.
bool ExecutablePath(std::string& path);

// The user's home folder from the password database, no trailing separator
// (Windows: the root of drive C, C:\ itself). Empty when it cannot be found.
// Tests may replace it.
std::string HomeFolder();
void SetHomeFolderForTesting(const std::string& folder);  // empty: back to the real one
// Every test hook back to the real system.
void ResetTestHooks();

// The folder of the fixed-folder move, with a trailing separator.
std::string FixedMoveFolder();

// Size of a file or folder entry by name, as the listing would give it;
// false when it does not exist. Folders report size 0.
bool EntrySize(const std::string& name, uint64_t& size, bool& isFolder);

// Starts a detached thread running fn. On failure returns false and sets
// errorCode to the system's error code.
bool StartDetachedThread(void (*fn)(), unsigned& errorCode);

// True when path does not depend on the current folder: it starts at the
// root (POSIX), or at a drive or a share (Windows; "C:" or a leading
// separator).
bool IsAbsolutePath(const std::string& path);

// Opens a file with a C-library mode ("r", "rb", "w", "wb", "a", "wbx"...).
// Never blocks, and refuses anything that is not a regular file (a folder,
// a pipe, a device): such a name gives nullptr, as a file that cannot be
// opened does. Every file the tool opens by name is opened here.
FILE* OpenFile(const std::string& path, const char* mode);

// The same for reading through zlib's gz layer (gzread, gzclose); nullptr
// when refused or not openable.
gzFile_s* OpenGzFile(const std::string& path);

// The file that replacing `path` has to replace: `path` itself, or, when it
// is a symbolic link, the file the link leads to (so a file kept elsewhere
// through a link stays the one that is updated). It need not exist yet.
// False when it is something other than a regular file.
bool ReplacementTarget(const std::string& path, std::string& target);

// Replaces `target` by `temp` (a finished file in the same folder) at once:
// its data reaches the disk first, and it takes the old file's permission
// bits. False when it could not; `temp` is then still there.
bool ReplaceFile(const std::string& temp, const std::string& target);

// Writes a message to standard output or standard error. On Windows a
// console is given it in UTF-16 (WriteConsoleW), so that names outside
// ASCII show as they are whatever the console's code page or the C
// library's locale; a pipe or a file gets the bytes as written.
void WriteText(FILE* stream, const char* data, size_t size);

// Gets the process ready for a run: a write to a closed pipe (standard
// output piped into a reader that has gone) fails instead of ending the
// process, so the run goes on.
void PrepareProcess();

// Shows the information box and returns when it has been closed. On POSIX
// the caption and the text go to standard error and it returns at once.
void ShowInfoWindow(const char* caption, const char* text);

// 64-bit positions in an open file, so that files past 2 GiB neither wrap
// nor fail.
bool SeekFile(FILE* file, int64_t offset, int whence);
int64_t TellFile(FILE* file);

// While it lives, the C library's character conversions on this thread
// are UTF-8 whatever the locale of the run, so that a library converting
// archive names (libarchive) gives every name in UTF-8 instead of failing
// on each character outside ASCII. The run's own locale is untouched.
class Utf8Conversions {
 public:
  Utf8Conversions();
  ~Utf8Conversions();
  Utf8Conversions(const Utf8Conversions&) = delete;
  Utf8Conversions& operator=(const Utf8Conversions&) = delete;

 private:
  void* previous_ = nullptr;
};

}  // namespace platform
