// Moves that never replace a file (see safe_move.h).
#include "rename/safe_move.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "run/messages.h"
#include "run/run_state.h"
#include "scan/crc.h"

namespace {

using platform::EntryType;
using platform::FileIdentity;
using platform::FsError;
using platform::FsResult;

MoveWay FirstWay = MoveWay::NoReplaceRename;
void (*BeforeMove)(const std::string&) = nullptr;
void (*AfterCopyWritten)(const std::string&) = nullptr;

// A reservation's text is short; anything longer at a target is no
// reservation.
constexpr size_t ReservationReadLimit = 64;
// Copies across file systems go through one buffer for the run.
constexpr size_t CopyPiece = size_t{1} << 20;

bool Exists(const std::string& path) {
  FileIdentity identity;
  EntryType type;
  return platform::IdentifyEntry(path, identity, type);
}

std::string ReservationText() { return ReservationMarker + platform::ProcessToken() + "\n"; }

// A process number written in decimal, as ProcessToken gives it; false for
// anything else.
bool ParseProcess(const char* text, size_t n, long& process) {
  if (n == 0 || n > 10) return false;
  long long value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (value <= 0 || value > 0x7fffffffLL) return false;
  process = static_cast<long>(value);
  return true;
}

// The process that made the reservation whose bytes these are; 0 when they
// are not exactly a reservation's.
long ReservationOwner(const char* bytes, size_t n) {
  const size_t markerLength = sizeof ReservationMarker - 1;
  long owner = 0;
  if (n <= markerLength + 1 || std::memcmp(bytes, ReservationMarker, markerLength) != 0 || bytes[n - 1] != '\n' ||
      !ParseProcess(bytes + markerLength, n - markerLength - 1, owner))
    return 0;
  return owner;
}

// What a run killed between reserving `to` and renaming onto it left: a
// reservation of a process that is not alive. Its lock is taken (so that a
// second run that saw it too finds it held, and then another file there)
// and `from` renamed over it. False when `to` is no such reservation;
// nothing was done then.
bool TakeStaleReservation(const std::string& from, const std::string& to, FsResult& result) {
  if constexpr (!platform::MovesMayReserve) return false;
  FileIdentity source, held, now;
  EntryType type;
  // One look tells almost every taken name from a reservation: its size.
  if (!platform::IdentifyEntry(to, now, type) || type != EntryType::File || now.size <= sizeof ReservationMarker ||
      now.size >= ReservationReadLimit)
    return false;
  if (!platform::IdentifyEntry(from, source, type) || type != EntryType::File) return false;
  bool wasLink = false;
  FileHandle reservation(platform::OpenFileNoFollow(to, "rb", wasLink));
  if (!reservation) return false;
  char bytes[ReservationReadLimit];
  size_t n = fread(bytes, 1, sizeof bytes, reservation.get());
  long owner = n < sizeof bytes ? ReservationOwner(bytes, n) : 0;
  if (owner == 0 || platform::ProcessAlive(owner) || !platform::TryLockFile(reservation.get())) return false;
  if (!platform::IdentifyOpenFile(reservation.get(), held) || !platform::IdentifyEntry(to, now, type) ||
      !(held == now))
    return false;
  result = platform::RenameReplacing(from, to);
  return true;
}

// The target is made exclusively and holds the reservation's text before
// `from` is renamed onto it, so the rename replaces only the reservation.
// It stays locked and open until the rename is done; on failure it goes.
FsResult MoveOntoReservation(const std::string& from, const std::string& to) {
  FileIdentity source;
  EntryType type = EntryType::File;
  if (platform::IdentifyEntry(from, source, type) && type == EntryType::Folder) {
    FsError made = platform::MakeFolder(to);
    if (made != FsError::None) return {made, 0};
    FsResult moved = platform::RenameReplacing(from, to);
    if (!moved.ok()) platform::RemoveFolder(to);
    return moved;
  }
  FsResult why;
  FileHandle reservation(platform::CreateOwnedFile(to, true, &why));
  if (!reservation) {
    FsResult taken = why;
    if (why.error == FsError::AlreadyExists && TakeStaleReservation(from, to, taken)) return taken;
    return why;
  }
  const std::string text = ReservationText();
  FileIdentity mine, now;
  bool written = fwrite(text.data(), 1, text.size(), reservation.get()) == text.size() &&
                 fflush(reservation.get()) == 0;
  if (!written) {
    int err = errno;  // such as a full disk: the reservation needs room, a rename none
    reservation.reset();
    platform::RemoveFile(to);
    return {FsError::Other, err};
  }
  if (!platform::IdentifyOpenFile(reservation.get(), mine) || !platform::IdentifyEntry(to, now, type) ||
      !(mine == now))
    return {FsError::AlreadyExists, 0};
  FsResult moved = platform::RenameReplacing(from, to);
  if (!moved.ok()) platform::RemoveFile(to);
  return moved;
}

// A hard link cannot replace a target; the old name goes once the new one
// exists. Unsupported when the file system has no hard links for this file.
FsResult MoveByLink(const std::string& from, const std::string& to) {
  FsResult linked = platform::LinkFile(from, to);
  if (linked.error == FsError::AlreadyExists) {
    // The target is the file itself when a run was stopped between the
    // link and the removal: the move only has to be finished.
    FileIdentity a, b;
    EntryType typeA, typeB;
    if (platform::IdentifyEntry(from, a, typeA) && platform::IdentifyEntry(to, b, typeB) &&
        typeA == EntryType::File && a == b)
      return platform::RemoveFile(from);
    TakeStaleReservation(from, to, linked);
    return linked;
  }
  if (!linked.ok()) return linked;
  FsResult gone = platform::RemoveFile(from);
  if (!gone.ok()) platform::RemoveFile(to);
  return gone;
}

FsResult MoveAnyWay(const std::string& from, const std::string& to) {
  if (FirstWay == MoveWay::NoReplaceRename) {
    FsResult renamed = platform::RenameNoReplace(from, to);
    if (renamed.error == FsError::AlreadyExists) TakeStaleReservation(from, to, renamed);
    if (renamed.error != FsError::Unsupported) return renamed;
  }
  if (FirstWay != MoveWay::Reservation) {
    FsResult linked = MoveByLink(from, to);
    if (linked.error != FsError::Unsupported) return linked;
  }
  return MoveOntoReservation(from, to);
}

MoveOutcome Outcome(MoveOutcome::Kind kind, FsResult why = {}) {
  MoveOutcome outcome;
  outcome.kind = kind;
  outcome.why = why;
  return outcome;
}

// Size and CRC-32 of an open file, read whole from its start; when `copy`
// is open every byte also goes there. False on any read or write error.
bool ReadSums(platform::InputFile& file, FILE* copy, uint64_t& size, uint32_t& crc) {
  static std::vector<unsigned char> buffer;
  if (buffer.empty()) buffer.resize(CopyPiece);
  size = 0;
  crc = 0;
  for (;;) {
    size_t got = file.ReadAt(size, buffer.data(), buffer.size());
    crc = Crc32(crc, buffer.data(), got);
    size += got;
    if (copy && got > 0 && fwrite(buffer.data(), 1, got, copy) != got) return false;
    if (got < buffer.size()) return size == file.Size();
  }
}

// "{Dorv}copy.Dorv<process>[-n].tmp" (the run's own temporary name) gives
// the process, and the form older versions used, "{Dorv}<n>.tmp" with n
// below 100, gives 0 (no owner known); false for any other name.
bool CopyOwner(const std::string& name, long& owner) {
  const std::string marker = TempNameMarker, kind = ".tmp";
  owner = 0;
  if (IsRunFileName(name, marker + CopyStem, kind.c_str())) {
    owner = OwnerOfRunFile(name);
    return true;
  }
  if (name.size() <= marker.size() + kind.size() || name.compare(0, marker.size(), marker) != 0 ||
      name.compare(name.size() - kind.size(), kind.size(), kind) != 0)
    return false;
  const std::string middle = name.substr(marker.size(), name.size() - marker.size() - kind.size());
  long number = 0;
  return middle.size() <= 2 && (middle == "0" || ParseProcess(middle.data(), middle.size(), number));
}

// A file of this run's own in `folder` (with its trailing separator) for a
// copy: another run's is never written over, and one a killed run left is
// known as such. `name` is its path; empty, with `why`, when none could be made.
FileHandle CreateRunCopy(const std::string& folder, std::string& name, FsResult& why) {
  FileHandle out;
  for (int attempt = 0; attempt < 10 && !out; ++attempt) {
    name = TemporaryName(folder + TempNameMarker + CopyStem, attempt);
    out.reset(platform::CreateOwnedFile(name, true, &why));
  }
  if (!out) name.clear();
  return out;
}

// Writes the copy `out` to the disk, closes it and reads it back: true when
// it holds `size` bytes of CRC-32 `crc`. `error` is the system's reason
// when a step failed, 0 when the bytes were not those.
bool SyncedAndChecked(FileHandle& out, const std::string& path, uint64_t size, uint32_t crc, int& error) {
  error = 0;
  bool synced = platform::SyncFile(out.get());
  if (!synced) error = platform::LastError();
  if (fclose(out.release()) != 0 && synced) {
    error = platform::LastError();
    synced = false;
  }
  if (!synced) return false;
  if (AfterCopyWritten) AfterCopyWritten(path);
  platform::InputFile back;
  uint64_t backSize = 0;
  uint32_t backCrc = 0;
  if (!back.Open(path) || !ReadSums(back, nullptr, backSize, backCrc)) {
    error = platform::LastError();  // (none given: taken for bytes that do not check)
    return false;
  }
  return backSize == size && backCrc == crc;
}

// The image's bytes to `out`, in pieces through one buffer when their bits
// are to be reversed.
bool WriteImage(FILE* out, const NewImage& image) {
  if (!image.reverseBits) return fwrite(image.bytes, 1, image.length, out) == image.length;
  static unsigned char piece[64 * 1024];
  for (uint32_t at = 0; at < image.length;) {
    size_t n = image.length - at < sizeof piece ? image.length - at : sizeof piece;
    for (size_t i = 0; i < n; ++i) piece[i] = ByteReversal.table[image.bytes[at + i]];
    if (fwrite(piece, 1, n, out) != n) return false;
    at += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

void SetMoveWayForTesting(MoveWay first) {
  if (platform::MovesMayReserve) FirstWay = first;
}

void SetBeforeMoveForTesting(void (*hook)(const std::string& from)) { BeforeMove = hook; }

void SetAfterCopyWrittenForTesting(void (*hook)(const std::string& temp)) { AfterCopyWritten = hook; }

void ResetSafeMove() {
  FirstWay = MoveWay::NoReplaceRename;
  BeforeMove = nullptr;
  AfterCopyWritten = nullptr;
}

FsResult SafeMove(const std::string& from, const std::string& to) {
  if (platform::SameEntryName(from, to)) {
    if (Exists(from)) return {};
    return platform::RenameNoReplace(from, to);  // the system's own word for a name that is not there
  }
  FsResult moved = MoveAnyWay(from, to);
  // Windows answers "access denied" for a name that is a folder or in use:
  // such a target is taken. Where nothing is at the name, the folder refuses.
  if (moved.error == FsError::AccessDenied && Exists(to)) moved.error = FsError::AlreadyExists;
  return moved;
}

bool ReadFileMove::StillTheFileRead() {
  if (!read_.known) return false;
  EntryType type;
  // StillSameFile first: a test's racer runs there.
  if (!platform::StillSameFile(from_, read_) || !platform::IdentifyEntry(from_, entry_, type)) return false;
  // What the name is itself, seen now, is what the target must show after
  // the move; a link leads to the file read as it is seen now.
  if (type == EntryType::File) return entry_ == read_;
  FileIdentity through;
  return type == EntryType::Link && platform::IdentifyPath(from_, through) && through == read_;
}

MoveOutcome ReadFileMove::MoveTo(const std::string& to) {
  if (BeforeMove) BeforeMove(from_);
  FsResult moved = SafeMove(from_, to);
  if (!moved.ok()) return Outcome(MoveOutcome::Kind::NotMoved, moved);
  FileIdentity now;
  EntryType type;
  if (platform::IdentifyEntry(to, now, type) && now == entry_) return Outcome(MoveOutcome::Kind::Moved);
  // Another file took the name in the instant between the look and the
  // rename: it goes back where it was.
  FsResult back = SafeMove(to, from_);
  return Outcome(back.ok() ? MoveOutcome::Kind::Changed : MoveOutcome::Kind::Stranded, back);
}

MoveIntoFolder::MoveIntoFolder(const std::string& from, const FileIdentity& read, const std::string& folder)
    : move_(from, read), from_(from), folder_(folder), read_(read) {}

MoveIntoFolder::~MoveIntoFolder() {
  if (!copy_.empty()) platform::RemoveFile(copy_);
}

bool MoveIntoFolder::Sums(const std::string& path, uint64_t& size, uint32_t& crc) {
  platform::InputFile file;
  return file.Open(path) && ReadSums(file, nullptr, size, crc);
}

// The original's size and CRC-32, read through a handle that is the file read.
bool MoveIntoFolder::SourceSums() {
  if (summed_) return true;
  platform::InputFile file;
  summed_ = file.Open(from_) && file.Identity() == read_ && ReadSums(file, nullptr, size_, crc_);
  return summed_;
}

bool MoveIntoFolder::HoldsWholeCopy(const std::string& to) {
  FileIdentity there;
  EntryType type;
  if (!platform::IdentifyEntry(to, there, type) || type != EntryType::File) return false;
  if (there.size != read_.size) return false;
  uint64_t size = 0;
  uint32_t crc = 0;
  return SourceSums() && Sums(to, size, crc) && size == size_ && crc == crc_;
}

MoveOutcome MoveIntoFolder::MakeCopy() {
  platform::InputFile in;
  if (!in.Open(from_)) return Outcome(MoveOutcome::Kind::NotMoved, {FsError::Other, 0});
  if (!(in.Identity() == read_)) return Outcome(MoveOutcome::Kind::Changed);
  FsResult why;
  FileHandle out = CreateRunCopy(folder_, copy_, why);
  if (!out) return Outcome(MoveOutcome::Kind::NotMoved, {FsError::Other, 0});
  summed_ = ReadSums(in, out.get(), size_, crc_);
  int error = 0;
  bool ok = summed_ && SyncedAndChecked(out, copy_, size_, crc_, error);
  EntryType type;
  if (ok) platform::KeepFileAttributes(from_, copy_);
  if (!ok || !platform::IdentifyEntry(copy_, copyIdentity_, type)) {
    platform::RemoveFile(copy_);
    copy_.clear();
    return Outcome(MoveOutcome::Kind::NotMoved, {FsError::Other, 0});
  }
  return Outcome(MoveOutcome::Kind::Moved);
}

// The original goes only while its name leads to the file copied; else a
// copy put in place for it goes again, and the original stays.
MoveOutcome MoveIntoFolder::RemoveOriginal(const std::string& placed) {
  auto withdraw = [&] {
    if (!placed.empty()) RemovePlaced(placed, copyIdentity_);
  };
  FileIdentity now;
  if (!platform::IdentifyPath(from_, now) || !(now == read_)) {
    withdraw();
    return Outcome(MoveOutcome::Kind::Changed);
  }
  FsResult gone = platform::RemoveFile(from_);
  if (!gone.ok()) {
    withdraw();
    return Outcome(MoveOutcome::Kind::NotMoved, gone);
  }
  return Outcome(MoveOutcome::Kind::Moved);
}

MoveOutcome MoveIntoFolder::MoveTo(const std::string& to) {
  if (!move_.StillTheFileRead()) return Outcome(MoveOutcome::Kind::Changed);
  if (!crossing_) {
    MoveOutcome renamed = move_.MoveTo(to);
    // A taken name on another file system may be this file's own copy (a
    // rename within one file system leaves no copy behind).
    FileIdentity there;
    EntryType type;
    if (renamed.Taken() && platform::IdentifyEntry(to, there, type) && there.device != read_.device &&
        HoldsWholeCopy(to))
      return RemoveOriginal(std::string());
    if (renamed.kind != MoveOutcome::Kind::NotMoved || renamed.why.error != FsError::OtherDevice) return renamed;
    crossing_ = true;
  }
  if (HoldsWholeCopy(to)) return RemoveOriginal(std::string());
  if (copy_.empty()) {
    MoveOutcome copied = MakeCopy();
    if (copied.kind != MoveOutcome::Kind::Moved) return copied;
  }
  FsResult placed = SafeMove(copy_, to);
  if (!placed.ok()) return Outcome(MoveOutcome::Kind::NotMoved, placed);
  copy_.clear();
  return RemoveOriginal(to);
}

MoveOutcome PlaceNewImage(const NewImage& image, const std::string& folder, const std::string& to,
                          FileIdentity& placed, bool& checkFailed) {
  checkFailed = false;
  if (Exists(to)) return Outcome(MoveOutcome::Kind::NotMoved, {FsError::AlreadyExists, 0});
  std::string temp;
  FsResult why;
  FileHandle out = CreateRunCopy(folder, temp, why);
  if (!out) return Outcome(MoveOutcome::Kind::NotMoved, why);
  int error = 0;
  bool written = WriteImage(out.get(), image);
  if (!written) {
    error = platform::LastError();
    out.reset();
  }
  bool ok = written && SyncedAndChecked(out, temp, image.size, image.crc, error);
  EntryType type;
  if (ok && !platform::IdentifyEntry(temp, placed, type)) {
    ok = false;
    error = platform::LastError();
  }
  if (!ok) {
    checkFailed = error == 0;
    platform::RemoveFile(temp);
    return Outcome(MoveOutcome::Kind::NotMoved, {FsError::Other, error});
  }
  FsResult moved = SafeMove(temp, to);
  if (!moved.ok()) {
    platform::RemoveFile(temp);
    return Outcome(MoveOutcome::Kind::NotMoved, moved);
  }
  return Outcome(MoveOutcome::Kind::Moved);
}

void RemovePlaced(const std::string& path, const FileIdentity& placed) {
  FileIdentity there;
  EntryType type;
  if (platform::IdentifyEntry(path, there, type) && there == placed) platform::RemoveFile(path);
}

void RemoveStaleCopies(const std::string& folder) {
  std::vector<std::string> names;
  platform::ListNames(folder, TempNameMarker, ".tmp", names);
  for (const std::string& name : names) {
    long owner = 0;
    if (!CopyOwner(name, owner) || (owner > 0 && platform::ProcessAlive(owner))) continue;
    platform::RemoveUnownedFile(folder + name);
  }
}
