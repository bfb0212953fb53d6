// POSIX implementation of the platform layer.
#include "platform/platform.h"
#include "platform/name_order.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {

namespace {

bool EntryBefore(const FolderEntry& a, const FolderEntry& b) { return NameBefore(a.name, b.name); }

FsError MapError(int err) {
  switch (err) {
    case EEXIST:
    case ENOTEMPTY:
      return FsError::AlreadyExists;
    case EACCES:
    case EPERM:
      return FsError::AccessDenied;
    default:
      return FsError::Other;
  }
}

std::string homeOverride;
MoveWay firstMoveWay = MoveWay::NoReplaceRename;

// Errors that say a file system cannot do what was asked, rather than that
// the target is taken or access is denied.
bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  int dfd = dirfd(dir);
  while (dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    FolderEntry e;
    e.name = d->d_name;
    e.hidden = d->d_name[0] == '.';
    struct stat st;
    if (fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // A link to a folder is never entered; a link to a file is a file.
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
  closedir(dir);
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

// Same name in the same folder, however the two paths spell it ("./a" and
// "a"). Two hard links to one file are not the same name.
bool SameName(const std::string& a, const std::string& b) {
  if (LastPart(a) != LastPart(b)) return false;
  struct stat x, y;
  if (stat(ParentOf(a).c_str(), &x) != 0 || stat(ParentOf(b).c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

namespace {

// Creates `to` exclusively (a file, or an empty folder when `from` is one),
// then renames `from` onto it: the rename replaces only the reservation.
// On failure the reservation is removed again.
FsError MoveOntoReservation(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return MapError(errno);
  bool folder = S_ISDIR(st.st_mode);
  if (folder) {
    if (mkdir(to.c_str(), 0700) != 0) return MapError(errno);
  } else {
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return MapError(errno);
    close(fd);
  }
  if (rename(from.c_str(), to.c_str()) == 0) return FsError::None;
  int err = errno;
  if (folder) {
    rmdir(to.c_str());
  } else {
    unlink(to.c_str());
  }
  return MapError(err);
}

// A hard link cannot replace a target; the old name goes once the new one exists.
// Returns false when the file system has no hard links for this file.
bool MoveByLink(const std::string& from, const std::string& to, FsError& result) {
  if (link(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    // EPERM here means the file system (or the kind of entry, a folder)
    // takes no hard links; access itself is tested by the next way.
    if (err == EPERM || err == EMLINK || Unsupported(err)) return false;
    result = MapError(err);
    return true;
  }
  if (unlink(from.c_str()) != 0) {
    int err = errno;
    unlink(to.c_str());
    result = MapError(err);
    return true;
  }
  result = FsError::None;
  return true;
}

}  // namespace

FsError MoveFile(const std::string& from, const std::string& to) {
  if (from == to || SameName(from, to)) {
    struct stat st;
    return lstat(from.c_str(), &st) == 0 ? FsError::None : FsError::Other;
  }
  if (firstMoveWay == MoveWay::NoReplaceRename) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return FsError::None;
    int err = errno;
    if (!Unsupported(err)) return MapError(err);
  }
  if (firstMoveWay != MoveWay::Reservation) {
    FsError result = FsError::Other;
    if (MoveByLink(from, to, result)) return result;
  }
  return MoveOntoReservation(from, to);
}

void SetMoveWayForTesting(MoveWay first) { firstMoveWay = first; }

FsError MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return FsError::None;
  return MapError(errno);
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

std::string HomeFolder() {
  std::string home = homeOverride;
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
  firstMoveWay = MoveWay::NoReplaceRename;
}

std::string FixedMoveFolder() {
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  if (home.back() != '/') home += '/';
  return home + "temp/";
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
// name is known to be a regular file the flag goes again.
int OpenRegular(const std::string& path, int flags) {
  // A device is not even opened when it is known to be one beforehand; the
  // check after the open catches a name that changed in between.
  struct stat before;
  if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

FILE* OpenFile(const std::string& path, const char* mode) {
  int flags = OpenFlags(mode);
  // A non-regular file must not be truncated before it is refused.
  int fd = OpenRegular(path, flags & ~O_TRUNC);
  if (fd < 0) return nullptr;
  if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  char streamMode[3] = {mode[0] == 'w' || mode[0] == 'a' ? mode[0] : 'r', 0, 0};
  if (flags & O_RDWR) streamMode[1] = '+';
  FILE* file = fdopen(fd, streamMode);
  if (!file) close(fd);
  return file;
}

gzFile_s* OpenGzFile(const std::string& path) {
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return nullptr;
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) close(fd);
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
    if (!S_ISLNK(st.st_mode)) return false;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return false;
    std::string next(buf.data(), static_cast<size_t>(n));
    if (next.empty()) return false;
    if (next[0] != '/') {
      size_t cut = target.find_last_of('/');
      if (cut != std::string::npos) next = target.substr(0, cut + 1) + next;
    }
    target = next;
  }
  return false;
}

bool ReplaceFile(const std::string& temp, const std::string& target) {
  // The data must be on disk before the name points at it, or a power cut
  // could leave an empty file under the old name.
  int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  struct stat old;
  if (ok && stat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) {
      ok = false;
    } else if (fchmod(fd, old.st_mode & 07777) != 0) {
      ok = false;
    }
  }
  close(fd);
  return ok && rename(temp.c_str(), target.c_str()) == 0;
}

void PrepareProcess() { signal(SIGPIPE, SIG_IGN); }

void WriteText(FILE* stream, const char* data, size_t size) { fwrite(data, 1, size, stream); }

void ShowInfoWindow(const char* caption, const char* text) {
  std::string box = std::string(caption) + "\n" + text;
  fwrite(box.data(), 1, box.size(), stderr);
}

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

}  // namespace platform
