// The libarchive reader over any file: the walk in archive order, entries
// read into exactly sized buffers with the room the input chooses, an entry
// read twice, and the reader after its close.
//
// Input: the flags byte, then the archive.
//   0x01     RAR (the 2.9 generation and RAR 5); else 7z
//   0x02     every entry read is read a second time
//   0x0C     which entries are read: all, even places, odd places, none
//   0x30     the room: the listed size, one less, one more, the chosen room
//            (the chosen room where the size is not known or past ReadLimit)
//   0xC0     the chosen room: 0, 511, 64 KiB, ReadLimit
//
// libarchive is not instrumented: what it says of each entry and read (the
// format it found, its message) is fed back as outcomes instead.
#include "archive/libarchive_reader.h"
#include "fuzz_support.h"
#include "null_allocations.h"

#ifdef DORV_HAVE_LIBARCHIVE
#include <archive.h>
#endif

namespace {

// Larger rooms are not given: the scan never gives more than the
// identification window, and the buffer would only cost time.
constexpr uint32_t ReadLimit = 1u << 20;
constexpr uint32_t ChosenRooms[] = {0, 511, 64u << 10, ReadLimit};
// The reader's own bound on opening again after a broken entry.
constexpr int MaxReopens = 4;

bool Wanted(uint8_t flags, size_t index) {
  switch (flags >> 2 & 3) {
    case 0: return true;
    case 1: return index % 2 == 0;
    case 2: return index % 2 == 1;
    default: return false;
  }
}

uint32_t Room(uint8_t flags, const LibarchiveEntry& entry) {
  uint32_t chosen = ChosenRooms[flags >> 6];
  int way = flags >> 4 & 3;
  if (way == 3 || !entry.sizeKnown || entry.size > ReadLimit) return chosen;
  uint32_t listed = static_cast<uint32_t>(entry.size);
  if (way == 1) return listed > 0 ? listed - 1 : 0;
  if (way == 2) return listed + 1;
  return listed;
}

// The library's view of the open archive: its format and last message.
uint64_t LibraryKey(const LibarchiveReading& r) {
#ifdef DORV_HAVE_LIBARCHIVE
  if (archive* a = r.handle.get()) return dorvfuzz::Mix(archive_format(a), dorvfuzz::MessageKey(archive_error_string(a)));
#else
  (void)r;
#endif
  return 0;
}

void CheckRead(const LibarchiveReading& r, LibarchiveResult result, uint32_t room, uint32_t produced) {
  dorvfuzz::Check(result == LibarchiveResult::Whole || result == LibarchiveResult::TooLarge ||
                      result == LibarchiveResult::Damaged,
                  "unknown result");
  dorvfuzz::Check(produced <= room, "more bytes made than the room holds");
  if (result == LibarchiveResult::TooLarge) dorvfuzz::Check(produced == room, "too large with room left");
  if (result == LibarchiveResult::Whole && r.entry.sizeKnown)
    dorvfuzz::Check(produced == r.entry.size, "whole with a size other than the listed one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t flags = in.Byte();
  LibarchiveFormat format = flags & 1 ? LibarchiveFormat::Rar : LibarchiveFormat::SevenZip;
  dorvfuzz::WriteFile("a", in.Rest());

  LibarchiveReading r;
  if (LibarchiveOpen(r, "a", format)) {
    size_t next = 0;
    while (LibarchiveNextEntry(r)) {
      dorvfuzz::Check(r.index == next, "entries out of archive order");
      dorvfuzz::Check(r.reopens <= MaxReopens, "opened again past the bound");
      ++next;
      uint64_t place = dorvfuzz::Mix(flags & 1, r.index < 8 ? r.index : 8);
      dorvfuzz::Outcome(dorvfuzz::Mix(dorvfuzz::Mix(place, (r.entry.sizeKnown ? 2 : 0) + (r.entry.regular ? 1 : 0)), LibraryKey(r)));
      if (!Wanted(flags, r.index)) continue;
      uint32_t room = Room(flags, r.entry);
      dorvfuzz::ExactBuffer out(room);
      uint32_t produced = 0;
      LibarchiveResult result = LibarchiveReadEntry(r, out.data(), room, &produced);
      CheckRead(r, result, room, produced);
      dorvfuzz::Outcome(dorvfuzz::Mix(dorvfuzz::Mix(place, 16 + static_cast<int>(result)), LibraryKey(r)));
      if (flags & 0x02) {
        result = LibarchiveReadEntry(r, out.data(), room, &produced);
        dorvfuzz::Check(result == LibarchiveResult::Damaged && produced == 0, "an entry read twice");
      }
    }
    dorvfuzz::Check(r.reopens <= MaxReopens, "opened again past the bound");
    dorvfuzz::Outcome(dorvfuzz::Mix(dorvfuzz::Mix(flags & 1, 32 + r.reopens), LibraryKey(r)));
  }
  LibarchiveClose(r);
  dorvfuzz::Check(!LibarchiveNextEntry(r), "an entry after the close");
  uint32_t produced = 1;
  unsigned char byte;
  dorvfuzz::Check(LibarchiveReadEntry(r, &byte, 1, &produced) == LibarchiveResult::Damaged && produced == 0,
                  "data after the close");
  return 0;
}
