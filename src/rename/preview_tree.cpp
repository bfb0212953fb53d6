#include "rename/preview_tree.h"

#include <cstdint>
#include <unordered_map>

namespace {

// What the preview changed: true for a name it filled, false for one it freed.
std::unordered_map<std::string, bool> Changed;

// One key per name as the file system tells names apart: no leading "./",
// and on a system that ignores letter case, in one case.
std::string Key(const std::string& path) {
  std::string key = path;
  if (key.size() > 2 && key[0] == '.' && key[1] == platform::Separator) key.erase(0, 2);
  if (platform::NamesIgnoreCase)
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return key;
}

}  // namespace

bool PreviewNameTaken(const std::string& path) {
  auto changed = Changed.find(Key(path));
  if (changed != Changed.end()) return changed->second;
  uint64_t size = 0;
  bool isFolder = false;
  return platform::EntrySize(path, size, isFolder) || platform::IsLink(path);
}

MoveOutcome PreviewMove(const std::string& from, const std::string& to) {
  MoveOutcome outcome;
  std::string source = Key(from), target = Key(to);
  if (source == target) return outcome;
  if (PreviewNameTaken(to)) {
    outcome.kind = MoveOutcome::Kind::NotMoved;
    outcome.why.error = platform::FsError::AlreadyExists;
    return outcome;
  }
  Changed[source] = false;
  Changed[target] = true;
  return outcome;
}

MoveOutcome PreviewPlace(const std::string& to) {
  MoveOutcome outcome;
  if (PreviewNameTaken(to)) {
    outcome.kind = MoveOutcome::Kind::NotMoved;
    outcome.why.error = platform::FsError::AlreadyExists;
    return outcome;
  }
  Changed[Key(to)] = true;
  return outcome;
}

void PreviewUnplace(const std::string& path) { Changed[Key(path)] = false; }

platform::FsError PreviewMakeFolder(const std::string& path) {
  std::string key = Key(path);
  auto changed = Changed.find(key);
  if (changed != Changed.end() && changed->second) return platform::FsError::None;  // made already
  if (PreviewNameTaken(path)) return platform::FsError::AlreadyExists;
  Changed[key] = true;
  return platform::FsError::None;
}

void ResetPreviewTree() { Changed.clear(); }
