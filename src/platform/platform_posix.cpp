// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {

namespace {

int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Name order of a folder listing: ASCII case-insensitive, ties by bytes.
bool NameBefore(const FolderEntry& a, const FolderEntry& b) {
  const auto& x = a.name;
  const auto& y = b.name;
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    int cx = AsciiLower(static_cast<unsigned char>(x[i]));
    int cy = AsciiLower(static_cast<unsigned char>(y[i]));
    if (cx != cy) return cx < cy;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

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
  std::sort(entries.begin(), entries.end(), NameBefore);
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

FsError MoveFile(const std::string& from, const std::string& to) {
  if (from == to || SameName(from, to)) {
    struct stat st;
    return lstat(from.c_str(), &st) == 0 ? FsError::None : FsError::Other;
  }
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return FsError::None;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return MapError(err);
  // The file system refuses the flag: a hard link cannot replace a target.
  if (link(from.c_str(), to.c_str()) != 0) return MapError(errno);
  if (unlink(from.c_str()) != 0) {
    int unlinkErr = errno;
    unlink(to.c_str());
    return MapError(unlinkErr);
  }
  return FsError::None;
}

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

void ResetTestHooks() { homeOverride.clear(); }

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

bool ReplaceFile(const std::string& temp, const std::string& target) {
  // The data must be on disk before the name points at it, or a power cut
  // could leave an empty file under the old name.
  int fd = open(temp.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced && rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace platform
