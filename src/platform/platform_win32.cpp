// Win32 implementation of the platform layer: the only file that includes
// windows.h. Every call is a wide one: the tool's UTF-8 names are turned
// into UTF-16 here and nowhere else (SystemPath), so that no name depends on
// the ANSI code page and paths past MAX_PATH work.
#include "platform/platform.h"
#include "platform/name_order.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
// The tool's own names, not the ANSI/wide macros of windows.h.
#undef MoveFile
#undef ReplaceFile

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <zlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>

namespace platform {

namespace {

FsError MapError(DWORD err) {
  switch (err) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return FsError::AlreadyExists;
    case ERROR_ACCESS_DENIED:
      return FsError::AccessDenied;
    case ERROR_NOT_SAME_DEVICE:
      return FsError::OtherDevice;
    default:
      return FsError::Other;
  }
}

std::string homeOverride;

thread_local bool shortage = false;

// Errors that say the system, not the file, is short of something: the C
// runtime's (errno) and the system's own (GetLastError).
void NoteIfShort(int err) {
  if (err == EMFILE || err == ENFILE || err == ENOMEM) shortage = true;
}
void NoteIfSystemShort(DWORD err) {
  if (err == ERROR_TOO_MANY_OPEN_FILES || err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY ||
      err == ERROR_NO_SYSTEM_RESOURCES)
    shortage = true;
}

uint64_t Size64(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

// Text crosses into the system as UTF-16 and comes back as UTF-8, both
// strictly: a byte sequence that is not UTF-8, or UTF-16 with an unpaired
// surrogate, is an error (ERROR_NO_UNICODE_TRANSLATION), never a U+FFFD that
// would name another file. Nothing rests on the process code page.
bool ToWide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > 0x7fffffff) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  int size = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n) == n;
}

bool ToUtf8(std::wstring_view wide, std::string& text) {
  text.clear();
  if (wide.empty()) return true;
  if (wide.size() > 0x7fffffff) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  text.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, text.data(), n, nullptr, nullptr) == n;
}

// A name the system gives, in UTF-8. A character it could not give (an
// unpaired surrogate; or U+FFFD, which Wine gives for the bytes of a Linux
// name that are not UTF-8, and Windows keeps only where another program
// already lost a name) becomes '?', which no path of this layer takes: such
// a name can be shown, but it never opens, nor leads to another file.
std::string NameOf(std::wstring_view wide) {
  std::string text;
  if (wide.find(L'\xFFFD') == std::wstring_view::npos && ToUtf8(wide, text)) return text;
  text.clear();
  std::string one;
  for (size_t i = 0; i < wide.size(); ++i) {
    bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                wide[i + 1] <= 0xDFFF;
    if (wide[i] != L'\xFFFD' && ToUtf8(wide.substr(i, pair ? 2 : 1), one)) {
      text += one;
    } else {
      text += '?';
    }
    if (pair) ++i;
  }
  return text;
}

// Text for the console or a window: shown, never used as a name, so a byte
// that is not UTF-8 becomes U+FFFD there.
std::wstring ShownText(const char* data, size_t size) {
  int n = size > 0 && size < 0x10000000 ? MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), nullptr, 0) : 0;
  std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0 && MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(size), wide.data(), n) != n) wide.clear();
  return wide;
}

bool IsSlashW(wchar_t c) { return c == L'\\' || c == L'/'; }

// "\\?\" and "\\.\" paths go to the system as they are.
bool IsVerbatim(std::wstring_view path) {
  return path.size() >= 4 && IsSlashW(path[0]) && IsSlashW(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
         IsSlashW(path[3]);
}

bool IsAbsoluteW(std::wstring_view path) {
  if (!path.empty() && IsSlashW(path[0])) return true;
  return path.size() >= 2 && path[1] == L':';
}

// The path without its "\\?\" (or "\\?\UNC\") prefix, as a user writes it.
std::wstring WithoutPrefix(std::wstring path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\" + path.substr(7);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// Paths shorter than this go to the system as they are, so that its own
// handling of them is kept (CreateDirectoryW takes the fewest characters:
// MAX_PATH less room for an 8.3 name).
constexpr size_t PlainPathLimit = MAX_PATH - 12;

// The current folder where it is too long for the system to hold (more
// than MAX_PATH - 2 characters, unless the process is made long-path aware,
// which the tool does not rely on); empty while the system's own is the
// current folder. Workers read it while the walk may set it.
SRWLOCK currentLock = SRWLOCK_INIT;
std::wstring longCurrent;

std::wstring LongCurrent() {
  AcquireSRWLockShared(&currentLock);
  std::wstring current = longCurrent;
  ReleaseSRWLockShared(&currentLock);
  return current;
}

void SetLongCurrent(std::wstring current) {
  AcquireSRWLockExclusive(&currentLock);
  longCurrent = std::move(current);
  ReleaseSRWLockExclusive(&currentLock);
}

// The absolute form of a path, as the system resolves it.
bool FullPathW(const std::wstring& path, std::wstring& full) {
  full.assign(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return false;
    if (n < full.size()) {
      full.resize(n);
      return true;
    }
    full.resize(n);
  }
}

// The form of a path that the wide calls take. A relative path is put under
// the layer's current folder where the system cannot hold that one, and a
// path too long for the system's own parsing is made absolute, its ".",
// ".." and "/" resolved here (the prefix turns that handling off), and
// given the "\\?\" prefix, so that paths of up to 32,767 characters work.
// A wildcard is refused: a name with a lost character (NameOf) must not
// match another. False, with the last error set, when it cannot be made.
bool SystemPath(const std::string& path, std::wstring& wide) {
  if (!ToWide(path, wide)) return false;
  if (IsVerbatim(wide)) return true;
  if (wide.find_first_of(std::wstring_view(L"?*\0", 3)) != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  size_t length = wide.size();
  if (!IsAbsoluteW(wide)) {
    std::wstring current = LongCurrent();
    if (!current.empty()) {
      wide = current + L'\\' + wide;
      length = wide.size();
    } else {
      length += GetCurrentDirectoryW(0, nullptr);  // its length and a terminating zero: room for the separator
    }
  }
  if (length < PlainPathLimit) return true;
  std::wstring full;
  if (!FullPathW(wide, full)) return false;
  if (IsVerbatim(full)) {
    wide = std::move(full);
  } else if (full.size() >= 2 && IsSlashW(full[0]) && IsSlashW(full[1])) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    wide = L"\\\\?\\" + full;
  }
  return true;
}

// Both paths of a move; false when either cannot be made.
bool SystemPaths(const std::string& a, const std::string& b, std::wstring& wideA, std::wstring& wideB) {
  return SystemPath(a, wideA) && SystemPath(b, wideB);
}

// What a path names, in one form whatever its spelling: absolute, without
// the prefix; empty when it cannot be made.
std::wstring Resolved(const std::wstring& systemPath) {
  std::wstring full;
  return FullPathW(systemPath, full) ? WithoutPrefix(std::move(full)) : std::wstring();
}

// errno for a path this layer could not make.
int PathErrno() { return GetLastError() == ERROR_INVALID_NAME ? EINVAL : EILSEQ; }

DWORD Attributes(const std::string& path) {
  std::wstring wide;
  return SystemPath(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// The pattern that lists every entry of a folder.
bool EveryEntry(const std::string& folder, std::wstring& pattern) {
  if (!SystemPath(folder, pattern)) return false;
  if (pattern.empty() || !IsSlashW(pattern.back())) pattern += L'\\';
  pattern += L'*';
  return true;
}

}  // namespace

// The listing gives every size with the name, so `sizes` changes nothing here.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, bool) {
  entries.clear();
  std::wstring pattern;
  if (!EveryEntry(folder, pattern)) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    FolderEntry e;
    e.name = NameOf(found.cFileName);
    DWORD attributes = found.dwFileAttributes;
    e.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or a link to a folder is never entered.
      e.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::FolderLink : EntryKind::Folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
      e.kind = EntryKind::Special;
    } else {
      e.size = Size64(found.nFileSizeHigh, found.nFileSizeLow);
      e.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    entries.push_back(std::move(e));
  } while (FindNextFileW(search, &found));
  DWORD ended = GetLastError();
  FindClose(search);
  if (ended != ERROR_NO_MORE_FILES) {
    entries.clear();
    SetLastError(ended);
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return NameBefore(a.name, b.name); });
  return true;
}

namespace {

FsResult Failure(DWORD err) { return {MapError(err), static_cast<int>(err)}; }
FsResult LastFailure() { return Failure(GetLastError()); }

}  // namespace

// Any other name that exists is taken, another hard link to the same file
// included (as on NTFS; Wine would report success and keep both). A target
// that differs from the source only in letter case names the same file:
// the move changes its spelling.
FsResult RenameNoReplace(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!SystemPaths(from, to, wideFrom, wideTo)) return LastFailure();
  std::wstring source = Resolved(wideFrom), target = Resolved(wideTo);
  if (CompareStringOrdinal(source.c_str(), -1, target.c_str(), -1, TRUE) != CSTR_EQUAL &&
      GetFileAttributesW(wideTo.c_str()) != INVALID_FILE_ATTRIBUTES)
    return Failure(ERROR_ALREADY_EXISTS);
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), 0)) return {};
  return LastFailure();
}

FsResult RenameReplacing(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!SystemPaths(from, to, wideFrom, wideTo)) return LastFailure();
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return LastFailure();
}

FsResult LinkFile(const std::string& from, const std::string& to) {
  std::wstring wideFrom, wideTo;
  if (!SystemPaths(from, to, wideFrom, wideTo)) return LastFailure();
  if (CreateHardLinkW(wideTo.c_str(), wideFrom.c_str(), nullptr)) return {};
  DWORD err = GetLastError();
  if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) return {FsError::Unsupported, static_cast<int>(err)};
  return Failure(err);
}

FsResult RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return LastFailure();
  if (DeleteFileW(wide.c_str())) return {};
  return LastFailure();
}

FsResult RemoveFolder(const std::string& path) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return LastFailure();
  if (RemoveDirectoryW(wide.c_str())) return {};
  return LastFailure();
}

bool SameEntryName(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::wstring wideA, wideB;
  if (!SystemPaths(a, b, wideA, wideB)) return false;
  std::wstring x = Resolved(wideA), y = Resolved(wideB);
  return !x.empty() && x == y;
}

FsError MakeFolder(const std::string& path) {
  std::wstring wide;
  if (SystemPath(path, wide) && CreateDirectoryW(wide.c_str(), nullptr)) return FsError::None;
  return MapError(GetLastError());
}

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool IsFolder(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

FsError MakeFolders(const std::string& path) {
  // Levels before `start` are the drive (h:\) or the server and share.
  size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    start = 3;
  } else if (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1])) {
    size_t server = path.find_first_of("\\/", 2);
    size_t share = server == std::string::npos ? server : path.find_first_of("\\/", server + 1);
    start = share == std::string::npos ? path.size() : share + 1;
  }
  for (size_t at = start; at <= path.size(); ++at) {
    if (at < path.size() && !IsSlash(path[at])) continue;
    if (at == 0 || IsSlash(path[at - 1])) continue;
    std::string level = path.substr(0, at);
    std::wstring wide;
    if (!SystemPath(level, wide)) return MapError(GetLastError());
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
      DWORD err = GetLastError();
      if (!IsFolder(level)) return err == ERROR_ALREADY_EXISTS ? FsError::AlreadyExists : MapError(err);
    }
  }
  return IsFolder(path) ? FsError::None : FsError::Other;
}

// Rights on Windows are not read off a folder simply: a file created and
// removed again tells for certain.
bool FolderWritable(const std::string& folder) {
  std::string probe = folder;
  if (!probe.empty() && !IsSlash(probe.back())) probe += '\\';
  probe += "DorvWriteTest" + std::to_string(GetCurrentProcessId()) + ".tmp";
  std::wstring wide;
  if (!SystemPath(probe, wide)) return false;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool DriveMissing(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  wchar_t root[4] = {static_cast<wchar_t>(static_cast<unsigned char>(path[0])), L':', L'\\', 0};
  return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

bool SyncFile(FILE* file) {
  bool ok = fflush(file) == 0;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) && ok;
}

void KeepFileAttributes(const std::string& from, const std::string& to) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring wideFrom, wideTo;
  if (!SystemPaths(from, to, wideFrom, wideTo) ||
      !GetFileAttributesExW(wideFrom.c_str(), GetFileExInfoStandard, &data))
    return;
  HANDLE h = CreateFileW(wideTo.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFileTime(h, &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime);
  CloseHandle(h);
}

bool GetCurrentFolder(std::string& folder) {
  std::wstring current = LongCurrent();
  if (current.empty()) {
    current.assign(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
      if (n == 0) return false;
      if (n < current.size()) {
        current.resize(n);
        break;
      }
      current.resize(n);
    }
  }
  return ToUtf8(current, folder);
}

// A folder past what the system's current folder holds becomes the layer's
// own, which every relative path of this layer is then put under; the
// system's stays where it was. Coming back to a shorter folder hands the
// role back to the system.
bool SetCurrentFolder(const std::string& folder) {
  std::wstring wide, full;
  if (!SystemPath(folder, wide) || !FullPathW(wide, full)) return false;
  full = WithoutPrefix(std::move(full));
  while (full.size() > 3 && IsSlashW(full.back())) full.pop_back();
  if (full.size() + 2 <= MAX_PATH) {
    if (!SetCurrentDirectoryW(full.c_str())) return false;
    SetLongCurrent(std::wstring());
    return true;
  }
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  SetLongCurrent(std::move(full));
  return true;
}

// The way back is the folder's own path; where that cannot be had (or
// no longer works), "..", checked to lead to the same folder.
HeldFolder::HeldFolder() { known_ = GetCurrentFolder(path_); }

HeldFolder::~HeldFolder() = default;

bool HeldFolder::Return() const {
  if (!known_) return false;
  if (SetCurrentFolder(path_)) return true;
  std::string now;
  std::wstring wideNow, wideHeld;
  return SetCurrentFolder("..") && GetCurrentFolder(now) && ToWide(now, wideNow) && ToWide(path_, wideHeld) &&
         CompareStringOrdinal(wideNow.c_str(), -1, wideHeld.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Without the "\\?\" prefix that a start by such a path gives, so that the
// files beside the executable are named as the user knows them.
bool ExecutablePath(std::string& path) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      return ToUtf8(WithoutPrefix(std::move(buf)), path);
    }
    buf.resize(buf.size() * 2);
  }
}

// CommandLineToArgvW splits as the C runtime does for main().
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < n; ++i) arguments.push_back(NameOf(wide[i]));
  LocalFree(wide);
  return arguments;
}

namespace {

// An environment variable's value; empty when it is not set or not text.
std::string Environment(const char* name) {
  std::wstring wideName, value(MAX_PATH, L'\0');
  if (!ToWide(name, wideName)) return std::string();
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::string();
    if (n < value.size()) {
      value.resize(n);
      std::string text;
      return ToUtf8(value, text) ? text : std::string();
    }
    value.resize(n);
  }
}

std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 3 && IsSlash(folder.back())) folder.pop_back();
  return folder;
}

}  // namespace

// The fallback place for output files: the user's profile folder.
std::string HomeFolder() {
  if (!homeOverride.empty()) return homeOverride;
  return WithoutTrailingSlash(Environment("USERPROFILE"));
}

std::string UserDataFolder() { return WithoutTrailingSlash(Environment("APPDATA")); }
std::string UserConfigFolder() { return UserDataFolder(); }

bool IsTerminal(FILE* stream) {
  DWORD mode = 0;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

namespace {

struct CharacterRange {
  uint32_t first, last;
};

// Characters a console draws two columns wide: the East Asian wide and
// full-width blocks and the emoji shown as pictures.
constexpr CharacterRange WideCharacters[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Characters drawn over the one before them, or not at all: combining
// marks, joiners and direction marks, variation selectors.
constexpr CharacterRange ZeroWidthCharacters[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x3099, 0x309A},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <size_t N>
bool InRanges(const CharacterRange (&ranges)[N], uint32_t c) {
  const CharacterRange* end = ranges + N;
  const CharacterRange* at = std::lower_bound(ranges, end, c, [](const CharacterRange& r, uint32_t v) { return r.last < v; });
  return at != end && at->first <= c;
}

}  // namespace

int CharacterColumns(uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return -1;
  if (InRanges(ZeroWidthCharacters, c)) return 0;
  return InRanges(WideCharacters, c) ? 2 : 1;
}

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

void SetHomeFolderForTesting(const std::string& folder) { homeOverride = folder; }

void SetBeforeSameFileCheckForTesting(void (*hook)(const std::string& path));

void ResetTestHooks() {
  homeOverride.clear();
  SetBeforeSameFileCheckForTesting(nullptr);
}

// A test that has replaced the home folder gets its temp folder here too.
std::string FixedMoveFolder() { return homeOverride.empty() ? std::string("h:\\temp\\") : homeOverride + "\\temp\\"; }

bool EntrySize(const std::string& name, uint64_t& size, bool& isFolder) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring wide;
  if (!SystemPath(name, wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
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

bool ReplaceFile(FILE* stream, const std::string& temp, const std::string& target) {
  // Closed first: a file open without FILE_SHARE_DELETE cannot be renamed.
  // The data must be on disk before the name points at it.
  // Each failure keeps its cause for the caller to name.
  bool written = fflush(stream) == 0;
  DWORD err = GetLastError();
  bool closed = fclose(stream) == 0;
  if (written && !closed) err = GetLastError();
  if (!written || !closed) {
    SetLastError(err);
    return false;
  }
  std::wstring wideTemp, wideTarget;
  if (!SystemPaths(temp, target, wideTemp, wideTarget)) return false;
  HANDLE file = CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool flushed = FlushFileBuffers(file) != 0;
  err = GetLastError();
  CloseHandle(file);
  if (!flushed) {
    SetLastError(err);
    return false;
  }
  return MoveFileExW(wideTemp.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void ShowInfoWindow(const char* caption, const char* text) {
  MessageBoxW(nullptr, ShownText(text, std::strlen(text)).c_str(), ShownText(caption, std::strlen(caption)).c_str(),
              MB_OK | MB_ICONINFORMATION);
}

bool InfoWindowWanted() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

bool SeekFile(FILE* file, int64_t offset, int whence) { return _fseeki64(file, offset, whence) == 0; }

int64_t TellFile(FILE* file) { return _ftelli64(file); }

namespace {

// Why a name that is no regular file is not opened as one.
DWORD NotRegularCause(DWORD attributes) {
  // A folder opened as a file is what Windows itself refuses so.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ACCESS_DENIED : static_cast<DWORD>(NotRegularFileError);
}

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
  std::wstring wide;
  if (!SystemPath(path, wide)) {
    errno = PathErrno();
    return nullptr;
  }
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    SetLastError(NotRegularCause(attributes));
    return nullptr;
  }
  FILE* file = nullptr;
  if (std::strchr(mode, 'x')) {
    // The C runtime's fopen knows no "x" mode.
    int flags = _O_CREAT | _O_EXCL | (std::strchr(mode, '+') ? _O_RDWR : _O_WRONLY);
    flags |= std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT;
    int fd = _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      NoteIfShort(errno);
      return nullptr;
    }
    std::string streamMode = mode;
    streamMode.erase(std::remove(streamMode.begin(), streamMode.end(), 'x'), streamMode.end());
    file = _fdopen(fd, streamMode.c_str());
    if (!file) {
      NoteIfShort(errno);
      _close(fd);
      return nullptr;
    }
  } else {
    std::wstring wideMode(mode, mode + std::strlen(mode));
    file = _wfopen(wide.c_str(), wideMode.c_str());
    if (!file) {
      NoteIfShort(errno);
      return nullptr;
    }
  }
  if (!OnDisk(file)) {
    fclose(file);
    SetLastError(static_cast<DWORD>(NotRegularFileError));
    return nullptr;
  }
  return file;
}

std::string OpenFailureReason(const std::string& path) {
  // The C runtime's errno, in the same words as on POSIX.
  int failure = errno;
  std::wstring wide;
  if (!SystemPath(path, wide)) return strerror(PathErrno());
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::string();
    return strerror(error == ERROR_ACCESS_DENIED ? EACCES : EINVAL);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return strerror(EISDIR);
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "not a regular file";
  return strerror(failure);
}

gzFile_s* OpenGzFile(const std::string& path) {
  FILE* file = OpenFile(path, "rb");
  if (!file) return nullptr;
  int fd = _dup(_fileno(file));
  if (fd < 0) NoteIfShort(errno);
  fclose(file);
  if (fd < 0) return nullptr;
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) {
    shortage = true;  // zlib could not get its memory
    _close(fd);
  }
  return gz;
}

// Windows keeps no symbolic links the tool follows: the file is the name.
bool ReplacementTarget(const std::string& path, std::string& target) {
  target = path;
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)))
    return true;
  SetLastError(NotRegularCause(attributes));
  return false;
}


// Output files, temporary files, the record's lock and file identities.
// Each is a small function of its own over the Win32 calls that give the
// behaviour: FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of
// what it leads to, CREATE_NEW creates exclusively, a file opened without
// FILE_SHARE_DELETE cannot be deleted by another process while it is open
// (which is what owning a temporary file means here), and LockFileEx locks.

namespace {

void (*beforeSameFileCheck)(const std::string&) = nullptr;

// The C runtime's stream over a handle; the handle is closed on failure.
FILE* StreamOfHandle(HANDLE handle, int flags, const char* mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::string streamMode = mode;
  streamMode.erase(std::remove(streamMode.begin(), streamMode.end(), 'x'), streamMode.end());
  FILE* file = _fdopen(fd, streamMode.c_str());
  if (!file) _close(fd);
  return file;
}

// One open that never follows a link at the name: a link there gives
// nullptr with `isLink` set.
FILE* OpenNotFollowing(const std::wstring& path, const char* mode, bool& isLink) {
  bool update = std::strchr(mode, '+') != nullptr;
  DWORD access = 0, disposition = 0;
  int flags = std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT;
  switch (mode[0]) {
    case 'w':
      access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;  // truncated only once known to be no link
      flags |= update ? _O_RDWR : _O_WRONLY;
      break;
    case 'a':
      access = FILE_APPEND_DATA | (update ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      flags |= (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
      break;
    default:
      access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
      disposition = OPEN_EXISTING;
      flags |= update ? _O_RDWR : _O_RDONLY;
      break;
  }
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    isLink = GetFileType(h) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(h);
    return nullptr;
  }
  if (mode[0] == 'w' && !SetEndOfFile(h)) {
    CloseHandle(h);
    return nullptr;
  }
  return StreamOfHandle(h, flags, mode);
}

}  // namespace

FILE* OpenFileNoFollow(const std::string& path, const char* mode, bool& wasLink) {
  wasLink = false;
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) wasLink = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool isLink = false;
    if (!wasLink || attempt > 0) {
      FILE* file = OpenNotFollowing(wide, mode, isLink);
      if (file || !isLink) return file;
      wasLink = true;
    }
    if (mode[0] == 'r') return nullptr;
    // Deleting a link deletes the link, never what it leads to.
    attributes = GetFileAttributesW(wide.c_str());
    bool gone = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? RemoveDirectoryW(wide.c_str()) != 0
                    : DeleteFileW(wide.c_str()) != 0;
    if (!gone) return nullptr;
  }
  return nullptr;
}

bool IsLink(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string ProcessToken() { return std::to_string(static_cast<unsigned long>(GetCurrentProcessId())); }

bool ProcessAlive(long process) {
  if (process <= 0 || static_cast<unsigned long>(process) > 0xFFFFFFFFul) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

FILE* CreateOwnedFile(const std::string& path, bool binary, FsResult* failure) {
  // No FILE_SHARE_DELETE: while this is open, nobody else deletes it.
  std::wstring wide;
  if (!SystemPath(path, wide)) return nullptr;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (failure) *failure = LastFailure();
    return nullptr;
  }
  FILE* file = StreamOfHandle(h, _O_WRONLY | (binary ? _O_BINARY : _O_TEXT), binary ? "wb" : "w");
  if (!file && failure) *failure = Failure(ERROR_TOO_MANY_OPEN_FILES);
  return file;
}

bool TryLockFile(FILE* file) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  OVERLAPPED at = {};
  return h != INVALID_HANDLE_VALUE && LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

bool TruncateFile(FILE* file, int64_t size) {
  return fflush(file) == 0 && _chsize_s(_fileno(file), size) == 0 && _fseeki64(file, size, SEEK_SET) == 0;
}

bool RemoveUnownedFile(const std::string& path, long /*owner: the handle held open says it*/) {
  std::wstring wide;
  if (!SystemPath(path, wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    return false;
  // Fails with a sharing violation while a live run holds it open.
  return DeleteFileW(wide.c_str()) != 0;
}

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// The prefix is compared in UTF-8, its letters outside ASCII exactly: the
// names looked for are the tool's own, spelt as it made them. A name that
// is not text (NameOf) is none of them.
void ListNames(const std::string& folder, const std::string& prefix, const std::string& suffix,
               std::vector<std::string>& names) {
  names.clear();
  std::wstring pattern;
  if (!EveryEntry(folder, pattern)) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = NameOf(found.cFileName);
    if (name.find('?') != std::string::npos) continue;
    std::string_view n = name;
    if (n.size() >= prefix.size() + suffix.size() && SameNoCase(n.substr(0, prefix.size()), prefix) &&
        SameNoCase(n.substr(n.size() - suffix.size()), suffix))
      names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

FileLock::State FileLock::Take(const std::string& path, int waitMs) {
  Release();
  std::wstring wide;
  if (!SystemPath(path, wide)) return State::Unavailable;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return State::Unavailable;
  ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(waitMs);
  for (;;) {
    OVERLAPPED at = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      handle_ = reinterpret_cast<intptr_t>(h);
      path_ = path;
      return State::Held;
    }
    DWORD err = GetLastError();
    if ((err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) || GetTickCount64() >= until) {
      CloseHandle(h);
      return err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING ? State::Busy : State::Unavailable;
    }
    Sleep(20);
  }
}

void FileLock::Release() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));  // the lock goes with the handle
  handle_ = -1;
  // Deleted only when no other run has it open (a waiting run's handle,
  // made without FILE_SHARE_DELETE, keeps it): nobody ever waits on a file
  // that is gone.
  std::wstring wide;
  if (SystemPath(path_, wide)) DeleteFileW(wide.c_str());
}

namespace {

bool IdentityOfHandle(HANDLE h, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.node = Size64(info.nFileIndexHigh, info.nFileIndexLow);
  identity.size = Size64(info.nFileSizeHigh, info.nFileSizeLow);
  identity.modified = static_cast<int64_t>(Size64(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  identity.known = true;
  return true;
}

}  // namespace

bool IdentifyOpenFile(FILE* file, FileIdentity& identity) {
  identity = FileIdentity{};
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), identity);
}

bool InputFile::Open(const std::string& path, bool listedAsFile) {
  Close();
  std::wstring wide;
  if (!SystemPath(path, wide)) return false;
  if (!listedAsFile) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
      SetLastError(NotRegularCause(attributes));
      return false;
    }
  }
  // Shared for reading and writing as the C library's fopen shares; read
  // front to back, which the cache's read-ahead is told.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    NoteIfSystemShort(GetLastError());
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK || !IdentityOfHandle(h, identity_)) {
    DWORD err = GetFileType(h) != FILE_TYPE_DISK ? static_cast<DWORD>(NotRegularFileError) : GetLastError();
    CloseHandle(h);
    identity_ = FileIdentity{};
    SetLastError(err);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void InputFile::Close() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  identity_ = FileIdentity{};
}

size_t InputFile::ReadAt(uint64_t offset, void* into, size_t n) {
  if (handle_ == -1) return 0;
  size_t done = 0;
  while (done < n) {
    uint64_t at = offset + done;
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(at);
    place.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, DWORD{1} << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(into) + done, want, &got, &place) || got == 0)
      break;
    done += got;
  }
  return done;
}

// Windows has no hint that a file not yet open will be read; each read
// handle asks for sequential read-ahead instead.
bool AnnounceFile(const std::string&) { return false; }

bool IdentifyPath(const std::string& path, FileIdentity& identity) {
  identity = FileIdentity{};
  std::wstring wide;
  if (!SystemPath(path, wide)) return false;
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = IdentityOfHandle(h, identity);
  CloseHandle(h);
  return known;
}

bool IdentifyEntry(const std::string& path, FileIdentity& identity, EntryType& type) {
  identity = FileIdentity{};
  std::wstring wide;
  if (!SystemPath(path, wide)) return false;
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(h, &info) && IdentityOfHandle(h, identity);
  CloseHandle(h);
  if (!known) return false;
  DWORD attributes = info.dwFileAttributes;
  type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryType::Link
         : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryType::Folder
         : (attributes & FILE_ATTRIBUTE_DEVICE)      ? EntryType::Other
                                                     : EntryType::File;
  return true;
}

bool StillSameFile(const std::string& path, const FileIdentity& read) {
  if (beforeSameFileCheck) beforeSameFileCheck(path);
  FileIdentity now;
  return IdentifyPath(path, now) && now == read;
}

void SetBeforeSameFileCheckForTesting(void (*hook)(const std::string& path)) { beforeSameFileCheck = hook; }

int LastError() { return static_cast<int>(GetLastError()); }

std::string ErrorText(int error) {
  if (error == NotRegularFileError) return "Not a regular file";
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (n == 0 || !text || !ToUtf8(std::wstring_view(text, n), words))
    words = "Error " + std::to_string(static_cast<unsigned>(error));
  if (text) LocalFree(text);
  // The system's sentences end with a full stop and a line end; a message
  // of the tool's own goes on after them.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  return words;
}

bool NotFoundError(int error) {
  return static_cast<DWORD>(error) == ERROR_FILE_NOT_FOUND || static_cast<DWORD>(error) == ERROR_PATH_NOT_FOUND;
}

bool ClosedPipeError(int error) {
  return static_cast<DWORD>(error) == ERROR_BROKEN_PIPE || static_cast<DWORD>(error) == ERROR_NO_DATA;
}

namespace {

// An append-only handle at the name, never through a link: a link there
// gives INVALID_HANDLE_VALUE with `isLink` set.
HANDLE OpenAppending(const std::wstring& path, bool& isLink) {
  // Without FILE_WRITE_DATA every write goes to the end of the file.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  bool disk = GetFileType(h) == FILE_TYPE_DISK;
  if (!disk || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    isLink = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    DWORD err = disk ? NotRegularCause(info.dwFileAttributes) : static_cast<DWORD>(NotRegularFileError);
    CloseHandle(h);
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

bool AppendFile::Open(const std::string& path, bool& wasLink) {
  Close();
  wasLink = false;
  error_ = 0;
  std::wstring wide;
  if (!SystemPath(path, wide)) {
    error_ = LastError();
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool isLink = false;
    HANDLE h = OpenAppending(wide, isLink);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(h);
      return true;
    }
    if (!isLink) break;
    wasLink = true;
    // Deleting a link deletes the link, never what it leads to.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    bool gone = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? RemoveDirectoryW(wide.c_str()) != 0
                    : DeleteFileW(wide.c_str()) != 0;
    if (!gone) break;
  }
  error_ = LastError();
  return false;
}

bool AppendFile::EndsLine() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER size;
  if (handle_ == -1 || !GetFileSizeEx(h, &size) || size.QuadPart == 0) return true;
  uint64_t at = static_cast<uint64_t>(size.QuadPart) - 1;
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(at);
  place.OffsetHigh = static_cast<DWORD>(at >> 32);
  char last = '\n';
  DWORD got = 0;
  return !ReadFile(h, &last, 1, &got, &place) || got != 1 || last == '\n';
}

bool AppendFile::Append(const char* data, size_t size) {
  if (handle_ == -1) return false;
  // Text lines as the C library's text mode writes them.
  thread_local std::string text;
  text.clear();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') text += '\r';
    text += data[i];
  }
  if (text.size() > 0x7fffffff) {
    error_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    error_ = LastError();
    return false;
  }
  if (written != text.size()) {
    error_ = ERROR_DISK_FULL;
    return false;
  }
  return true;
}

bool AppendFile::Close() {
  if (handle_ == -1) return true;
  bool closed = CloseHandle(reinterpret_cast<HANDLE>(handle_)) != 0;
  if (!closed) error_ = LastError();
  handle_ = -1;
  return closed;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails.
// A thread's stack is address space reserved, committed only as it is
// used, and the process has no limit on its address space to keep to.
void PrepareProcess() {}

// No limit a process sets on itself restricts memory or handles here (a
// job's limits are the system's business).
RoomLeft RoomUnderLimits() { return RoomLeft{}; }

void NoteShortage() { shortage = true; }

bool TakeShortage() {
  bool was = shortage;
  shortage = false;
  return was;
}

// The C library would pass a console the bytes through its own locale (or
// leave them to the console's code page); the console takes UTF-16 from
// any program alike.
void WriteText(FILE* stream, const char* data, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && size > 0 && GetConsoleMode(handle, &mode)) {
    std::wstring wide = ShownText(data, size);
    DWORD written = 0;
    if (!wide.empty()) {
      fflush(stream);  // what the C library holds goes first
      if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
    }
  }
  fwrite(data, 1, size, stream);
}

// The library's conversions follow the C library's locale, which on Windows
// holds no UTF-8 form: the reader takes a name from its wide form where the
// UTF-8 one cannot be made.
Utf8Conversions::Utf8Conversions() {}
Utf8Conversions::~Utf8Conversions() {}

std::string EnvironmentValue(const char* name) { return Environment(name); }

}  // namespace platform
