// Archive reader for the kinds this project does not decode itself: 7z, and
// RAR of the 2.9 and 5 generations, on top of libarchive. Entries are taken
// in archive order from one open archive, so a solid archive is decoded
// once however many of its entries are read. Like the ZIP and RAR readers
// it prints nothing; its callers report.
//
// Builds without libarchive (the Windows build) keep this interface, but
// nothing opens: LibarchiveBuiltIn() tells the callers to keep to the
// project's own readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/messages.h"

struct archive;

enum class LibarchiveFormat {
  SevenZip,
  Rar,  // the 2.9 generation and RAR 5
};

struct LibarchiveEntry {
  std::string name;        // UTF-8 with '/' between folders, as libarchive gives it
  uint64_t size = 0;       // the listed size, when sizeKnown
  bool sizeKnown = false;  // false: the size shows only when the entry is decoded
  bool regular = false;    // a file, not a folder, link or device
};

enum class LibarchiveResult {
  Whole,     // every byte of the entry, and the format's own checks passed
  TooLarge,  // the entry holds more than the room given; the room is full
  Damaged,   // the entry could not be decoded whole or failed its check
};

struct ArchiveFree {
  void operator()(archive* a) const;
};

// An archive open for reading. It must stay where it is while open (the
// library holds its address).
struct LibarchiveReading {
  LibarchiveEntry entry;  // the entry reached by the last LibarchiveNextEntry
  size_t index = 0;       // its place in archive order, from 0

  std::unique_ptr<archive, ArchiveFree> handle;
  FileHandle file;
  std::string path;
  LibarchiveFormat format = LibarchiveFormat::SevenZip;
  int64_t fileSize = 0;
  std::vector<unsigned char> block;  // what the library reads the file through
  size_t reached = 0;        // entries reached since the open
  bool firstWaiting = false; // the open read the first header already
  bool atEntry = false;      // the entry's data has not been read yet
  bool broken = false;       // the library gave up on this open
  int reopens = 0;
  int openError = 0;         // the system's error when the file itself could not be opened
};

bool LibarchiveBuiltIn();

// The length a 7z file's start header claims for the whole file (the 32
// bytes of that header, the packed data and the headers at its end), and
// the file's own length: a longer claim is a file cut short. 0 when the
// file does not begin with the 7z signature; `damaged` when the start
// header fails its CRC-32 (the claim is then only its own 32 bytes).
uint64_t SevenZipClaimedLength(const char* path, uint64_t& actual, bool& damaged);

// From here on this thread opens no archive through the library: each
// open fails and notes a shortage (platform::NoteShortage). A worker reading
// ahead under a memory limit does this, because the library's decoding
// takes what an archive declares (a 7z dictionary of up to 64 MiB is
// common) and its out-of-memory handler ends the process; such a file is
// read at its turn by the walk, which has room kept for it.
void RefuseLibarchiveOnThisThread();

// Opens the archive and reads its first header: false when the file cannot
// be opened, is not an archive of that format, or its first header cannot
// be read. An archive without entries opens.
bool LibarchiveOpen(LibarchiveReading& r, const char* path, LibarchiveFormat format);
void LibarchiveClose(LibarchiveReading& r);

// Walks on to the next entry (r.entry, r.index); false at the end or when
// the headers cannot be read any further. After an entry whose data broke
// the library, the archive is opened again and walked to the entry after
// it, a few times per archive at most, so that one damaged entry does not
// hide the rest.
bool LibarchiveNextEntry(LibarchiveReading& r);

// Reads the current entry's data into out, which has room for `room`
// bytes; *produced is the number of bytes put there. An entry's data can be
// read once.
LibarchiveResult LibarchiveReadEntry(LibarchiveReading& r, unsigned char* out, uint32_t room, uint32_t* produced);
