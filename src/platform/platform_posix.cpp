// POSIX implementation of the platform layer.
#include "platform/platform.h"
#include "platform/name_order.h"

#include <dirent.h>
#include <link.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

namespace platform {

namespace {

bool EntryBefore(const FolderEntry& a, const FolderEntry& b) { return NameBefore(a.name, b.name); }

bool SameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

FsError MapError(int err) {
  switch (err) {
    case EEXIST:
    case ENOTEMPTY:
      return FsError::AlreadyExists;
    case EACCES:
    case EPERM:
      return FsError::AccessDenied;
    case EXDEV:
      return FsError::OtherDevice;
    default:
      return FsError::Other;
  }
}

thread_local bool shortage = false;

// Errors that say the system, not the file, is short of something.
void NoteIfShort(int err) {
  if (err == EMFILE || err == ENFILE || err == ENOMEM) shortage = true;
}

std::string homeOverride;
void (*beforeSameFileCheck)(const std::string&) = nullptr;

// Errors that say a file system cannot do what was asked, rather than that
// the target is taken or access is denied.
bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, bool sizes) {
  entries.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  int dfd = dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* d = readdir(dir);
    if (!d) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    FolderEntry e;
    e.name = d->d_name;
    e.hidden = d->d_name[0] == '.';
    // The kind the listing gives needs no look at the entry; a link still
    // needs one at what it leads to, and some file systems give no kind.
    if (!sizes && (d->d_type == DT_REG || d->d_type == DT_DIR)) {
      e.kind = d->d_type == DT_DIR ? EntryKind::Folder : EntryKind::File;
      entries.push_back(std::move(e));
      continue;
    }
    if (!sizes && d->d_type != DT_LNK && d->d_type != DT_UNKNOWN) {
      e.kind = EntryKind::Special;
      entries.push_back(std::move(e));
      continue;
    }
    struct stat st;
    if (fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // A link to a folder is never entered; a link to a file is a file.
        e.link = true;
        struct stat target;
        if (fstatat(dfd, d->d_name, &target, 0) == 0) {
          if (S_ISDIR(target.st_mode)) {
            e.kind = EntryKind::FolderLink;
          } else if (!S_ISREG(target.st_mode)) {
            e.kind = EntryKind::Special;
          } else {
            e.size = static_cast<uint64_t>(target.st_size);
          }
        }
      } else if (S_ISDIR(st.st_mode)) {
        e.kind = EntryKind::Folder;
      } else if (!S_ISREG(st.st_mode)) {
        e.kind = EntryKind::Special;
      } else {
        e.size = static_cast<uint64_t>(st.st_size);
      }
    }
    entries.push_back(std::move(e));
  }
  // The end of the entries leaves errno alone; an error sets it.
  int err = errno;
  closedir(dir);
  if (err != 0) {
    entries.clear();
    errno = err;
    return false;
  }
  std::sort(entries.begin(), entries.end(), EntryBefore);
  return true;
}

namespace {

std::string ParentOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string LastPart(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

FsResult Failure(int err) { return {MapError(err), err}; }

// For the steps that a file system may lack altogether.
FsResult StepFailure(int err) {
  if (Unsupported(err)) return {FsError::Unsupported, err};
  return Failure(err);
}

}  // namespace

FsResult RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  return StepFailure(errno);
}

FsResult RenameReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return {};
  return Failure(errno);
}

FsResult LinkFile(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return {};
  int err = errno;
  // EPERM from link() means the file system (or the kind of entry, a
  // folder) takes no hard links; whether access is denied is for a rename
  // to find out.
  if (err == EPERM || err == EMLINK) return {FsError::Unsupported, err};
  return StepFailure(err);
}

FsResult RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return {};
  return Failure(errno);
}

FsResult RemoveFolder(const std::string& path) {
  if (rmdir(path.c_str()) == 0) return {};
  return Failure(errno);
}

bool SameEntryName(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (LastPart(a) != LastPart(b)) return false;
  struct stat x, y;
  if (stat(ParentOf(a).c_str(), &x) != 0 || stat(ParentOf(b).c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

FsError MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return FsError::None;
  return MapError(errno);
}

FsError MakeFolders(const std::string& path) {
  // Each level from the top: a level that is already there is fine as long
  // as it is a folder.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string level = path.substr(0, at);
    if (!level.empty() && mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return MapError(errno);
    if (at == std::string::npos || at + 1 >= path.size()) break;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return MapError(errno);
  return S_ISDIR(st.st_mode) ? FsError::None : FsError::AlreadyExists;
}

bool FolderWritable(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool DriveMissing(const std::string&) { return false; }

bool SyncFile(FILE* file) {
  bool ok = fflush(file) == 0;
  return fsync(fileno(file)) == 0 && ok;
}

void KeepFileAttributes(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return;
  chmod(to.c_str(), st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, 0);
}

bool GetCurrentFolder(std::string& folder) {
  std::vector<char> buf(512);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 2);
  }
  folder = buf.data();
  return true;
}

bool SetCurrentFolder(const std::string& folder) { return chdir(folder.c_str()) == 0; }

namespace {

// Holds take at most half the descriptors the process may have, so that a
// deep walk still has some for listing folders and reading files.
int heldHandles = 0;

// Read at every hold (one cheap call per folder entered), so that a limit
// lowered during the process is obeyed.
int HandleBudget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20));
}

}  // namespace

HeldFolder::HeldFolder() {
  if (heldHandles < HandleBudget()) handle_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle_ >= 0) ++heldHandles;
  struct stat st;
  if (stat(".", &st) == 0) {
    identity_[0] = static_cast<uint64_t>(st.st_dev);
    identity_[1] = static_cast<uint64_t>(st.st_ino);
    known_ = true;
  }
}

HeldFolder::~HeldFolder() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  --heldHandles;
}

bool HeldFolder::Return() const {
  if (handle_ >= 0) return fchdir(static_cast<int>(handle_)) == 0;
  if (!known_ || chdir("..") != 0) return false;
  struct stat st;
  return stat(".", &st) == 0 && static_cast<uint64_t>(st.st_dev) == identity_[0] &&
         static_cast<uint64_t>(st.st_ino) == identity_[1];
}

namespace {

// Bytes the process has mapped, in all and of data, as the kernel counts
// them against the limits.
bool MappedBytes(uint64_t& total, uint64_t& data) {
  FILE* statm = fopen("/proc/self/statm", "re");
  if (!statm) return false;
  unsigned long long pages[6] = {};
  bool read = fscanf(statm, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2], &pages[3], &pages[4],
                     &pages[5]) == 6;
  fclose(statm);
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  total = pages[0] * page;
  data = pages[5] * page;
  return read;
}

uint64_t RoomUnder(int resource, uint64_t used) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// Descriptors open in the process: the entries of /proc/self/fd less the
// one that lists them; where that cannot be read, those below `limit` (or
// the first 1024) that answer.
uint64_t OpenDescriptors(rlim_t limit) {
  if (DIR* fds = opendir("/proc/self/fd")) {
    uint64_t open = 0;
    while (dirent* d = readdir(fds)) open += d->d_name[0] != '.';
    closedir(fds);
    return open > 0 ? open - 1 : 0;
  }
  uint64_t open = 0;
  for (int fd = 0; static_cast<rlim_t>(fd) < std::min<rlim_t>(limit, 1024); ++fd) open += fcntl(fd, F_GETFD) != -1;
  return open;
}

uint64_t AddressSpaceRoom() {
  uint64_t total = 0, data = 0;
  if (!MappedBytes(total, data)) total = 0;
  return RoomUnder(RLIMIT_AS, total);
}

}  // namespace

RoomLeft RoomUnderLimits() {
  RoomLeft room;
  uint64_t total = 0, data = 0;
  if (!MappedBytes(total, data)) total = data = 0;
  room.memory = std::min(RoomUnder(RLIMIT_AS, total), RoomUnder(RLIMIT_DATA, data));
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    uint64_t kept = OpenDescriptors(limit.rlim_cur) + static_cast<uint64_t>(HandleBudget());
    room.files = limit.rlim_cur > kept ? limit.rlim_cur - kept : 0;
  }
  return room;
}

void NoteShortage() { shortage = true; }

bool TakeShortage() {
  bool was = shortage;
  shortage = false;
  return was;
}

bool ExecutablePath(std::string& path) {
  std::vector<char> buf(512);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      path.assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string HomeFolder() {
  std::string home = homeOverride;
  if (home.empty()) {
    const char* env = getenv("HOME");
    if (env) home = env;
  }
  if (home.empty()) {
    struct passwd* pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir) return std::string();
    home = pw->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

void SetHomeFolderForTesting(const std::string& folder) { homeOverride = folder; }

void ResetTestHooks() {
  homeOverride.clear();
  beforeSameFileCheck = nullptr;
}

std::string FixedMoveFolder() {
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  if (home.back() != '/') home += '/';
  return home + "temp/";
}

namespace {

// $name when it holds an absolute path (the rule for these variables),
// else the home folder followed by fallback.
std::string XdgFolder(const char* name, const char* fallback) {
  const char* env = getenv(name);
  std::string folder = env && env[0] == '/' ? env : std::string();
  if (folder.empty()) {
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    folder = home + fallback;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }
std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int CharacterColumns(uint32_t c) {
  Utf8Conversions utf8;  // the run's own locale may know no width beyond ASCII
  return wcwidth(static_cast<wchar_t>(c));
}

uint64_t MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

bool EntrySize(const std::string& name, uint64_t& size, bool& isFolder) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return false;
  isFolder = S_ISDIR(st.st_mode);
  size = isFolder ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

bool StartDetachedThread(void (*fn)(), unsigned& errorCode) {
  try {
    std::thread(fn).detach();
    return true;
  } catch (const std::system_error& e) {
    errorCode = static_cast<unsigned>(e.code().value());
    return false;
  }
}

namespace {

// Why a name that is no regular file is not opened as one.
int NotRegularCause(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : NotRegularFileError; }

// C-library mode letters as open(2) flags.
int OpenFlags(const char* mode) {
  bool update = std::strchr(mode, '+') != nullptr;
  int flags = 0;
  switch (mode[0]) {
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      flags = update ? O_RDWR : O_RDONLY;
      break;
  }
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  return flags;
}

// O_NONBLOCK keeps a pipe or device from blocking the open itself; once the
// name is known to be a regular file the flag goes again. With `follow`
// false a link at the name is not opened (ELOOP).
int OpenRegular(const std::string& path, int flags, bool follow = true) {
  // A device is not even opened when it is known to be one beforehand; the
  // check after the open catches a name that changed in between.
  struct stat before;
  if ((follow ? stat(path.c_str(), &before) : lstat(path.c_str(), &before)) == 0 && !S_ISREG(before.st_mode)) {
    errno = S_ISLNK(before.st_mode) ? ELOOP : NotRegularCause(before);
    return -1;
  }
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0666);
  if (fd < 0) {
    NoteIfShort(errno);
    return -1;
  }
  struct stat st;
  bool looked = fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    int err = looked ? NotRegularCause(st) : errno;
    close(fd);
    errno = err;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

FILE* StreamOf(int fd, int flags, const char* mode) {
  char streamMode[3] = {mode[0] == 'w' || mode[0] == 'a' ? mode[0] : 'r', 0, 0};
  if (flags & O_RDWR) streamMode[1] = '+';
  FILE* file = fdopen(fd, streamMode);
  if (!file) {
    NoteIfShort(errno);
    close(fd);
  }
  return file;
}

FILE* OpenStream(const std::string& path, const char* mode, bool follow) {
  int flags = OpenFlags(mode);
  // A non-regular file must not be truncated before it is refused.
  int fd = OpenRegular(path, flags & ~O_TRUNC, follow);
  if (fd < 0) return nullptr;
  if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  return StreamOf(fd, flags, mode);
}

}  // namespace

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

FILE* OpenFile(const std::string& path, const char* mode) { return OpenStream(path, mode, true); }

std::string OpenFailureReason(const std::string& path) {
  int failure = errno;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? std::string() : strerror(errno);
  if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return strerror(failure);
}

FILE* OpenFileNoFollow(const std::string& path, const char* mode, bool& wasLink) {
  wasLink = false;
  // Twice at most: a link made again between the removal and the open is
  // not followed either, and then the open gives up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    FILE* file = OpenStream(path, mode, false);
    if (file || errno != ELOOP) return file;
    wasLink = true;
    // Removing the link removes only the link: the file it leads to stays.
    if (mode[0] == 'r' || unlink(path.c_str()) != 0) return nullptr;
  }
  return nullptr;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ProcessToken() { return std::to_string(static_cast<long>(getpid())); }

bool ProcessAlive(long process) {
  if (process <= 0 || process > std::numeric_limits<pid_t>::max()) return false;
  return kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

FILE* CreateOwnedFile(const std::string& path, bool binary, FsResult* failure) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (failure) *failure = Failure(errno);
    return nullptr;
  }
  // The lock says "a live run writes this"; it goes with the process.
  flock(fd, LOCK_EX | LOCK_NB);
  FILE* file = StreamOf(fd, O_WRONLY, binary ? "wb" : "w");
  if (!file && failure) *failure = Failure(errno);
  return file;
}

bool TryLockFile(FILE* file) { return flock(fileno(file), LOCK_EX | LOCK_NB) == 0; }

bool TruncateFile(FILE* file, int64_t size) {
  return fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(size)) == 0 &&
         fseeko(file, static_cast<off_t>(size), SEEK_SET) == 0;
}

namespace {

}  // namespace

bool RemoveUnownedFile(const std::string& path, long owner) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held, now;
  // A live owner holds the lock; a live process of the name's number may
  // also be an owner in the instant between making the file and locking it.
  bool ownerAlive = owner > 0 && owner != static_cast<long>(getpid()) &&
                    (kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM);
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && !ownerAlive && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      lstat(path.c_str(), &now) == 0 && SameNode(held, now))
    removed = unlink(path.c_str()) == 0;
  close(fd);
  return removed;
}

void ListNames(const std::string& folder, const std::string& prefix, const std::string& suffix,
               std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* d = readdir(dir)) {
    size_t n = std::strlen(d->d_name);
    if (n >= prefix.size() + suffix.size() && std::memcmp(d->d_name, prefix.data(), prefix.size()) == 0 &&
        std::memcmp(d->d_name + n - suffix.size(), suffix.data(), suffix.size()) == 0)
      names.emplace_back(d->d_name, n);
  }
  closedir(dir);
}

FileLock::State FileLock::Take(const std::string& path, int waitMs) {
  Release();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return State::Unavailable;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
        close(fd);
        return err == EWOULDBLOCK ? State::Busy : State::Unavailable;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The holder before removed the file as it let go: the lock is then on
    // a file nobody else will open, so take the one now at the name.
    struct stat held, now;
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &now) == 0 && SameNode(held, now)) {
      handle_ = fd;
      path_ = path;
      return State::Held;
    }
    close(fd);
  }
}

void FileLock::Release() {
  if (handle_ < 0) return;
  // Removed while still held, so that nobody locks the old file after this.
  unlink(path_.c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
}

namespace {

void FillIdentity(const struct stat& st, FileIdentity& identity) {
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.node = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.known = true;
}

}  // namespace

bool IdentifyOpenFile(FILE* file, FileIdentity& identity) {
  identity = FileIdentity{};
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  FillIdentity(st, identity);
  return true;
}

bool IdentifyPath(const std::string& path, FileIdentity& identity) {
  identity = FileIdentity{};
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  FillIdentity(st, identity);
  return true;
}

bool IdentifyEntry(const std::string& path, FileIdentity& identity, EntryType& type) {
  identity = FileIdentity{};
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  FillIdentity(st, identity);
  type = S_ISREG(st.st_mode)   ? EntryType::File
         : S_ISDIR(st.st_mode) ? EntryType::Folder
         : S_ISLNK(st.st_mode) ? EntryType::Link
                               : EntryType::Other;
  return true;
}

bool StillSameFile(const std::string& path, const FileIdentity& read) {
  if (beforeSameFileCheck) beforeSameFileCheck(path);
  FileIdentity now;
  return IdentifyPath(path, now) && now == read;
}

void SetBeforeSameFileCheckForTesting(void (*hook)(const std::string& path)) { beforeSameFileCheck = hook; }

bool InputFile::Open(const std::string& path, bool listedAsFile) {
  Close();
  int fd = -1;
  if (listedAsFile) {
    // O_NONBLOCK only keeps the open itself from blocking on a pipe that
    // took the name; a regular file reads the same with it, so it stays.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) NoteIfShort(errno);
  } else {
    fd = OpenRegular(path, O_RDONLY);
  }
  if (fd < 0) return false;
  struct stat st;
  bool looked = fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    int err = looked ? NotRegularCause(st) : errno;
    close(fd);
    errno = err;
    return false;
  }
  FillIdentity(st, identity_);
  handle_ = fd;
  return true;
}

void InputFile::Close() {
  if (handle_ == -1) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
  identity_ = FileIdentity{};
}

size_t InputFile::ReadAt(uint64_t offset, void* into, size_t n) {
  if (handle_ == -1) return 0;
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(static_cast<int>(handle_), static_cast<char*>(into) + done, n - done,
                        static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool AnnounceFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // A read of the first byte that never waits for the disk tells whether
  // the file is in the cache: a file read before is there whole, and then
  // the hint would only walk its pages for nothing.
  char first;
  struct iovec piece = {&first, 1};
  bool cached = preadv2(fd, &piece, 1, 0, RWF_NOWAIT) == 1;
  // Otherwise the kernel starts reading the whole file into its cache and
  // returns; on a pipe that took the name since the listing both fail
  // harmlessly.
  if (!cached) posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  close(fd);
  return cached;
}

gzFile_s* OpenGzFile(const std::string& path) {
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return nullptr;
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) {
    shortage = true;  // zlib could not get its memory
    close(fd);
  }
  return gz;
}

bool ReplacementTarget(const std::string& path, std::string& target) {
  target = path;
  // Follow a chain of links by hand: each one's text is relative to the
  // folder it stands in. The system's own limit on links applies.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode)) {
      errno = NotRegularCause(st);
      return false;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
    if (n >= 0 && static_cast<size_t>(n) >= buf.size()) errno = ENAMETOOLONG;
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return false;
    std::string next(buf.data(), static_cast<size_t>(n));
    if (next.empty()) {
      errno = ENOENT;
      return false;
    }
    if (next[0] != '/') {
      size_t cut = target.find_last_of('/');
      if (cut != std::string::npos) next = target.substr(0, cut + 1) + next;
    }
    target = next;
  }
  errno = ELOOP;
  return false;
}

bool ReplaceFile(FILE* file, const std::string& temp, const std::string& target) {
  // The data must be on disk before the name points at it, or a power cut
  // could leave an empty file under the old name. The file stays open (and
  // so owned) until it is in place.
  int fd = fileno(file);
  bool ok = fflush(file) == 0 && fsync(fd) == 0;
  struct stat old;
  if (ok && lstat(target.c_str(), &old) == 0) {
    if (S_ISLNK(old.st_mode)) {
      // A link is replaced itself; what it leads to is never looked at.
    } else if (!S_ISREG(old.st_mode)) {
      ok = false;
      errno = NotRegularCause(old);
    } else if (fchmod(fd, old.st_mode & 07777) != 0) {
      ok = false;
    }
  }
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  int err = errno;  // the cause, for the caller to name
  fclose(file);
  errno = err;
  return ok;
}

int LastError() { return errno; }

std::string ErrorText(int error) {
  if (error == NotRegularFileError) return "Not a regular file";
  char buffer[256];
  // The GNU form: the text is returned, not always put in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

bool ClosedPipeError(int error) { return error == EPIPE; }

bool NotFoundError(int error) { return error == ENOENT; }

bool AppendFile::Open(const std::string& path, bool& wasLink) {
  Close();
  wasLink = false;
  error_ = 0;
  // Twice at most, as OpenFileNoFollow: a link made again between the
  // removal and the open is not followed either.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = OpenRegular(path, O_RDWR | O_CREAT | O_APPEND, false);
    if (fd >= 0) {
      handle_ = fd;
      return true;
    }
    if (errno != ELOOP) break;
    wasLink = true;
    if (unlink(path.c_str()) != 0) break;
  }
  error_ = errno;
  return false;
}

bool AppendFile::EndsLine() {
  struct stat st;
  if (handle_ == -1 || fstat(static_cast<int>(handle_), &st) != 0 || st.st_size == 0) return true;
  char last = '\n';
  return pread(static_cast<int>(handle_), &last, 1, st.st_size - 1) != 1 || last == '\n';
}

bool AppendFile::Append(const char* data, size_t size) {
  if (handle_ == -1) return false;
  int fd = static_cast<int>(handle_);
  size_t done = 0;
  // One write; only one cut short (the disk filled up in it) gets a second,
  // which finishes the row or tells why it cannot be.
  for (int attempt = 0; attempt < 2 && done < size; ++attempt) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) {
      --attempt;
      continue;
    }
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (done < size) error_ = ENOSPC;
  return done == size;
}

bool AppendFile::Close() {
  if (handle_ == -1) return true;
  bool closed = close(static_cast<int>(handle_)) == 0;
  if (!closed) error_ = errno;
  handle_ = -1;
  return closed;
}


#ifdef __GLIBC__
namespace {

// The thread-local storage of every object loaded, which the C library
// keeps at the top of each thread's stack (the thread sanitizer's alone
// takes 768 KiB).
size_t StaticTlsBytes() {
  size_t total = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type == PT_TLS) *static_cast<size_t*>(data) += segment.p_memsz + segment.p_align;
        }
        return 0;
      },
      &total);
  return total;
}

}  // namespace
#endif

void PrepareProcess() {
  signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, ThreadStackSize + StaticTlsBytes()) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  // The allocator gives each thread an arena of its own, and each reserves
  // 64 MiB of address space: under a limit on it, eight workers' arenas
  // would take 512 MiB of it before a file is read. There the arenas past
  // the first take at most a quarter of the room, and threads share them.
  uint64_t room = AddressSpaceRoom();
  if (room != UINT64_MAX) mallopt(M_ARENA_MAX, static_cast<int>(1 + std::min<uint64_t>(room / 4 / (64 << 20), 16)));
#endif
}

void WriteText(FILE* stream, const char* data, size_t size) { fwrite(data, 1, size, stream); }

void ShowInfoWindow(const char* caption, const char* text) {
  std::string box = std::string(caption) + "\n" + text;
  fwrite(box.data(), 1, box.size(), stderr);
}

bool InfoWindowWanted() { return true; }

bool SeekFile(FILE* file, int64_t offset, int whence) {
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

int64_t TellFile(FILE* file) { return static_cast<int64_t>(ftello(file)); }

// One UTF-8 character type for the process, made on first use (C.UTF-8 is
// built into the C library on this system; elsewhere the run's own locale
// stays).
Utf8Conversions::Utf8Conversions() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8) previous_ = uselocale(utf8);
}

Utf8Conversions::~Utf8Conversions() {
  if (previous_) uselocale(static_cast<locale_t>(previous_));
}

std::string EnvironmentValue(const char* name) {
  const char* value = getenv(name);
  return value ? value : std::string();
}

}  // namespace platform
