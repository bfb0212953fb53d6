// Is this an image of the system, the bit-reversed CRC, split images.
#include "scan/format_checks.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/report.h"
#include "run/run_state.h"
#include "scan/crc.h"

namespace {

constexpr const unsigned char* ReverseTable = ByteReversal.table;

// The format test reads only these bytes: the first 512, and two 16-byte
// marker windows at fixed offsets.
constexpr uint32_t HeuristicSpan = 512;
constexpr uint32_t CdMarkerOffset = 0x3FFB6;  // 262,070
constexpr uint32_t CdMarkerMinSize = 262088;
constexpr uint32_t TileMarkerOffset = 0x77F0;  // 30,704
constexpr uint32_t TileMarkerMinSize = 65001;
constexpr uint32_t RefusedSize = 0x40400;  // 263,168

// The code bytes of the heuristic as the view shows them: bit-reversed
// bytes equal an opcode exactly when the stored byte equals the opcode
// reversed, so the heuristic always reads the stored bytes (0x00 and 0xFF
// are their own reversal).
struct Opcodes {
  unsigned char sei, lda, sta, staAbsolute;
};

// Views the image as stored.
struct Plain {
  const unsigned char* data;
  unsigned char operator()(uint32_t i) const { return data[i]; }
  static constexpr Opcodes Code{0x78, 0xA9, 0x85, 0x8D};
};

// Views the image with the bits of every byte reversed, without a copy.
struct Reversed {
  const unsigned char* data;
  unsigned char operator()(uint32_t i) const { return ReverseTable[data[i]]; }
  static constexpr Opcodes Code{ReverseTable[0x78], ReverseTable[0xA9], ReverseTable[0x85], ReverseTable[0x8D]};
};

template <class View>
bool TextAt(View at, uint32_t offset, const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (at(offset + i) != static_cast<unsigned char>(text[i])) return false;
  return true;
}

template <class View>
bool BytesAre(View at, uint32_t o1, uint32_t o2, uint32_t o3, unsigned char b1, unsigned char b2,
              unsigned char b3) {
  return at(o1) == b1 && at(o2) == b2 && at(o3) == b3;
}

// The format test on one form of the image. The heuristic always looks at
// 512 bytes, so a shorter buffer (never passed by identification, whose
// size window starts far above that) is refused rather than overread.
template <class View>
int FormatTest(uint32_t size, View at) {
  if (size < HeuristicSpan) return 0;
  if (BytesAre(at, 0, 1, 2, 0x1E, 0x2A, 0x95) || BytesAre(at, 0, 1, 16, 0x12, 0xE0, 0x4A) ||
      BytesAre(at, 0, 1, 16, 0x20, 0x81, 0x81) || BytesAre(at, 0, 1, 16, 0x03, 0x03, 0x02))
    return 1;
  if (size == RefusedSize) return 0;
  if (size >= TileMarkerMinSize && TextAt(at, TileMarkerOffset, "JGGKGKGGGGGGJGJG", 16)) return 1;
  if (BytesAre(at, 32, 33, 34, 0x7C, 0xE3, 0xE6)) return 1;
  if (BytesAre(at, 16, 48, 80, 0xC7, 0xE9, 0xA1)) return 1;
  if (TextAt(at, 0, "!BM FORMAT!", 11)) return 1;
  if (TextAt(at, 0, "PUSH RUN BUTTON", 15)) return 1;
  if (size >= CdMarkerMinSize && TextAt(at, CdMarkerOffset, "PC Engine CD-ROM", 16)) return 1;

  // Code heuristic: sei (78), lda # (A9), sta (85/8D) among the first 512
  // bytes, unless they are mostly empty fill.
  // One plain loop over the stored bytes, which the compiler vectorises.
  constexpr Opcodes code = View::Code;
  const unsigned char* data = at.data;
  int ffCount = 0, zeroCount = 0;
  int sei = 0, lda = 0, sta = 0;
  for (uint32_t i = 0; i < HeuristicSpan; ++i) {
    unsigned char b = data[i];
    ffCount += b == 0xFF;
    zeroCount += b == 0x00;
    sei |= b == code.sei;
    lda |= b == code.lda;
    sta |= (b == code.sta) | (b == code.staAbsolute);
  }
  if (ffCount > 200) return 0;
  if (zeroCount > 200 && !(sei && lda)) return 0;
  return (sei + lda + sta) >= 2 ? 1 : 0;
}

}  // namespace

int CheckImageFormat(uint32_t length, const unsigned char* data) {
  if (FormatTest(length, Plain{data})) return 1;
  // The bit-reversed form is read through the reversal table; the format
  // test looks at fixed offsets only, so no copy of the image is needed.
  return FormatTest(length, Reversed{data});
}

// The CRC-32 of the bit-reversed bytes is the bit reversal of the MSB-first
// CRC-32 of the bytes as they are, so the image is never copied.
uint32_t BitSwappedCrc(const unsigned char* data, uint32_t length) {
  if (length == 0) return 0;
  return ReverseBits32(Crc32MsbFirst(0, data, length));
}

namespace {

FileHandle OpenFile(const std::string& name, const char* mode) {
  return FileHandle(platform::OpenFile(name, mode));
}

// Makes ImageBuffer hold `needed` bytes, keeping its first `kept` bytes.
// Grows by doubling (so a long set is not copied over and over), never
// past JoinCeiling. False when the memory is not there.
bool GrowKeeping(uint32_t needed, uint32_t kept) {
  if (needed <= ImageBuffer.capacity && ImageBuffer.data) return true;
  uint64_t target = uint64_t{ImageBuffer.capacity} * 2;
  if (target < needed) target = needed;
  if (target > JoinCeiling) target = JoinCeiling;
  if (ExactBuffers) target = needed;
  uint32_t capacity = static_cast<uint32_t>(target);
  AlignedBytes grown = AllocateAligned(size_t{capacity} + ImageBufferSlack);
  if (!grown) {
    LogMessage("Oops. No memory! Trying to shutdown\n");
    return false;
  }
  if (kept > 0 && ImageBuffer.data) std::memcpy(grown.get(), ImageBuffer.data.get(), kept);
  ImageBuffer.data = std::move(grown);
  ImageBuffer.capacity = capacity;
  return true;
}

// Appends one part (already open, `size` bytes by its directory entry) to
// the image of `length` bytes. A part whose size is 512 more than a multiple
// of 1,024 starts with a header, which is skipped; the rest is taken in
// whole kilobytes. Returns false when the join has to stop here.
bool AppendPart(FILE* part, const std::string& partName, uint64_t size, uint32_t& length) {
  if (size <= 512) return true;
  uint64_t take = size - size % 1024;
  if (uint64_t{length} + take > JoinCeiling) {
    LogMessage("Multipart image would exceed %" PRIu32 " bytes: joining stopped at %s\n", JoinCeiling,
               ShownName(partName.c_str()).c_str());
    return false;
  }
  uint32_t joined = length + static_cast<uint32_t>(take);
  if (!GrowKeeping(joined, length)) return false;
  if (size % 1024 == 512 && fseek(part, 512, SEEK_SET) != 0) return true;
  // Only what was really read counts: a part that shrank since its size was
  // taken must not leave stale bytes in the image.
  length += static_cast<uint32_t>(fread(ImageBuffer.data.get() + length, 1, static_cast<size_t>(take), part));
  return true;
}

// Name of the joined file: "game.1" gives "game.smd", "SFGAMEA.078" gives
// "SFGAME.smd".
std::string JoinedName(const std::string& firstPart, bool lettered) {
  size_t dot = firstPart.rfind('.');
  std::string stem = firstPart;
  if (dot != std::string::npos) {
    size_t cut = dot;
    if (lettered) cut = dot > 0 ? dot - 1 : 0;
    stem.resize(cut);
  }
  return stem + ".smd";
}

}  // namespace

uint32_t JoinMultipart(const char* name, uint32_t length) {
  std::string partName = name;
  size_t partChar;
  bool lettered = false;
  if (partName.find("A.078") != std::string::npos || partName.find("a.078") != std::string::npos) {
    // Lettered sets: SFxxxA.078, SFxxxB.078, ...
    if (partName.size() < 5 || (partName[0] != 'S' && partName[0] != 's') ||
        (partName[1] != 'F' && partName[1] != 'f'))
      return length;
    lettered = true;
    partChar = partName.size() - 5;
  } else if (partName.find(".1") != std::string::npos) {
    // Numbered sets: game.1, game.2, ...
    partChar = partName.size() - 1;
  } else {
    return length;
  }

  bool anyPart = false;
  while (static_cast<unsigned char>(partName[partChar]) < 0xFF) {
    partName[partChar] = static_cast<char>(partName[partChar] + 1);
    FileHandle part = OpenFile(partName, "rb");
    if (!part) break;
    if (!anyPart) LogMessage("Scanning Multipart file %s\n", ShownName(partName.c_str()).c_str());
    anyPart = true;
    uint64_t size = 0;
    bool isFolder = false;
    if (!platform::EntrySize(partName, size, isFolder) || isFolder) size = 0;
    printf("len: %" PRIu64 "\n", size);
    if (!AppendPart(part.get(), partName, size, length)) break;
  }
  if (!anyPart) return length;

  // "x": a file that already has the joined name (an earlier join, or a
  // file of the user's) is never replaced.
  // A joined file cut short (a full disk) is removed again: kept, it would
  // hold the name for good, since an existing joined file is never replaced.
  const std::string joinedName = JoinedName(name, lettered);
  if (RunOptions.preview) return length;  // a preview writes no file but its report
  FILE* out = OpenFile(joinedName, "wbx").release();
  if (out) {
    bool whole = fwrite(ImageBuffer.data.get(), 1, length, out) == length && fflush(out) == 0;
    int error = platform::LastError();
    if (fclose(out) != 0 && whole) {
      whole = false;
      error = platform::LastError();
    }
    if (!whole) {
      platform::RemoveFile(joinedName);
      ReportCannotWrite(ShownName(joinedName.c_str()), error);
    }
  } else {
    // A name that is there already is kept as it is; any other failure is one.
    int error = platform::LastError();
    uint64_t size = 0;
    bool isFolder = false;
    if (!platform::EntrySize(joinedName, size, isFolder)) ReportCannotWrite(ShownName(joinedName.c_str()), error);
  }
  return length;
}
