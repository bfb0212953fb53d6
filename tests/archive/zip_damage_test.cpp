// Damaged ZIP archives, one row each: what the reader returns, and what a
// rename run shows for the archive (console, ZIP error log), with nothing
// moved or written beside it and no buffer grown for a refused size.
#include <gtest/gtest.h>

#include <functional>

#include "archive/zip_messages.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/walk.h"
#include "scan/zip_scan.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace ziptest;

namespace {

// Built on first use and kept until the program ends, so a Row can hold its address as the
// expected content. The 20,000 bytes matter to rows below that declare one byte more or less.
const Bytes& Image() {
  static const Bytes image = MakeImage(20000, 3);
  return image;
}
const Bytes& BigImage() {  // deflates to several 32 KiB chunks
  static const Bytes image = MakeImage(100000, 4);
  return image;
}

// One candidate entry, files[0], which the rows then damage. The name has to end in .pce, because
// CheckReader picks its entry by that extension.
ZipPlan Base() { return ZipPlan({ZipFile("game.pce", Image())}); }

// For damage that can be stated before the archive is built: the plan is altered and the builder
// writes it out. Patched is for damage that needs the finished archive's offsets.
Bytes Changed(const std::function<void(ZipPlan&)>& change) {
  ZipPlan plan = Base();
  change(plan);
  return BuildZip(plan);
}

// Builds the archive first and then alters its bytes, with the layout giving the positions of its
// parts. The layout describes the archive as built, so a patch that cuts or appends must work out
// its positions from that state. The plan is passed by value, so a row can hand over its own.
Bytes Patched(const std::function<void(Bytes&, const ZipLayout&)>& patch, ZipPlan plan = Base()) {
  ZipLayout layout;
  Bytes zip = BuildZip(plan, &layout);
  patch(zip, layout);
  return zip;
}

// A bare end record of 4 + 4 + 2 + 2 + 4 + 4 + 2 = 22 bytes, the smallest a ZIP file can end with.
// That is why an archive cut to 21 bytes cannot hold one.
Bytes EndRecord(uint16_t entries, uint32_t size, uint32_t offset) {
  Bytes b;
  Append32(b, 0x06054B50);
  // One 32-bit zero fills two 16-bit fields: the number of this disk and of the disk where the
  // directory starts.
  Append32(b, 0);
  // The entry count goes in twice, for this disk and in total, so the two agree whatever count is
  // passed.
  Append16(b, entries);
  Append16(b, entries);
  Append32(b, size);
  Append32(b, offset);
  Append16(b, 0);
  return b;
}

// Where the reader stops: at the open, in the directory walk before any
// candidate entry, or at the first candidate entry, which it then reads.
enum class Stage { Open, Walk, Entry };
// What the rename run shows.
enum class Shown { NotZip, NoRoms, ErrorReading, Identified, Unrecognized };

// One damage and its two expectations: stage and step say what the reader alone does, shown says
// what the rename run prints. The two can differ. A row may name a failing step and still be
// Unrecognized, because the run turns the entry down by its declared size before reading it, while
// CheckReader reads it.
struct Row {
  Row(const char* label, std::function<Bytes()> build, Stage stage, const char* step, const char* verdict,
      Shown shown, const Bytes* content = &Image())
      : label(label), build(std::move(build)), stage(stage), step(step), verdict(verdict), shown(shown),
        content(content) {}
  const char* label;
  // Called once per reading mode, so both modes start from a freshly built archive.
  std::function<Bytes()> build;
  Stage stage;
  const char* step;  // the reader's failing step, "" for none
  // Printed below the error line; it has no effect when step is empty.
  const char* verdict;
  Shown shown;
  // Compared only in Identified rows; a row with other data than Image() has to pass its own.
  const Bytes* content;  // what a successful read gives
};

const char* const Corrupt = CorruptVerdict;
const char* const Unsupported = UnsupportedVerdict;
// CheckReader allocates a buffer of the declared size, so without this limit the row claiming
// 0xFFFFFFFF bytes would ask for 4 GiB.
constexpr uint32_t ReadLimit = 8u << 20;  // larger claims are not read here

// The first row is undamaged and serves as the control. The rest follow the reader's path: end
// record, directory walk, local header, stored data, deflated data, and last the sizes outside the
// identification window.
std::vector<Row> Rows() {
  using S = Stage;
  using V = Shown;
  return {
      {"a sound archive (version needed 20)", [] { return BuildZip(Base()); }, S::Entry, "", "", V::Identified},
      // Sizes and tails of files.
      {"empty file", [] { return Bytes{}; }, S::Open, "Empty file", Corrupt, V::NotZip},
      {"one byte", [] { return Bytes{0x50}; }, S::Open, "Reading ECD", Corrupt, V::NotZip},
      {"first 21 bytes of an archive", [] { Bytes z = BuildZip(Base()); z.resize(21); return z; }, S::Open,
       "Reading ECD", Corrupt, V::NotZip},
      {"end record one byte short", [] { Bytes z = BuildZip(Base()); z.pop_back(); return z; }, S::Open,
       "Reading ECD", Corrupt, V::NotZip},
      {"no end record", [] { return Patched([](Bytes& z, const ZipLayout& l) { z.resize(l.end); }); }, S::Open,
       "Reading ECD", Corrupt, V::NotZip},
      {"3,000-byte comment", [] { return Changed([](ZipPlan& s) { s.comment = MakeNonImage(3000, 9); }); },
       S::Entry, "", "", V::Identified},
      {"signature in the last 21 bytes of the comment",
       [] { return Changed([](ZipPlan& s) { s.comment = Text("note PK\x05\x06 0123456789"); }); }, S::Entry, "",
       "", V::Identified},
      {"signature inside entry data before the end record",
       [] {
         return Changed([](ZipPlan& s) {
           // The decoy claims 7 entries and a directory at 0x7FFFFFFF, far past the end of this
           // small file. A reader that took it instead of the real record behind it would fail at
           // the open, and the row would not be Identified.
           Bytes fake = EndRecord(7, 0x7FFFFFFF, 0x7FFFFFFF);
           s.files.push_back(ZipFile{"notes.txt", fake, 0});
         });
       },
       S::Entry, "", "", V::Identified},
      {"two end records, the last one refused",
       [] { Bytes z = BuildZip(Base()); Append(z, EndRecord(0, 0, 0)); return z; }, S::Open, "Cannot span disks",
       Unsupported, V::NotZip},
      {"two end records, the last one sound",
       [] {
         return Patched([](Bytes& z, const ZipLayout& l) {
           // Copied before the two writes below, which zero the counts in the original. The copy's
           // directory offset still holds, since appending 22 bytes at the end moves nothing in
           // front of it.
           Bytes sound(z.begin() + static_cast<long>(l.end), z.end());
           Put16(z, l.end + 8, 0);  // the earlier one claims no entries
           Put16(z, l.end + 10, 0);
           Append(z, sound);
         });
       },
       S::Entry, "", "", V::Identified},
      // End-record fields.
      {"zero entries (an empty archive)", [] { return EndRecord(0, 0, 0); }, S::Open, "Cannot span disks",
       Unsupported, V::NotZip},
      {"this disk differs from the directory's disk", [] { return Changed([](ZipPlan& s) { s.thisDisk = 1; }); },
       S::Open, "Cannot span disks", Unsupported, V::NotZip},
      {"entries on this disk differ from the total", [] { return Changed([](ZipPlan& s) { s.entriesOnDisk = 2; }); },
       S::Open, "Cannot span disks", Unsupported, V::NotZip},
      {"directory offset past the end", [] { return Changed([](ZipPlan& s) { s.directoryOffset = 1000000; }); },
       S::Open, "Reading central directory", Corrupt, V::NotZip},
      {"directory size past the end", [] { return Changed([](ZipPlan& s) { s.directorySize = 0xFFFFFFF0; }); },
       S::Open, "Reading central directory", Corrupt, V::NotZip},
      {"directory one byte past the end",
       [] {
         return Patched([](Bytes& z, const ZipLayout& l) {
           // Offset 12 of the end record is the directory size. With the directory at 900 in a
           // file of 1,000 bytes this writes 101, and 900 + 101 = 1,001 is one byte too far.
           Put32(z, l.end + 12, static_cast<uint32_t>(z.size() - l.directory + 1));
         });
       },
       S::Open, "Reading central directory", Corrupt, V::NotZip},
      {"directory size 0", [] { return Changed([](ZipPlan& s) { s.directorySize = 0; }); }, S::Open,
       "Reading central directory", Corrupt, V::NotZip},
      {"ZIP64 end records",
       [] {
         return Patched([](Bytes& z, const ZipLayout& l) {
           Bytes zip64;
           Append32(zip64, 0x06064B50);  // ZIP64 end record
           // The low and high halves of a 64-bit size, which counts the 44 bytes after it: 4 + 8 +
           // 44 = 56 bytes for the whole record.
           Append32(zip64, 44);
           Append32(zip64, 0);
           Append(zip64, Bytes(44, 0));
           Append32(zip64, 0x07064B50);  // its locator
           Append(zip64, Bytes(16, 0));
           // The ZIP64 markers stand in every field that can hold them. Both entry counts are
           // 0xFFFF and so agree, which takes the reader past the disk check; the row expects it
           // to take the offset and size literally and fail at the directory.
           Bytes end = EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
           z.resize(l.end);
           Append(z, zip64);
           Append(z, end);
         });
       },
       S::Open, "Reading central directory", Corrupt, V::NotZip},
      // The directory walk.
      {"name length past the directory",
       [] { return Patched([](Bytes& z, const ZipLayout& l) { Put16(z, l.directoryEntry[0] + 28, 0xFFFF); }); },
       S::Walk, "Invalid filename length in directory", Corrupt, V::NoRoms},
      {"directory ends inside an entry's fixed part", [] { return Changed([](ZipPlan& s) { s.directorySize = 40; }); },
       S::Walk, "Invalid filename length in directory", Corrupt, V::NoRoms},
      {"extra and comment lengths run past the directory",
       [] {
         ZipPlan plan = Base();
         // The text file comes first and is no candidate, so game.pce is reached only if the walk
         // gets past the damaged entry.
         plan.files.insert(plan.files.begin(), ZipFile{"readme.txt", Text("read me")});
         return Patched(
             [](Bytes& z, const ZipLayout& l) {
               // The two lengths add up to 0x10000, which is 0 in 16 bits. A sum kept that narrow
               // would land exactly on game.pce and find a candidate; the row expects the walk to
               // end there without a fault.
               Put16(z, l.directoryEntry[0] + 30, 0x8000);
               Put16(z, l.directoryEntry[0] + 32, 0x8000);
             },
             plan);
       },
       S::Walk, "", "", V::NoRoms},
      {"CRC-32 of 0", [] { return Changed([](ZipPlan& s) { s.files[0].crc = 0; }); }, S::Walk, "", "",
       V::NoRoms},
      // Local headers.
      {"local header lengths differ from the directory's",
       [] {
         return Changed([](ZipPlan& s) {
           // The data begins after the local header's own lengths: 30 + 5 + 12 = 47 bytes from its
           // start. Counting with the directory's 8-byte name would give 38 and read the wrong
           // bytes.
           s.files[0].localName = "G.PCE";
           s.files[0].localExtra = Bytes(12, 0xEE);
         });
       },
       S::Entry, "", "", V::Identified},
      {"local-header offset past the end",
       [] { return Changed([](ZipPlan& s) { s.files[0].localOffset = 1000000; }); }, S::Entry, "Reading header",
       Corrupt, V::ErrorReading},
      {"local header cut by the end of the file",
       [] {
         return Patched([](Bytes& z, const ZipLayout& l) {
           // Offset 42 of a directory entry is its local-header offset. Only 29 bytes are left
           // from there, one fewer than the header's fixed 30.
           Put32(z, l.directoryEntry[0] + 42, static_cast<uint32_t>(z.size() - 29));
         });
       },
       S::Entry, "Reading header", Corrupt, V::ErrorReading},
      // Stored entries.
      {"stored, sizes differ", [] { return Changed([](ZipPlan& s) {
         s.files[0].method = 0;
         s.files[0].uncompressedSize = 20001;
       }); },
       S::Entry, "Wrong uncompressed size in store compression", Corrupt, V::ErrorReading},
      {"stored, data runs past the end of the file",
       [] {
         ZipPlan plan = Base();
         // Stored, so that the bytes just before the directory are plain image data.
         plan.files[0].method = 0;
         // A "local header" in the last 30 bytes of the data puts the data
         // start at or after the directory.
         return Patched(
             [](Bytes& z, const ZipLayout& l) {
               // The data would start at the directory or later, where only the directory and the
               // end record are left, far fewer than the 20,000 bytes declared.
               Put32(z, l.directoryEntry[0] + 42, static_cast<uint32_t>(l.directory - 30));
             },
             plan);
       },
       S::Entry, "Reading compressed data", Corrupt, V::ErrorReading},
      {"stored, size 0", [] { return Changed([](ZipPlan& s) {
         s.files[0].method = 0;
         s.files[0].data = {};
         // The CRC-32 of no data is 0, and an entry with a CRC of 0 is passed over in the walk. A
         // made-up value keeps this one a candidate.
         s.files[0].crc = 0x12345678;
       }); },
       S::Entry, "Reading compressed data", Corrupt, V::Unrecognized},
      {"stored, version needed 45 and system 3 (not checked)", [] { return Changed([](ZipPlan& s) {
         s.files[0].method = 0;
         // Rows below show that a deflated entry is refused for version 21 or system 3; a stored
         // one is read whatever these fields say.
         s.files[0].versionNeeded = 45;
         s.files[0].systemNeeded = 3;
       }); },
       S::Entry, "", "", V::Identified},
      {"stored and encrypted", [] { return Changed([](ZipPlan& s) {
         s.files[0].method = 0;
         s.files[0].flags = 1;
         // The 12 bytes stand where ZIP encryption puts its header. They make the stored data
         // 20,012 bytes against 20,000 declared, so the size check is what stops the reader, not
         // the flag.
         Bytes payload(12, 0xC3);
         Append(payload, Image());
         s.files[0].payload = payload;
       }); },
       S::Entry, "Wrong uncompressed size in store compression", Corrupt, V::ErrorReading},
      // Deflated entries: what is supported.
      {"method 12 (bzip2)", [] { return Changed([](ZipPlan& s) { s.files[0].method = 12; }); }, S::Entry,
       "Compression method unsupported", Unsupported, V::ErrorReading},
      {"method 14 (LZMA)", [] { return Changed([](ZipPlan& s) { s.files[0].method = 14; }); }, S::Entry,
       "Compression method unsupported", Unsupported, V::ErrorReading},
      {"method 9 (deflate64)", [] { return Changed([](ZipPlan& s) { s.files[0].method = 9; }); }, S::Entry,
       "Compression method unsupported", Unsupported, V::ErrorReading},
      {"version needed 21", [] { return Changed([](ZipPlan& s) { s.files[0].versionNeeded = 21; }); }, S::Entry,
       "Version too new", Unsupported, V::ErrorReading},
      {"system needed 3", [] { return Changed([](ZipPlan& s) { s.files[0].systemNeeded = 3; }); }, S::Entry,
       "OS not supported", Unsupported, V::ErrorReading},
      {"entry on disk 1", [] { return Changed([](ZipPlan& s) { s.files[0].disk = 1; }); }, S::Entry,
       "Cannot span disks", Unsupported, V::ErrorReading},
      // Deflated entries: the stream against the declared sizes.
      {"encrypted deflate data", [] { return Changed([](ZipPlan& s) {
         s.files[0].flags = 1;
         // The low three bits of 0xFF announce a last block of type 3, which deflate reserves, so
         // inflating fails at the first byte.
         Bytes payload(12, 0xFF);
         Append(payload, Deflate(Image()));
         s.files[0].payload = payload;
       }); },
       S::Entry, "Inflating compressed data", Corrupt, V::ErrorReading},
      {"inflates to one byte fewer", [] { return Changed([](ZipPlan& s) {
         // The stream is sound and gives 19,999 bytes, while the declared size stays 20,000.
         s.files[0].payload = Deflate(Bytes(Image().begin(), Image().end() - 1));
       }); },
       S::Entry, "Inflating compressed data", Corrupt, V::ErrorReading},
      {"inflates to one byte more", [] { return Changed([](ZipPlan& s) {
         Bytes more = Image();
         more.push_back(0x42);
         s.files[0].payload = Deflate(more);
       }); },
       S::Entry, "Inflating compressed data", Corrupt, V::ErrorReading},
      {"stream ends within the first of several chunks", [] { return Changed([](ZipPlan& s) {
         s.files[0].data = Bytes(50000, 0);
         Bytes payload = Deflate(s.files[0].data);
         // 50,000 zeros deflate to a small fraction of one 32 KiB chunk. Padding to 70,000 bytes
         // makes three chunks (2 x 32,768 = 65,536), so the stream ends while whole chunks are
         // still to come, which the row expects to be an error.
         payload.resize(70000, 0);
         s.files[0].payload = payload;
       }); },
       S::Entry, "Inflating compressed data", Corrupt, V::ErrorReading},
      {"surplus bytes after the stream in the last chunk", [] { return Changed([](ZipPlan& s) {
         s.files[0].data = BigImage();
         Bytes payload = Deflate(BigImage());
         // In contrast to the row above, the 200 spare bytes lie in the chunk where the stream
         // ends, and there they are tolerated.
         payload.resize(payload.size() + 200, 0x33);
         s.files[0].payload = payload;
       }); },
       S::Entry, "", "", V::Identified, &BigImage()},
      {"damaged deflate stream", [] { return Changed([](ZipPlan& s) { s.files[0].payload = BrokenStream(); }); },
       S::Entry, "Inflating compressed data", Corrupt, V::ErrorReading},
      {"compressed size 0xFFFFFFFF (ZIP64 marker)",
       [] { return Changed([](ZipPlan& s) { s.files[0].compressedSize = 0xFFFFFFFF; }); }, S::Entry,
       "Inflating compressed data", Corrupt, V::ErrorReading},
      // Claimed sizes outside the identification window are never read.
      {"both sizes 0xFFFFFFFF (ZIP64 markers)", [] { return Changed([](ZipPlan& s) {
         s.files[0].compressedSize = 0xFFFFFFFF;
         s.files[0].uncompressedSize = 0xFFFFFFFF;
         Bytes extra;
         // A ZIP64 extra field: id 1, then 16 bytes for two 64-bit sizes. They are left at zero,
         // and the row expects the entry to be judged by the 32-bit markers.
         Append16(extra, 1);
         Append16(extra, 16);
         Append(extra, Bytes(16, 0));
         s.files[0].extra = extra;
       }); },
       S::Entry, "", "", V::Unrecognized},
      {"declared size one above the window",
       [] { return Changed([](ZipPlan& s) { s.files[0].uncompressedSize = MaxImageSize + 1; }); }, S::Entry,
       "Inflating compressed data", Corrupt, V::Unrecognized},
      {"declared size one below the window",
       [] { return Changed([](ZipPlan& s) { s.files[0].data.resize(MinImageSize - 1); }); }, S::Entry, "", "",
       V::Unrecognized},
  };
}

std::string ExpectedConsole(const Row& row) {
  // The reader's two lines come first and the scan's own line follows. The Unrecognized case
  // leaves the report out even when the row names a step, since the run does not read such an
  // entry.
  const std::string report = *row.step ? Report("bad.zip", row.verdict) : "";
  switch (row.shown) {
    case Shown::NotZip:
      return report + "bad.zip is not a ZIP file\n";
    case Shown::NoRoms:
      return report + "NO NEC PC Engine - TurboGrafx-16 ROMS found in bad.zip\n";
    case Shown::ErrorReading:
      return report + "Error reading bad.zip ... skipping\n";
    case Shown::Identified:
      return "";
    case Shown::Unrecognized:
      return "Unrecognized image size in bad.zip\n";
  }
  // No value of Shown gets here, but the function needs a return after the switch.
  return "?";
}

// Windows has no /proc: there the count is not checked (the file handling
// is the same code on both).
size_t OpenDescriptors() {
  size_t n = 0;
#ifndef _WIN32
  // The iterator's own descriptor is counted too. It is there in both counts that the test
  // compares, so it cancels out.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
#endif
  return n;
}

// The reader alone, quietly: where it stops, and its fault as the scan
// logs it.
void CheckReader(const Row& row, ScratchRun& run) {
  run.ClearZipLog();
  ResetOptions();
  RunOptions.quiet = 1;
  std::string log = *row.step ? LogLine("bad.zip", row.step) : "";
  // Checks first that the reader has written nothing itself, then reports the returned fault as
  // the scan would and gives back what reached the log. For a fault of None the rows expect an
  // empty log.
  auto logged = [&](ZipFault fault) {
    EXPECT_EQ(run.ZipLog(), "") << "the reader logged itself";
    ReportZipFault("bad.zip", fault);
    return run.ZipLog();
  };
  ZipFault fault;
  // The plain name works because ScratchRun made its start folder the current one.
  ZipArchive* archive = ZipOpen("bad.zip", fault);
  if (row.stage == Stage::Open) {
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(logged(fault), log);
    return;
  }
  ASSERT_NE(archive, nullptr) << static_cast<int>(fault);
  const ZipEntry* entry = nullptr;
  // A null entry means either the end of the directory or damage; the fault tells which, and the
  // Walk branch checks it against the row.
  while ((entry = ZipNextEntry(archive, fault)) != nullptr) {
    if (entry->nameLength && entry->crc32 && ExtensionInList(".pce", entry->name.c_str())) break;
  }
  if (row.stage == Stage::Walk) {
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(logged(fault), log);
  } else if (!entry) {
    // Does not leave the function, so the archive is still closed below.
    ADD_FAILURE() << "no candidate entry; fault " << static_cast<int>(fault);
  } else if (entry->uncompressedSize <= ReadLimit) {
    // Exactly the declared size, with no slack for a stream that inflates to more.
    Bytes buffer(entry->uncompressedSize);
    ZipFault read = ZipReadEntry(entry, archive, buffer.data());
    EXPECT_EQ(read == ZipFault::None, !*row.step);
    // A successful read is not enough for the comparison: the row one byte below the window reads
    // without a fault, but its shortened data is not Image().
    if (read == ZipFault::None && row.shown == Shown::Identified) { EXPECT_EQ(buffer, *row.content); }
    EXPECT_EQ(logged(read), log);
  }
  ZipClose(archive);
}

// A rename run over the archive: its messages, its log lines, and no
// change on disk.
void CheckRenameRun(const Row& row, ScratchRun& run) {
  run.ClearZipLog();
  ResetOptions();
  RunOptions.renameMode = 1;
  // Earlier rows may have grown the buffer; the capacity check at the end needs it to start from
  // nothing.
  ReleaseImageBuffer();
  auto before = Snapshot(run.start);
  std::string console = Console([] { ScanZipFile("bad.zip"); });
  EXPECT_EQ(console, ExpectedConsole(row));
  // An Unrecognized row may name a step that only CheckReader meets, so the run's log has to stay
  // empty for it.
  bool logged = *row.step && row.shown != Shown::Unrecognized && row.shown != Shown::Identified;
  EXPECT_EQ(run.ZipLog(), logged ? LogLine("bad.zip", row.step) : "");
  // The log lies in the folder being compared, so it has to go before the second snapshot, as it
  // did before the first.
  run.ClearZipLog();
  EXPECT_EQ(Snapshot(run.start), before);
  EXPECT_EQ(imageFromArchive, 0);
  // Nothing is allocated for an archive that yields no image to read.
  if (row.shown != Shown::ErrorReading && row.shown != Shown::Identified) { EXPECT_EQ(ImageBuffer.capacity, 0u); }
}

// Both ways of reading: in pieces from the file, and, with the work buffer
// there, the archive read whole at the open. They must not differ in any
// report or result.
TEST(ZipDamage, EachDamageIsReportedOnceAndLeavesTheArchiveAlone) {
  ScratchRun run;
  for (bool whole : {false, true}) {
    if (whole) {
      // Allocated once and kept for all rows of this pass; its presence is what makes the reader
      // take the archive whole.
      ASSERT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
    } else {
      ReleaseSwapBuffer();
    }
    for (const Row& row : Rows()) {
      SCOPED_TRACE(std::string(row.label) + (whole ? ", read whole" : ", read in pieces"));
      // Replaces the previous row's archive; both checks below run on this same file.
      WriteFile(run.start / "bad.zip", row.build());
      size_t descriptors = OpenDescriptors();
      CheckReader(row, run);
      CheckRenameRun(row, run);
      // Counted after each row, so an archive left open by any of the paths shows up under that
      // row's label.
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
  }
  ReleaseSwapBuffer();
}

}  // namespace
