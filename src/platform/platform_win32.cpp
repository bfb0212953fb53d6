// Win32 implementation of the platform layer: the only file that includes
// windows.h.
#include "platform/platform.h"
#include "platform/name_order.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The tool's own names, not the ANSI/wide macros of windows.h.
#undef MoveFile
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <zlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace platform {

namespace {

FsError MapError(DWORD err) {
  switch (err) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return FsError::AlreadyExists;
    case ERROR_ACCESS_DENIED:
      return FsError::AccessDenied;
    default:
      return FsError::Other;
  }
}

std::string homeOverride;

uint64_t Size64(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

// The absolute form of a path, as the system resolves it; empty on failure.
std::string FullPath(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::string();
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

// Names in the process code page, which the manifest makes UTF-8. The
// listing alone takes the wide calls: the ANSI form of a found name has a
// buffer of MAX_PATH bytes, which a long name in UTF-8 (a Japanese one of
// more than 86 characters) does not fit, while a name of up to MAX_PATH
// UTF-16 units is taken whole by every ANSI call.
bool Widened(const std::string& text, std::wstring& wide) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(n);
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(n - 1);
  return true;
}

std::string Narrowed(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(n - 1);
  return text;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::string pattern = folder;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  std::wstring widePattern;
  if (!Widened(pattern, widePattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(widePattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    FolderEntry e;
    e.name = Narrowed(found.cFileName);
    if (e.name.empty()) continue;
    DWORD attributes = found.dwFileAttributes;
    e.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or a link to a folder is never entered.
      e.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::FolderLink : EntryKind::Folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
      e.kind = EntryKind::Special;
    } else {
      e.size = Size64(found.nFileSizeHigh, found.nFileSizeLow);
    }
    entries.push_back(std::move(e));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return NameBefore(a.name, b.name); });
  return true;
}

// MoveFileA never replaces an existing target. A target that differs from
// the source only in letter case names the same file: the move changes its
// spelling. Any other name that exists is taken, another hard link to the
// same file included (as on NTFS; Wine would report success and keep both).
FsError MoveFile(const std::string& from, const std::string& to) {
  std::string source = FullPath(from), target = FullPath(to);
  if (from == to || (!source.empty() && source == target)) {
    return GetFileAttributesA(from.c_str()) != INVALID_FILE_ATTRIBUTES ? FsError::None : FsError::Other;
  }
  if (lstrcmpiA(source.c_str(), target.c_str()) != 0 && GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES)
    return FsError::AlreadyExists;
  if (MoveFileA(from.c_str(), to.c_str())) return FsError::None;
  return MapError(GetLastError());
}

// MoveFileA is the one way on Windows: it never replaces on any file system.
void SetMoveWayForTesting(MoveWay) {}

FsError MakeFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return FsError::None;
  return MapError(GetLastError());
}

bool GetCurrentFolder(std::string& folder) {
  std::string buf(512, '\0');
  for (;;) {
    DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      folder = buf;
      return true;
    }
    buf.resize(n);
  }
}

bool SetCurrentFolder(const std::string& folder) { return SetCurrentDirectoryA(folder.c_str()) != 0; }

// The way back is the folder's own path; where that cannot be had (or
// no longer works), "..", checked to lead to the same folder.
HeldFolder::HeldFolder() { known_ = GetCurrentFolder(path_); }

HeldFolder::~HeldFolder() = default;

bool HeldFolder::Return() const {
  if (!known_) return false;
  if (SetCurrentFolder(path_)) return true;
  std::string now;
  return SetCurrentFolder("..") && GetCurrentFolder(now) && lstrcmpiA(now.c_str(), path_.c_str()) == 0;
}

bool ExecutablePath(std::string& path) {
  std::string buf(512, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      path = buf;
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// The fallback place for output files: the root of drive C.
std::string HomeFolder() { return homeOverride.empty() ? std::string("C:\\") : homeOverride; }

void SetHomeFolderForTesting(const std::string& folder) { homeOverride = folder; }

void ResetTestHooks() { homeOverride.clear(); }

// A test that has replaced the home folder gets its temp folder here too.
std::string FixedMoveFolder() { return homeOverride.empty() ? std::string("h:\\temp\\") : homeOverride + "\\temp\\"; }

bool EntrySize(const std::string& name, uint64_t& size, bool& isFolder) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return false;
  isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  size = isFolder ? 0 : Size64(data.nFileSizeHigh, data.nFileSizeLow);
  return true;
}

namespace {

DWORD WINAPI RunThread(LPVOID fn) {
  reinterpret_cast<void (*)()>(fn)();
  return 0;
}

}  // namespace

bool StartDetachedThread(void (*fn)(), unsigned& errorCode) {
  HANDLE thread = CreateThread(nullptr, 1000, RunThread, reinterpret_cast<LPVOID>(fn), 0, nullptr);
  if (!thread) {
    errorCode = static_cast<unsigned>(GetLastError());
    return false;
  }
  CloseHandle(thread);
  return true;
}

bool ReplaceFile(const std::string& temp, const std::string& target) {
  // The data must be on disk before the name points at it.
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool flushed = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return flushed &&
         MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void ShowInfoWindow(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
}

bool SeekFile(FILE* file, int64_t offset, int whence) { return _fseeki64(file, offset, whence) == 0; }

int64_t TellFile(FILE* file) { return _ftelli64(file); }

namespace {

// A regular file on a disk, not a folder, a device ("CON", "NUL", "COM1"
// are names in every folder) or a pipe.
bool OnDisk(FILE* file) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

FILE* OpenFile(const std::string& path, const char* mode) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return nullptr;
  FILE* file = nullptr;
  if (std::strchr(mode, 'x')) {
    // The C runtime's fopen knows no "x" mode.
    int flags = _O_CREAT | _O_EXCL | (std::strchr(mode, '+') ? _O_RDWR : _O_WRONLY);
    flags |= std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT;
    int fd = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::string streamMode = mode;
    streamMode.erase(std::remove(streamMode.begin(), streamMode.end(), 'x'), streamMode.end());
    file = _fdopen(fd, streamMode.c_str());
    if (!file) {
      _close(fd);
      return nullptr;
    }
  } else {
    file = fopen(path.c_str(), mode);
    if (!file) return nullptr;
  }
  if (!OnDisk(file)) {
    fclose(file);
    return nullptr;
  }
  return file;
}

gzFile_s* OpenGzFile(const std::string& path) {
  FILE* file = OpenFile(path, "rb");
  if (!file) return nullptr;
  int fd = _dup(_fileno(file));
  fclose(file);
  if (fd < 0) return nullptr;
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) _close(fd);
  return gz;
}

// Windows keeps no symbolic links the tool follows: the file is the name.
bool ReplacementTarget(const std::string& path, std::string& target) {
  target = path;
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ||
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails.
void PrepareProcess() {}

// The C library would pass a console the bytes through its own locale (or
// leave them to the console's code page); the console takes UTF-16 from
// any program alike.
void WriteText(FILE* stream, const char* data, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && size > 0 && size < 0x10000000 && GetConsoleMode(handle, &mode)) {
    int n = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    DWORD written = 0;
    if (n > 0 && MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), wide.data(), n) == n) {
      fflush(stream);  // what the C library holds goes first
      if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(n), &written, nullptr)) return;
    }
  }
  fwrite(data, 1, size, stream);
}

// The library's conversions follow the C library's locale, which on Windows
// holds no UTF-8 form: the reader takes a name from its wide form where the
// UTF-8 one cannot be made.
Utf8Conversions::Utf8Conversions() {}
Utf8Conversions::~Utf8Conversions() {}

}  // namespace platform
