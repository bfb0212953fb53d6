// libarchive behind the reader interface. The library reads the file
// through callbacks on a file opened by the platform layer, so that pipes
// and devices are refused as everywhere else, and it is given only the
// formats asked for: never the library's whole range of formats and
// filters for a file that merely has a 7z or RAR name.
#include "archive/libarchive_reader.h"

#include <zlib.h>

#include <cstring>

#include "platform/platform.h"

namespace {

uint64_t Le64(const unsigned char* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

}  // namespace

// The start header: the signature, the version (2 bytes), the CRC-32 of the
// 20 bytes after it, then where the header at the end lies after these 32
// bytes (8 bytes) and its length (8 bytes).
uint64_t SevenZipClaimedLength(const char* path, uint64_t& actual, bool& damaged) {
  static const unsigned char Signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  actual = 0;
  damaged = false;
  FileHandle file(platform::OpenFile(path, "rb"));
  unsigned char start[32];
  if (!file || fread(start, 1, sizeof start, file.get()) != sizeof start ||
      std::memcmp(start, Signature, sizeof Signature) != 0)
    return 0;
  if (!platform::SeekFile(file.get(), 0, SEEK_END)) return 0;
  int64_t size = platform::TellFile(file.get());
  actual = size > 0 ? static_cast<uint64_t>(size) : 0;
  uint32_t crc = static_cast<uint32_t>(crc32(0, start + 12, 20));
  uint32_t stored = static_cast<uint32_t>(start[8]) | static_cast<uint32_t>(start[9]) << 8 |
                    static_cast<uint32_t>(start[10]) << 16 | static_cast<uint32_t>(start[11]) << 24;
  uint64_t offset = Le64(start + 12), length = Le64(start + 20);
  // Sums past 64 bits are no length a file has.
  if (crc != stored || offset > UINT64_MAX - 32 || length > UINT64_MAX - 32 - offset) {
    damaged = true;
    return sizeof start;
  }
  return sizeof start + offset + length;
}

#ifdef DORV_HAVE_LIBARCHIVE

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/utf8.h"

namespace {

constexpr size_t BlockSize = 128 * 1024;
// Opens again after a broken entry; each costs at most one more walk (and,
// in a solid archive, one more decoding) up to where the walk was.
constexpr int MaxReopens = 4;

LibarchiveReading& Client(void* data) { return *static_cast<LibarchiveReading*>(data); }

// A failure of the library that was its want of memory, not the archive's
// fault, is noted for the thread (a worker reading ahead hands the file back).
void NoteIfShort(archive* a) {
  if (archive_errno(a) == ENOMEM) platform::NoteShortage();
}

la_ssize_t ReadBlock(archive* a, void* data, const void** block) {
  LibarchiveReading& r = Client(data);
  size_t n = fread(r.block.data(), 1, r.block.size(), r.file.get());
  if (n == 0 && ferror(r.file.get())) {
    archive_set_error(a, EIO, "read error");
    return -1;
  }
  *block = r.block.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t SeekBlock(archive*, void* data, la_int64_t offset, int whence) {
  LibarchiveReading& r = Client(data);
  if (!platform::SeekFile(r.file.get(), offset, whence)) return ARCHIVE_FATAL;
  return platform::TellFile(r.file.get());
}

// Skips forward, never past the end of the file.
la_int64_t SkipBlock(archive*, void* data, la_int64_t request) {
  LibarchiveReading& r = Client(data);
  int64_t at = platform::TellFile(r.file.get());
  if (at < 0 || request <= 0) return 0;
  int64_t step = request < r.fileSize - at ? request : r.fileSize - at;
  if (step <= 0 || !platform::SeekFile(r.file.get(), step, SEEK_CUR)) return 0;
  return step;
}

// The UTF-8 form of a wide name: UTF-16 where wchar_t has 16 bits (Windows),
// UTF-32 elsewhere. False on a lone surrogate or a value past Unicode.
bool Utf8OfWide(const wchar_t* wide, std::string& out) {
  out.clear();
  for (; *wide; ++wide) {
    uint32_t c = static_cast<uint32_t>(*wide);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c < 0xDC00) {
        uint32_t low = static_cast<uint32_t>(wide[1]);
        if (low < 0xDC00 || low >= 0xE000) return false;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++wide;
      }
    }
    if (!AppendUtf8(c, out)) return false;
  }
  return true;
}

// The entry's name in UTF-8. On Windows the library keeps a name stored in
// UTF-16 (7z, RAR's Unicode names) in its wide form and makes the UTF-8 form
// through the C library's locale, which cannot hold most characters there:
// the wide form is then converted here.
void TakeName(std::string& name, archive_entry* e) {
  if (const char* utf8 = archive_entry_pathname_utf8(e)) {
    name.assign(utf8);
    return;
  }
  const wchar_t* wide = archive_entry_pathname_w(e);
  if (wide && Utf8OfWide(wide, name)) return;
  const char* bytes = archive_entry_pathname(e);
  name.assign(bytes ? bytes : "");
}

void TakeEntry(LibarchiveReading& r, archive_entry* e) {
  TakeName(r.entry.name, e);
  r.entry.sizeKnown = archive_entry_size_is_set(e) && archive_entry_size(e) >= 0;
  r.entry.size = r.entry.sizeKnown ? static_cast<uint64_t>(archive_entry_size(e)) : 0;
  r.entry.regular = archive_entry_filetype(e) == AE_IFREG;
  r.index = r.reached++;
  r.atEntry = true;
}

// The next header; false at the end, or when the headers cannot be read on.
bool NextHeader(LibarchiveReading& r) {
  platform::Utf8Conversions utf8;
  archive_entry* e = nullptr;
  int status = archive_read_next_header(r.handle.get(), &e);
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {  // a name in another charset warns
    if (status != ARCHIVE_EOF) NoteIfShort(r.handle.get());
    return false;
  }
  TakeEntry(r, e);
  return true;
}

bool Advance(LibarchiveReading& r) {
  r.atEntry = false;
  if (r.firstWaiting) {
    r.firstWaiting = false;
    r.atEntry = true;
    return true;
  }
  return NextHeader(r);
}

// Opens r.path afresh and reads the first header.
bool Start(LibarchiveReading& r) {
  r.handle.reset();
  r.file.reset(platform::OpenFile(r.path, "rb"));
  r.reached = 0;
  r.firstWaiting = r.atEntry = r.broken = false;
  r.openError = 0;
  if (!r.file) {
    r.openError = platform::LastError();
    return false;
  }
  setvbuf(r.file.get(), nullptr, _IONBF, 0);  // the library reads whole blocks
  if (!platform::SeekFile(r.file.get(), 0, SEEK_END) || (r.fileSize = platform::TellFile(r.file.get())) < 0 ||
      !platform::SeekFile(r.file.get(), 0, SEEK_SET))
    return false;
  if (r.block.empty()) r.block.resize(BlockSize);

  r.handle.reset(archive_read_new());
  archive* a = r.handle.get();
  if (!a) {
    platform::NoteShortage();
    return false;
  }
  if (r.format == LibarchiveFormat::SevenZip) {
    archive_read_support_format_7zip(a);
  } else {
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
  }
  archive_read_set_read_callback(a, ReadBlock);
  archive_read_set_seek_callback(a, SeekBlock);
  archive_read_set_skip_callback(a, SkipBlock);
  archive_read_set_callback_data(a, &r);
  platform::Utf8Conversions utf8;
  if (archive_read_open1(a) != ARCHIVE_OK) {
    NoteIfShort(a);
    return false;
  }

  archive_entry* e = nullptr;
  int status = archive_read_next_header(a, &e);
  if (status == ARCHIVE_EOF) return true;  // no entries
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
    NoteIfShort(a);
    return false;
  }
  TakeEntry(r, e);
  r.atEntry = false;
  r.firstWaiting = true;
  return true;
}

LibarchiveResult Failed(LibarchiveReading& r, la_ssize_t status) {
  NoteIfShort(r.handle.get());
  if (status == ARCHIVE_FATAL) r.broken = true;
  return LibarchiveResult::Damaged;
}

}  // namespace

void ArchiveFree::operator()(archive* a) const { archive_read_free(a); }

bool LibarchiveBuiltIn() { return true; }

namespace {
thread_local bool refused = false;
}  // namespace

void RefuseLibarchiveOnThisThread() { refused = true; }

bool LibarchiveOpen(LibarchiveReading& r, const char* path, LibarchiveFormat format) {
  LibarchiveClose(r);
  if (refused) {
    platform::NoteShortage();
    return false;
  }
  r.path = path;
  r.format = format;
  r.reopens = 0;
  if (Start(r)) return true;
  LibarchiveClose(r);
  return false;
}

void LibarchiveClose(LibarchiveReading& r) {
  r.handle.reset();
  r.file.reset();
  r.reached = r.index = 0;
  r.firstWaiting = r.atEntry = r.broken = false;
}

bool LibarchiveNextEntry(LibarchiveReading& r) {
  if (!r.handle) return false;
  if (r.broken) {
    if (r.reopens >= MaxReopens) return false;
    ++r.reopens;
    size_t passed = r.reached;
    if (!Start(r)) {
      LibarchiveClose(r);
      return false;
    }
    // Headers only: the library skips the data of entries not read.
    for (size_t i = 0; i < passed; ++i)
      if (!Advance(r)) return false;
  }
  return Advance(r);
}

LibarchiveResult LibarchiveReadEntry(LibarchiveReading& r, unsigned char* out, uint32_t room, uint32_t* produced) {
  *produced = 0;
  if (!r.handle || !r.atEntry) return LibarchiveResult::Damaged;
  r.atEntry = false;
  archive* a = r.handle.get();
  uint32_t got = 0;
  for (;;) {
    la_ssize_t n;
    if (got == room) {
      // Full: one more byte tells whether the entry ends here.
      unsigned char probe;
      n = archive_read_data(a, &probe, 1);
      *produced = got;
      if (n > 0) return LibarchiveResult::TooLarge;
    } else {
      n = archive_read_data(a, out + got, room - got);
      if (n > 0) {
        got += static_cast<uint32_t>(n);
        continue;
      }
      *produced = got;
    }
    if (n < 0) return Failed(r, n);
    // The end of the data: short of the listed size is a damaged entry.
    if (r.entry.sizeKnown && got != r.entry.size) return LibarchiveResult::Damaged;
    return LibarchiveResult::Whole;
  }
}

#else  // no libarchive in this build: nothing opens

void ArchiveFree::operator()(archive*) const {}

bool LibarchiveBuiltIn() { return false; }

void RefuseLibarchiveOnThisThread() {}

bool LibarchiveOpen(LibarchiveReading& r, const char*, LibarchiveFormat) {
  LibarchiveClose(r);
  return false;
}

void LibarchiveClose(LibarchiveReading& r) {
  r.file.reset();
  r.atEntry = false;
}

bool LibarchiveNextEntry(LibarchiveReading&) { return false; }

LibarchiveResult LibarchiveReadEntry(LibarchiveReading&, unsigned char*, uint32_t, uint32_t* produced) {
  *produced = 0;
  return LibarchiveResult::Damaged;
}

#endif
