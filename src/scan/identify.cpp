// Identification of one image: size window, split images, format test with
// a header fallback, CRC-32, rename hand-off and the scan listing.
#include <cstdio>
#include <string>

#include "catalogue/catalogue.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_state.h"
#include "scan/crc.h"
#include "scan/format_checks.h"
#include "scan/walk.h"

namespace {

constexpr uint32_t HeaderSize = 512;

// Appends the image's line to PCEScan.txt, opening it at the first line.
// The line has the catalogue's own entry form, so it can be pasted into it.
void WriteListingLine(uint32_t crc, uint32_t swappedCrc, const char* name) {
  FILE* listing = ScanListing();
  if (!listing) {
    listing = OpenOutputFile(OutputFileName("Scan"), "a");
    if (!listing) return;  // the next image tries again
    SetScanListing(listing);
  }
  // The name's quotes and line ends escaped, so that the row stays one row
  // of the catalogue's form.
  static std::string row;
  char crcs[20];
  snprintf(crcs, sizeof crcs, "\"%08lx %08lx ", static_cast<unsigned long>(crc),
           static_cast<unsigned long>(swappedCrc));
  row = crcs;
  AppendRowText(row, name, static_cast<size_t>(FileExtension(name) - name));
  row += "\",\n";
  fwrite(row.data(), 1, row.size(), listing);
}

}  // namespace

void IdentifyImage(uint64_t size, const char* name) {
  ProgressImageDone();
  if (size < MinImageSize || size > MaxImageSize) {
    LogMessage("Unrecognized image size in %s\n", name);
    return;
  }
  if (!ImageBuffer.data) return;
  uint32_t length = static_cast<uint32_t>(size);
  if (!imageFromArchive && (RunOptions.listMode || RunOptions.scanMode) && ExtensionInList(".1.078", name))
    length = JoinMultipart(name, length);

  // The whole file is preferred; without its first 512 bytes is the fallback.
  const unsigned char* image = ImageBuffer.data.get();
  if (!CheckImageFormat(length, image)) {
    if (length > HeaderSize && CheckImageFormat(length - HeaderSize, image + HeaderSize)) {
      image += HeaderSize;
      length -= HeaderSize;
    } else {
      LogMessage("NOT in %s Format --> %s\n", SystemDisplayName, name);
      return;
    }
  }

  // A listing line needs the bit-reversed CRC as well: both are computed
  // over each piece of the image while it is in cache. Otherwise it waits
  // until the plain CRC has matched nothing.
  bool listsEvery = RunOptions.scanMode && !(RunOptions.scanNewOnly && !RunOptions.deepScan);
  bool crcKnown = imageFromArchive && imageCrcKnown && image == ImageBuffer.data.get() && length == ImageCrcLength;
  imageCrcKnown = 0;
  uint32_t msbFirst = 0;
  bool haveMsbFirst = listsEvery;
  uint32_t crc;
  if (crcKnown) {
    crc = ImageCrc;  // checked by the archive reader
    if (listsEvery) msbFirst = Crc32MsbFirst(0, image, length);
  } else {
    crc = listsEvery ? Crc32BothOrders(image, length, msbFirst) : Crc32(0, image, length);
  }

  // The plain CRC against both columns; only when it matches nothing, the
  // image's bit-reversed CRC against the crc column: no list gives the
  // checksum of a bit-reversed dump, so that is how one is recognised.
  int entry = FindEntryForImage(crc, length, true);
  if (entry < 0) {
    if (!haveMsbFirst) msbFirst = Crc32MsbFirst(0, image, length);
    haveMsbFirst = true;
    entry = FindEntryForImage(ReverseBits32(msbFirst), length, false);
  }
  char crcText[9];
  snprintf(crcText, sizeof crcText, "%08lx", static_cast<unsigned long>(crc));

  if (RunOptions.renameMode || RunOptions.fixedFolderMove) RenameIdentifiedEntry(entry, name);
  if (!RunOptions.scanMode) return;
  // scannew lists only what the catalogue does not know, unless deep.
  if (RunOptions.scanNewOnly && !RunOptions.deepScan && entry >= 0) return;
  WriteListingLine(crc, haveMsbFirst ? ReverseBits32(msbFirst) : BitSwappedCrc(image, length), name);
}
