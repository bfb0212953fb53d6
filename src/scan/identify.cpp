// Identification of one image: size window, split images, format test with
// a header fallback, CRC-32, rename hand-off and the scan listing.
#include "scan/identify.h"

#include <cstdio>
#include <string>

#include "catalogue/catalogue.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/report.h"
#include "run/run_state.h"
#include "scan/crc.h"
#include "scan/file_record.h"
#include "scan/format_checks.h"
#include "scan/image_rules.h"

namespace {

constexpr uint32_t HeaderSize = 512;

// Appends the image's line to PCEScan.txt, opening it at the first line.
// The line has the catalogue's own entry form, so it can be pasted into it.
void WriteListingLine(uint32_t crc, uint32_t swappedCrc, const char* name) {
  if (RunOptions.preview) return;  // a preview writes no file but its report
  AppendedOutput& listing = ScanListing();
  if (!listing.IsOpen() && !listing.Open(OutputFileName("Scan"))) return;  // the next image tries again
  // The name's quotes and line ends escaped, so that the row stays one row
  // of the catalogue's form.
  static std::string row;
  char crcs[20];
  snprintf(crcs, sizeof crcs, "\"%08lx %08lx ", static_cast<unsigned long>(crc),
           static_cast<unsigned long>(swappedCrc));
  row = crcs;
  AppendRowText(row, name, static_cast<size_t>(FileExtension(name) - name));
  row += "\",\n";
  listing.Append(row);
}

// A listing line needs the bit-reversed CRC as well: both are computed over
// each piece of the image while it is in cache.
bool ListsEveryImage() { return RunOptions.scanMode && !(RunOptions.scanNewOnly && !RunOptions.deepScan); }

}  // namespace

ImageChecks CheckImage(uint64_t size, const unsigned char* data, uint32_t length, bool everyCrc) {
  ImageChecks c;
  c.size = size;
  if (!InSizeWindow(size)) return c;
  if (!data) {
    c.noBuffer = true;
    return c;
  }
  // The whole file is preferred; without its first 512 bytes is the fallback.
  const unsigned char* image = data;
  if (!CheckImageFormat(length, image)) {
    if (length > HeaderSize && CheckImageFormat(length - HeaderSize, image + HeaderSize)) {
      image += HeaderSize;
      length -= HeaderSize;
    } else {
      return c;
    }
  }
  c.formatOk = true;
  c.offset = static_cast<uint32_t>(image - data);
  c.length = length;
  // A CRC the archive reader checked already is not computed again.
  bool crcKnown = imageFromArchive && imageCrcKnown && image == data && length == ImageCrcLength;
  imageCrcKnown = 0;
  c.haveMsbFirst = everyCrc || ListsEveryImage();
  if (crcKnown) {
    c.crc = ImageCrc;
    if (c.haveMsbFirst) c.msbFirst = Crc32MsbFirst(0, image, length);
  } else if (c.haveMsbFirst) {
    c.crc = Crc32BothOrders(image, length, c.msbFirst);
  } else {
    c.crc = Crc32(0, image, length);
  }
  return c;
}

void ApplyImageChecks(const ImageChecks& c, const unsigned char* data, const char* name) {
  FileOutcome& outcome = BeginOutcome(name, imageFromArchive ? ImageEntryName : nullptr);
  if (!outcome.secondTurn) outcome.size = c.size;
  if (!InSizeWindow(c.size)) {
    LogMessage("Unrecognized image size in %s\n", ShownName(name).c_str());
    outcome.reason = "size outside the window of images";
    EndOutcome();
    return;
  }
  if (c.noBuffer) {
    outcome.reason = "no memory";
    EndOutcome();
    return;
  }
  if (!c.formatOk) {
    LogMessage("NOT in %s Format --> %s\n", SystemDisplayName, ShownName(name).c_str());
    outcome.reason = "not in the format of the system";
    EndOutcome();
    return;
  }
  const unsigned char* image = data ? data + c.offset : nullptr;
  uint32_t length = c.length;
  // The plain CRC against both columns; only when it matches nothing, the
  // image's bit-reversed CRC against the crc column: no list gives the
  // checksum of a bit-reversed dump, so that is how one is recognised.
  uint32_t msbFirst = c.msbFirst;
  bool haveMsbFirst = c.haveMsbFirst;
  int entry = FindEntryForImage(c.crc, length, true);
  // Known by the bit-reversed column, or (below) by the CRC of its
  // bit-reversed bytes: the bytes are the row's with each byte's bits reversed.
  bool bitReversed = entry >= 0 && CatalogueCrc[static_cast<size_t>(entry)] != c.crc;
  if (entry < 0) {
    if (!haveMsbFirst) msbFirst = Crc32MsbFirst(0, image, length);
    haveMsbFirst = true;
    entry = FindEntryForImage(ReverseBits32(msbFirst), length, false);
    bitReversed = true;
  }
  // A parked file's second turn keeps what its first turn found (a repaired
  // image parked is plain by now).
  if (!outcome.secondTurn) {
    outcome.found = (c.offset ? FoundWithHeader : 0) | (bitReversed ? FoundBitReversed : 0) |
                    (c.joined ? FoundSplitJoin : 0) | (c.byDirectory ? FoundByDirectory : 0);
    outcome.size = length;
    outcome.fromArchive = imageFromArchive;
    outcome.extension = ImageExtension ? ImageExtension : "";
  }
  NoteIdentified(outcome, entry);

  if (RunOptions.renameMode && RepairsImage(entry, c.offset != 0, bitReversed)) {
    // A record read ahead holds no bytes: the file is read once more at its turn.
    StoredForm form;
    form.header = c.offset != 0;
    form.bitReversed = bitReversed;
    form.image = image ? image : ReadImageAgain(name, c);
    form.length = length;
    RenameIdentifiedEntry(entry, name, &form);
  } else if (RunOptions.renameMode || RunOptions.fixedFolderMove) {
    RenameIdentifiedEntry(entry, name);
  }
  EndOutcome();
  if (!RunOptions.scanMode) return;
  // scannew lists only what the catalogue does not know, unless deep.
  if (RunOptions.scanNewOnly && !RunOptions.deepScan && entry >= 0) return;
  WriteListingLine(c.crc, haveMsbFirst ? ReverseBits32(msbFirst) : BitSwappedCrc(image, length), name);
}

bool TrustsDirectories() {
  if (!RunOptions.trustDirectories || RunOptions.fixedFolderMove) return false;
  return RunOptions.listMode || (RunOptions.scanMode && !ListsEveryImage());
}

bool IdentifyByDirectory(uint32_t crc, uint64_t size, const char* name, const char* entryName) {
  if (!TrustsDirectories() || !InSizeWindow(size) || FindEntryForImage(crc, size, true) < 0) return false;
  // What the bytes would give if they are what the directory says: the
  // whole entry is the image, and its CRC names a row, so ApplyImageChecks
  // needs no byte of it.
  ImageChecks checks;
  checks.size = size;
  checks.formatOk = true;
  checks.length = static_cast<uint32_t>(size);
  checks.crc = crc;
  checks.byDirectory = true;
  imageFromArchive = 1;
  ImageEntryName = entryName;
  if (RecordingImages()) {
    RecordImage(checks);
  } else {
    ProgressImageDone();
    ApplyImageChecks(checks, nullptr, name);
  }
  imageFromArchive = 0;
  ImageEntryName = "";
  return true;
}

void IdentifyImage(uint64_t size, const char* name) {
  uint32_t length = static_cast<uint32_t>(InSizeWindow(size) ? size : 0);
  if (RecordingImages()) {
    // Read ahead: both CRCs now, on this thread, so that the walk's turn
    // needs none of the bytes.
    RecordImage(CheckImage(size, ImageBuffer.data.get(), length, true));
    return;
  }
  bool joined = false;
  if (InSizeWindow(size) && ImageBuffer.data && !imageFromArchive && IdentifiesEveryImage() &&
      IsSplitPartName(name)) {
    length = JoinMultipart(name, length);
    joined = length != size;
  }
  ImageChecks checks = CheckImage(size, ImageBuffer.data.get(), length, false);
  checks.joined = joined;
  // (A record read ahead counted its images as the worker read them.)
  ProgressImageDone();
  ApplyImageChecks(checks, ImageBuffer.data.get(), name);
}
