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

// Whether the file system takes names that differ only in letter case for one.
#ifdef _WIN32
inline constexpr bool NamesIgnoreCase = true;
#else
inline constexpr bool NamesIgnoreCase = false;
#endif

// Special: a pipe, socket or device, which opening could block on or worse.
enum class EntryKind { File, Folder, FolderLink, Special };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::File;
  bool hidden = false;   // POSIX: the name begins with "." (not "." or ".."); Windows: the attribute
  bool link = false;     // a symbolic link (Windows: a reparse point) to the file
  uint64_t size = 0;     // full size; 0 for folders and entries that vanished
};

// Reads the whole folder first, then returns its entries in name order
// (ASCII case-insensitive, ties by bytes). "." and ".." are left out.
// Returns false when the folder cannot be listed, or its listing broke off
// (entries is then empty; LastError() tells why).
// With `sizes` false a regular file's size may be left 0: the walk takes
// it from the open file, and on POSIX that saves a look at each file by
// name (the kind comes with the listing where the file system gives it).
// Windows: a character of a name that the system cannot give as text is
// '?', which no path takes, so such an entry can be named but not opened.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, bool sizes = true);

// Result codes of the file system's steps, in Windows' terms. OtherDevice:
// the target is on another file system (or drive), which a rename cannot
// reach. Unsupported: the file system cannot do this kind of step at all
// (a rename that refuses to replace, a hard link).
enum class FsError { None, AlreadyExists, AccessDenied, OtherDevice, Unsupported, Other };

// What a step gave: None, or its failure in Windows' terms with the
// system's own code (errno; GetLastError() on Windows), for ErrorText.
struct FsResult {
  FsError error = FsError::None;
  int code = 0;
  bool ok() const { return error == FsError::None; }
};

// The steps a move is made of. The policy (never replace, the ways tried,
// the reservations, the identity checks, the copy to another file system)
// is the safe move's (src/rename/safe_move.h); these only do what they say.
//
// Renames `from` to `to` unless `to` exists. POSIX: renameat2 with
// RENAME_NOREPLACE (Unsupported where the file system lacks it). Windows:
// MoveFileExW without MOVEFILE_COPY_ALLOWED, which never replaces and never
// copies: another drive is OtherDevice.
FsResult RenameNoReplace(const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing what is there.
FsResult RenameReplacing(const std::string& from, const std::string& to);
// Makes `to` a second name of the file `from`; never replaces. Unsupported
// where the file system or the kind of entry takes no hard links.
FsResult LinkFile(const std::string& from, const std::string& to);
// Removes a name: a file, or a link itself; an empty folder.
FsResult RemoveFile(const std::string& path);
FsResult RemoveFolder(const std::string& path);
// True when both paths name one entry of one folder, however they spell it
// ("./a" and "a"; on Windows also the letter case of the whole path). Two
// hard links to one file are two names.
bool SameEntryName(const std::string& a, const std::string& b);
// Whether a move here may have to reserve its target: POSIX file systems
// without a no-replace rename and without hard links. A Windows rename
// never replaces on any file system, so no reservation is made there.
#ifdef _WIN32
inline constexpr bool MovesMayReserve = false;
#else
inline constexpr bool MovesMayReserve = true;
#endif

// Creates one folder level.
FsError MakeFolder(const std::string& path);
// Creates every missing level of a folder path (a trailing separator is
// fine). None when the folder exists afterwards.
FsError MakeFolders(const std::string& path);

// True when files can be created in the folder (this process's rights, and
// not a read-only file system).
bool FolderWritable(const std::string& folder);

// Windows: true when the path names a drive that does not exist (h:\ on a
// machine without drive H). POSIX: always false.
bool DriveMissing(const std::string& path);

// Writes what stdio holds of an open file and then the file's data to the
// disk. False when either failed.
bool SyncFile(FILE* file);

// Gives the copy `to` the permission bits and modification time of `from`,
// as a move would have kept them. Best effort.
void KeepFileAttributes(const std::string& from, const std::string& to);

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

// The process's arguments, argv[0] first, in UTF-8. POSIX: argv as given.
// Windows: the command line as the system keeps it, in UTF-16, each
// argument converted once; a character that is not text (an unpaired
// surrogate) becomes '?', which no path takes.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The user's home folder, no trailing separator: $HOME, or where that is not
// set the password database (a service user's entry may name a folder that
// does not exist; $HOME is what the user set). Windows: %USERPROFILE% (an
// ordinary user cannot write the root of drive C). Empty when it cannot be
// found. Tests may replace it.
std::string HomeFolder();
void SetHomeFolderForTesting(const std::string& folder);  // empty: back to the real one
// Every test hook back to the real system.
void ResetTestHooks();

// The folder of the fixed-folder move, with a trailing separator.
std::string FixedMoveFolder();
// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);

// Where the user's own data and configuration of programs go, no trailing
// separator: $XDG_DATA_HOME (default ~/.local/share) and $XDG_CONFIG_HOME
// (default ~/.config); on Windows %APPDATA% for both. Empty when unknown.
std::string UserDataFolder();
std::string UserConfigFolder();

// True when the stream is a terminal (a console on Windows).
bool IsTerminal(FILE* stream);
// Columns a terminal gives the printable character c (a Unicode value):
// 0, 1 or 2 (wide East Asian characters, emoji); -1 for one it does not
// print. POSIX: the C library's wcwidth in UTF-8; Windows: the console's
// wide ranges.
int CharacterColumns(uint32_t c);
// Milliseconds from a fixed point; never goes back.
uint64_t MonotonicMilliseconds();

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

// The error of the last system call that failed on this thread (errno;
// GetLastError on Windows). Every function of this layer that fails leaves
// its cause there, so that the caller can name it.
int LastError();
// The system's own words for an error ("No space left on device").
std::string ErrorText(int error);
// The cause this layer gives when a name leads to something other than a
// regular file (a pipe, a device), which it never opens as a file.
inline constexpr int NotRegularFileError = 0x20000001;
// True for the error of a write to a pipe whose reader has gone.
bool ClosedPipeError(int error);
// True for the error of a name that leads to nothing (no such file or folder).
bool NotFoundError(int error);

// A text file that rows are appended to, opened without following a link at
// its name (a link there is removed and a regular file made in its place,
// as OpenFileNoFollow does) and in append mode (O_APPEND; on Windows a
// handle that may only append). Nothing is buffered: each Append is one
// write at the end of the file, so that the rows of runs appending at once
// never mix and a kill never leaves half a row. On Windows each "\n" is
// written "\r\n", as the C library's text mode writes it.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // False when it cannot be opened (Error() tells why).
  bool Open(const std::string& path, bool& wasLink);
  bool IsOpen() const { return handle_ != -1; }
  // True when the file is empty or its last byte ends a line.
  bool EndsLine();
  // False when not every byte reached the file (Error() tells why).
  bool Append(const char* data, size_t size);
  // False when the close failed (Error() tells why).
  bool Close();
  int Error() const { return error_; }

 private:
  intptr_t handle_ = -1;
  int error_ = 0;
};

// Opens a file with a C-library mode ("r", "rb", "w", "wb", "a", "wbx"...).
// Never blocks, and refuses anything that is not a regular file (a folder,
// a pipe, a device): such a name gives nullptr, as a file that cannot be
// opened does. Every file the tool opens by name is opened here.
FILE* OpenFile(const std::string& path, const char* mode);

// Why a file could not be opened or read, just after OpenFile or a read
// failed: the system's reason ("Permission denied"; "Is a directory" for a
// folder, which OpenFile refuses itself). Empty when there is no file at
// path (nor the folder it would be in).
std::string OpenFailureReason(const std::string& path);

// The same for reading through zlib's gz layer (gzread, gzclose); nullptr
// when refused or not openable.
gzFile_s* OpenGzFile(const std::string& path);

// The file that replacing `path` has to replace: `path` itself, or, when it
// is a symbolic link, the file the link leads to (so a file kept elsewhere
// through a link stays the one that is updated). It need not exist yet.
// False when it is something other than a regular file (LastError() tells why).
bool ReplacementTarget(const std::string& path, std::string& target);

// Replaces `target` by `temp` (a finished file in the same folder, still
// open as `file`, which this closes) at once: its data reaches the disk
// first, and it takes the old file's permission bits (a link at `target`
// is replaced itself, its permission bits not taken). False when it could
// not; `temp` is then still there.
bool ReplaceFile(FILE* file, const std::string& temp, const std::string& target);

// Output files of the start folder are never written through a link.
// Opens `path` with a C-library mode without following a link at its name:
// for writing or appending, a link there (a symbolic link, on Windows a
// reparse point) is removed and a regular file is made in its place; for
// reading, a link gives nullptr. `wasLink` tells that a link was found.
FILE* OpenFileNoFollow(const std::string& path, const char* mode, bool& wasLink);
// True when `path` itself is a link (symbolic link, junction, other reparse point).
bool IsLink(const std::string& path);

// A token that no other live process gives, for names of temporary files:
// the process number.
std::string ProcessToken();
// True when a process of that number runs (or may: one that this process
// may not look at counts as running).
bool ProcessAlive(long process);
// Creates `path` exclusively (never through a link) for writing, binary or
// text. While it is open, RemoveUnownedFile leaves it alone. nullptr when
// the name exists or cannot be made; `failure`, when given, then says why.
FILE* CreateOwnedFile(const std::string& path, bool binary, FsResult* failure = nullptr);
// Takes an exclusive lock on an open file without waiting; false when
// another process holds one (or the file cannot be locked at all).
bool TryLockFile(FILE* file);
// Cuts an open file to `size` bytes; the next write goes there.
bool TruncateFile(FILE* file, int64_t size);
// Removes `path` when it is a regular file that no live process holds
// open through CreateOwnedFile; false when it was left. `owner` is the
// process number its name carries (0: none), left alone while alive, since
// it may own the file in the instant between making and holding it.
bool RemoveUnownedFile(const std::string& path, long owner = 0);
// The names in `folder` that begin with `prefix` and end with `suffix`
// (no order, nothing looked at but the names).
void ListNames(const std::string& folder, const std::string& prefix, const std::string& suffix,
               std::vector<std::string>& names);

// An advisory lock on a lock file (made when missing), held while the
// object lives.
class FileLock {
 public:
  enum class State { Held, Busy, Unavailable };
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries for up to waitMs milliseconds. Busy: another process held it all
  // that time; Unavailable: the lock file cannot be opened or locked at all.
  State Take(const std::string& path, int waitMs);
  void Release();

 private:
  intptr_t handle_ = -1;
  std::string path_;  // removed as the lock goes, so no waiter locks a stale file
};

// Which file a name or an open file is: device, node, size and
// modification time, so that a file swapped for another is told apart.
struct FileIdentity {
  uint64_t device = 0, node = 0, size = 0;
  int64_t modified = 0;  // nanoseconds (Windows: 100 ns units)
  bool known = false;
  bool operator==(const FileIdentity& o) const {
    return known && o.known && device == o.device && node == o.node && size == o.size && modified == o.modified;
  }
};
bool IdentifyOpenFile(FILE* file, FileIdentity& identity);

// A regular file open for reading, with what one look at the open handle
// tells: which file it is and its size. The walk and the ZIP reader read
// their inputs through it, so that a file costs an open, that one look,
// its reads and a close. Never blocks on opening and refuses anything that
// is not a regular file, as OpenFile does.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { Close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False when the file cannot be opened or is not a regular file.
  // `listedAsFile`: a listing of the folder has just shown a regular file
  // at the name, so no look by name is needed first to keep a device from
  // being opened at all (the look at the handle still refuses one that
  // took the name since).
  bool Open(const std::string& path, bool listedAsFile = false);
  bool IsOpen() const { return handle_ != -1; }
  void Close();
  // Taken once at the open: the file may change later, the identity does not.
  const FileIdentity& Identity() const { return identity_; }
  uint64_t Size() const { return identity_.size; }
  // Reads up to n bytes at `offset`; fewer only at the end of the file or
  // on an error. Whole files and large pieces go in one call.
  size_t ReadAt(uint64_t offset, void* into, size_t n);

 private:
  intptr_t handle_ = -1;
  FileIdentity identity_;
};

// Tells the system that the file `path` will be read whole soon, so that
// its reading from the disk overlaps the work on the files before it. A
// hint only: nothing is reported, and what the name leads to is never
// changed. True when the file's start was found in the system's cache
// already, and so nothing was asked (asking costs more than the look).
// Windows has no such hint for a file that is not being read; there it
// does nothing and gives false.
bool AnnounceFile(const std::string& path);
// The file a name leads to (a link to a file is that file).
bool IdentifyPath(const std::string& path, FileIdentity& identity);
// The entry a name is itself, a link not followed, and its kind.
enum class EntryType { File, Folder, Link, Other };
bool IdentifyEntry(const std::string& path, FileIdentity& identity, EntryType& type);
// True when `path` still names the file `read`. Before it looks, it runs the
// hook a test set, which may change the tree as a racer would.
bool StillSameFile(const std::string& path, const FileIdentity& read);
void SetBeforeSameFileCheckForTesting(void (*hook)(const std::string& path));  // nullptr: none

// Writes a message to standard output or standard error. On Windows a
// console is given it in UTF-16 (WriteConsoleW), so that names outside
// ASCII show as they are whatever the console's code page or the C
// library's locale; a pipe or a file gets the bytes as written.
void WriteText(FILE* stream, const char* data, size_t size);

// Gets the process ready for a run: a write to a closed pipe (standard
// output piped into a reader that has gone) fails instead of ending the
// process, so the run goes on; and every thread started later costs
// little: a small stack (ThreadStackSize), and where the address space is
// limited, few allocator arenas (POSIX).
void PrepareProcess();
// The stack of each thread started after PrepareProcess (beside the
// thread-local storage, which the C library keeps on it). A worker reading
// ahead goes about 18 KiB deep (measured over every kind of archive,
// damaged ones too); the rest is room for the libraries and the sanitizers.
inline constexpr size_t ThreadStackSize = 256 * 1024;

// What the process may still take under its limits: bytes of address
// space or data (the smaller room of the two limits), and descriptors that
// are neither open nor kept for HeldFolder's holds. UINT64_MAX where no
// limit is set (on Windows always).
struct RoomLeft {
  uint64_t memory = UINT64_MAX;
  uint64_t files = UINT64_MAX;
};
RoomLeft RoomUnderLimits();

// Whether this thread ran short of the system's resources since it last
// asked: an open that failed for want of descriptors or memory (noted by
// the functions here), or an allocation that failed (noted by whoever
// made it). Asking clears it. A worker reading ahead hands such a file back
// to be read at its turn.
void NoteShortage();
bool TakeShortage();

// Shows the information box and returns when it has been closed. On POSIX
// the caption and the text go to standard error and it returns at once.
void ShowInfoWindow(const char* caption, const char* text);
// True when the information box can be shown without holding anyone up.
// Windows: the process is alone on its console, which it was given when it
// was started by a double click; run from cmd, PowerShell or a batch file
// (a console shared with the caller) or with no console at all, a box
// would keep the caller waiting for an OK. POSIX: always (the box is text).
bool InfoWindowWanted();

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
