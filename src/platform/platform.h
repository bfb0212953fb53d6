// The only place that talks to the operating system. Everything else asks
// these functions in the tool's own terms. POSIX implementation in
// platform_posix.cpp; a Win32 one can stand beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  bool hidden = false;   // POSIX: the name begins with "." (not "." or "..")
  uint64_t size = 0;     // full size; 0 for folders and entries that vanished
};

// Reads the whole folder first, then returns its entries in name order
// (ASCII case-insensitive, ties by bytes). "." and ".." are left out.
// Returns false when the folder cannot be listed (entries is then empty).
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// Result codes of MoveFile and MakeFolder, in Windows' terms.
enum class FsError { None, AlreadyExists, AccessDenied, Other };

// Moves a file or folder; never replaces an existing target. Moving a file
// onto itself succeeds.
FsError MoveFile(const std::string& from, const std::string& to);

// Creates one folder level.
FsError MakeFolder(const std::string& path);

bool GetCurrentFolder(std::string& folder);
bool SetCurrentFolder(const std::string& folder);

// Full path of the running executable; false when it cannot be read.
bool ExecutablePath(std::string& path);

// The user's home folder from the password database, no trailing separator.
// Empty when it cannot be found. Tests may replace it.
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

// Replaces `target` by `temp` atomically (for files written in full first).
bool ReplaceFile(const std::string& temp, const std::string& target);

}  // namespace platform
