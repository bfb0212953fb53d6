// Moves that never replace a file: the policy over the platform's steps.
// A rename that refuses to replace; where the file system has none, a hard
// link and the removal of the old name, or else a reservation of the
// target renamed over; what a killed run left of either; the check that a
// name still leads to the file that was read; and the checked copy to
// another file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// The ways a move can take, best first. Tests make it start further down
// the list, as on a file system that lacks what the earlier ways need
// (Windows has the first way only: there this changes nothing).
enum class MoveWay { NoReplaceRename, HardLink, Reservation };
void SetMoveWayForTesting(MoveWay first);  // NoReplaceRename: back to normal
// A test's racer, run just before each move of a file that was read, after
// the look that found it to be that file.
void SetBeforeMoveForTesting(void (*hook)(const std::string& from));  // nullptr: none
// Run on each checked copy or new image once it is written and closed,
// before it is read back and checked: a test may spoil it there.
void SetAfterCopyWrittenForTesting(void (*hook)(const std::string& temp));  // nullptr: none
// Every test hook back to normal.
void ResetSafeMove();

// A reservation holds this text followed by the process number of the run
// that made it and a line end, written before the run renames onto it. Only
// a reservation of a process that is no longer alive, held by nobody, is
// ever taken over; any other file at a target, an empty one included, is
// a taken name.
inline constexpr char ReservationMarker[] = "{Dorv} reserved by process ";

// Moves a file or folder to `to` without replacing anything there. Moving
// a file onto its own name succeeds. AlreadyExists: the name is taken, by
// anything that exists there (a system that answers "access denied" for a
// name in use says so of a taken name). The one thing a move takes over is
// a reservation left by a killed run (above); a target that is another
// name of the file itself (a move by hard link cut short) ends that move.
platform::FsResult SafeMove(const std::string& from, const std::string& to);

// What became of a move of a file that was read.
struct MoveOutcome {
  enum class Kind {
    Moved,
    NotMoved,  // the system refused: `why` (AlreadyExists: the name is taken)
    Changed,   // the name leads to another file than the one read; it stays where it is
    Stranded,  // the move took another file along and could not bring it back: it is at the target
  };
  Kind kind = Kind::Moved;
  platform::FsResult why;
  bool Taken() const { return kind == Kind::NotMoved && why.error == platform::FsError::AlreadyExists; }
};

// The moves of one file that was read: each goes ahead only while the name
// still leads to that file, and one that took another file along (the tree
// changed in the instant between the look and the rename) is undone.
class ReadFileMove {
 public:
  ReadFileMove(const std::string& from, const platform::FileIdentity& read) : from_(from), read_(read) {}

  // True when the name still leads to the file read; an unknown identity
  // never does.
  bool StillTheFileRead();
  // Moves it to `to`, once StillTheFileRead has said so.
  MoveOutcome MoveTo(const std::string& to);

 private:
  std::string from_;
  platform::FileIdentity read_;
  platform::FileIdentity entry_;  // the name itself (the file, or a link to it) as last seen
};

// Moves of one file that was read into a folder that may be on another
// file system. There the file is copied under a temporary name of this
// run's own, written to the disk, read back and checked (size and CRC-32),
// renamed to its name without replacing anything, and only then is the
// original removed; the copy is made once however many names are tried. A
// name that already holds a whole copy of the file (what a run killed
// before it removed the original leaves) ends the move: only the original
// goes.
class MoveIntoFolder {
 public:
  MoveIntoFolder(const std::string& from, const platform::FileIdentity& read, const std::string& folder);
  ~MoveIntoFolder();  // a copy that was not put in place is removed
  MoveIntoFolder(const MoveIntoFolder&) = delete;
  MoveIntoFolder& operator=(const MoveIntoFolder&) = delete;

  MoveOutcome MoveTo(const std::string& to);

 private:
  bool Sums(const std::string& path, uint64_t& size, uint32_t& crc);
  bool SourceSums();
  bool HoldsWholeCopy(const std::string& to);
  MoveOutcome MakeCopy();
  MoveOutcome RemoveOriginal(const std::string& placed);

  ReadFileMove move_;
  std::string from_, folder_;
  platform::FileIdentity read_;
  bool crossing_ = false;
  bool summed_ = false;  // size_ and crc_ are the original's
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  std::string copy_;  // the checked copy not yet in place; empty when none
  platform::FileIdentity copyIdentity_;
};

// An image to be written anew: its bytes (each byte's bits reversed on the
// way out with reverseBits), and the size and CRC-32 the file written must
// have.
struct NewImage {
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  bool reverseBits = false;
  uint64_t size = 0;
  uint32_t crc = 0;
};
// Writes the image to `to` in `folder` (with its trailing separator): under
// a temporary name of this run's own beside it, written to the disk, read
// back and checked, then renamed to `to` without replacing anything (a name
// already taken is left alone before anything is written). Moved: `placed`
// is the file put in place. NotMoved: Taken(), or the system's reason; a
// file written that failed its check sets `checkFailed`. Nothing of the
// temporary file is left either way.
MoveOutcome PlaceNewImage(const NewImage& image, const std::string& folder, const std::string& to,
                          platform::FileIdentity& placed, bool& checkFailed);
// Removes `path` while it is still the file `placed` (a file put in place
// whose move has to be undone).
void RemovePlaced(const std::string& path, const platform::FileIdentity& placed);

// Removes from `folder` the temporary copies that runs killed while copying
// into it left: this tool's names of them, exactly, of runs no longer alive.
void RemoveStaleCopies(const std::string& folder);
