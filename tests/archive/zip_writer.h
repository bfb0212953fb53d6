// Writes ZIP and gzip files for tests with zlib. Every field of an entry
// and of the end record can be set by hand, so a test can build exactly
// the damage it needs; the layout tells where each part landed.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace ziptest {

using dorvtest::Bytes;

// Raw deflate data (no zlib or gzip wrapper), as ZIP method 8 stores it.
// windowBits 31 gives a gzip file instead.
inline Bytes Deflate(const Bytes& data, int level = Z_BEST_COMPRESSION, int windowBits = -MAX_WBITS) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + 32);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A whole gzip file: header, deflate stream, CRC-32 and length trailer.
inline Bytes Gzip(const Bytes& data) { return Deflate(data, Z_BEST_COMPRESSION, MAX_WBITS + 16); }

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Append16(Bytes& b, uint16_t v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}
inline void Append32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Append(Bytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One entry. Unset sizes and CRC come from data and payload.
struct ZipFile {
  ZipFile() = default;
  ZipFile(std::string name, Bytes data, uint16_t method = 8)
      : name(std::move(name)), data(std::move(data)), method(method) {}

  std::string name;
  Bytes data;          // the uncompressed content
  uint16_t method = 8; // 0 stored, 8 deflated; others store data as it is
  std::optional<Bytes> payload;  // the bytes written as the entry's data
  std::optional<uint32_t> crc, compressedSize, uncompressedSize, localOffset;
  uint8_t versionNeeded = 20;
  uint8_t systemNeeded = 0;
  uint16_t flags = 0;
  uint16_t disk = 0;
  Bytes extra, comment;            // in the central directory
  std::optional<std::string> localName;
  Bytes localExtra;                // in the local header
};

struct ZipPlan {
  ZipPlan() = default;
  explicit ZipPlan(std::vector<ZipFile> files) : files(std::move(files)) {}

  std::vector<ZipFile> files;
  Bytes comment;
  std::optional<uint16_t> thisDisk, directoryDisk, entriesOnDisk, totalEntries, commentLength;
  std::optional<uint32_t> directorySize, directoryOffset;
};

// Where the parts of a built archive are.
struct ZipLayout {
  std::vector<size_t> local, data, directoryEntry;
  size_t directory = 0, end = 0;
};

inline Bytes PayloadOf(const ZipFile& f) {
  if (f.payload) return *f.payload;
  return f.method == 8 ? Deflate(f.data) : f.data;
}

inline Bytes BuildZip(const ZipPlan& plan, ZipLayout* layoutOut = nullptr) {
  ZipLayout layout;
  Bytes out;
  struct Fixed {
    uint32_t crc, compressed, uncompressed, offset;
  };
  std::vector<Fixed> fixed;
  for (const ZipFile& f : plan.files) {
    Bytes payload = PayloadOf(f);
    Fixed x{f.crc.value_or(dorvtest::Crc32(f.data)), f.compressedSize.value_or(static_cast<uint32_t>(payload.size())),
            f.uncompressedSize.value_or(static_cast<uint32_t>(f.data.size())), 0};
    x.offset = f.localOffset.value_or(static_cast<uint32_t>(out.size()));
    layout.local.push_back(out.size());
    const std::string& localName = f.localName ? *f.localName : f.name;
    Append32(out, 0x04034B50);
    out.push_back(f.versionNeeded);
    out.push_back(f.systemNeeded);
    Append16(out, f.flags);
    Append16(out, f.method);
    Append16(out, 0x6000);  // 12:00
    Append16(out, 0x5021);  // 2020-01-01
    Append32(out, x.crc);
    Append32(out, x.compressed);
    Append32(out, x.uncompressed);
    Append16(out, static_cast<uint16_t>(localName.size()));
    Append16(out, static_cast<uint16_t>(f.localExtra.size()));
    Append(out, localName);
    Append(out, f.localExtra);
    layout.data.push_back(out.size());
    Append(out, payload);
    fixed.push_back(x);
  }
  layout.directory = out.size();
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const ZipFile& f = plan.files[i];
    layout.directoryEntry.push_back(out.size());
    Append32(out, 0x02014B50);
    out.push_back(20);  // made by 2.0
    out.push_back(3);   // on Unix
    out.push_back(f.versionNeeded);
    out.push_back(f.systemNeeded);
    Append16(out, f.flags);
    Append16(out, f.method);
    Append16(out, 0x6000);
    Append16(out, 0x5021);
    Append32(out, fixed[i].crc);
    Append32(out, fixed[i].compressed);
    Append32(out, fixed[i].uncompressed);
    Append16(out, static_cast<uint16_t>(f.name.size()));
    Append16(out, static_cast<uint16_t>(f.extra.size()));
    Append16(out, static_cast<uint16_t>(f.comment.size()));
    Append16(out, f.disk);
    Append16(out, 0);
    Append32(out, 0);
    Append32(out, fixed[i].offset);
    Append(out, f.name);
    Append(out, f.extra);
    Append(out, f.comment);
  }
  uint32_t directorySize = static_cast<uint32_t>(out.size() - layout.directory);
  layout.end = out.size();
  uint16_t count = static_cast<uint16_t>(plan.files.size());
  Append32(out, 0x06054B50);
  Append16(out, plan.thisDisk.value_or(0));
  Append16(out, plan.directoryDisk.value_or(0));
  Append16(out, plan.entriesOnDisk.value_or(count));
  Append16(out, plan.totalEntries.value_or(count));
  Append32(out, plan.directorySize.value_or(directorySize));
  Append32(out, plan.directoryOffset.value_or(static_cast<uint32_t>(layout.directory)));
  Append16(out, plan.commentLength.value_or(static_cast<uint16_t>(plan.comment.size())));
  Append(out, plan.comment);
  if (layoutOut) *layoutOut = layout;
  return out;
}

// The "overlapping files" bomb shape: entries whose data all end in one
// shared stream holding `kernel`.
//  - Quoted (method 8): the data of entry i begins with a stored deflate
//    block that quotes the local header of entry i + 1, followed by entry
//    i + 1's data, so entry i inflates to the local headers of every later
//    entry and then the kernel, and its data holds every later entry whole.
//    The last entry's data is the kernel deflated. Method 0 quotes the
//    same way in stored entries.
//  - Skipped (`skipped`): the local headers stand one after another and
//    each one's extra field covers the headers after it, so every entry's
//    data is the one deflated kernel.
// `own` entries follow, each with data of its own. The directory lists the
// entries in `order` (indices, the own entries after the bomb's; empty:
// file order). `images`, when given, gets each entry's bytes in file order.
struct OverlapShape {
  Bytes kernel;
  std::vector<std::string> names;
  uint16_t method = 8;
  bool skipped = false;
  std::vector<ZipFile> own;
  std::vector<size_t> order;
};

inline Bytes BuildOverlapBomb(const OverlapShape& shape, std::vector<Bytes>* images = nullptr) {
  struct Entry {
    std::string name;
    uint16_t method;
    uint32_t crc, compressed, uncompressed, offset;
    uint16_t localExtra;
  };
  auto localHeader = [](const Entry& e) {
    Bytes h;
    Append32(h, 0x04034B50);
    Append16(h, 20);
    Append16(h, 0);
    Append16(h, e.method);
    Append16(h, 0x6000);
    Append16(h, 0x5021);
    Append32(h, e.crc);
    Append32(h, e.compressed);
    Append32(h, e.uncompressed);
    Append16(h, static_cast<uint16_t>(e.name.size()));
    Append16(h, e.localExtra);
    Append(h, e.name);
    return h;
  };
  const size_t n = shape.names.size();
  const Bytes kernelData = shape.method == 8 ? Deflate(shape.kernel) : shape.kernel;
  const uint32_t kernelCrc = dorvtest::Crc32(shape.kernel);
  std::vector<Entry> entries(n);
  std::vector<Bytes> headers(n);
  // From the last entry back, each entry's sizes and CRC-32 are those of
  // the quoted header plus the next entry's (crc32_combine keeps a large
  // bomb linear to build).
  Bytes out;
  if (shape.skipped) {
    size_t headersLeft = 0;
    for (size_t i = n; i-- > 0;) {
      entries[i] = {shape.names[i], shape.method, kernelCrc, static_cast<uint32_t>(kernelData.size()),
                    static_cast<uint32_t>(shape.kernel.size()), 0, static_cast<uint16_t>(headersLeft)};
      headers[i] = localHeader(entries[i]);
      headersLeft += headers[i].size();
    }
    for (size_t i = 0; i < n; ++i) {
      entries[i].offset = static_cast<uint32_t>(out.size());
      Append(out, headers[i]);
    }
    Append(out, kernelData);
    if (images) images->assign(n, shape.kernel);
  } else {
    for (size_t i = n; i-- > 0;) {
      Entry& e = entries[i];
      e = {shape.names[i], shape.method, kernelCrc, static_cast<uint32_t>(kernelData.size()),
           static_cast<uint32_t>(shape.kernel.size()), 0, 0};
      if (i + 1 < n) {
        const Bytes& quoted = headers[i + 1];
        const Entry& next = entries[i + 1];
        uLong quotedCrc = crc32(0, quoted.data(), static_cast<uInt>(quoted.size()));
        e.crc = static_cast<uint32_t>(crc32_combine(quotedCrc, next.crc, static_cast<z_off_t>(next.uncompressed)));
        e.uncompressed = static_cast<uint32_t>(quoted.size()) + next.uncompressed;
        e.compressed = static_cast<uint32_t>(quoted.size() + (shape.method == 8 ? 5 : 0)) + next.compressed;
      }
      headers[i] = localHeader(e);
    }
    for (size_t i = 0; i < n; ++i) {
      entries[i].offset = static_cast<uint32_t>(out.size());
      Append(out, headers[i]);
      if (i + 1 == n) break;
      if (shape.method == 8) {  // a stored block, not the last, of the quoted header
        uint16_t length = static_cast<uint16_t>(headers[i + 1].size());
        out.push_back(0x00);
        Append16(out, length);
        Append16(out, static_cast<uint16_t>(~length));
      }
    }
    Append(out, kernelData);
    if (images) {
      images->assign(n, {});
      Bytes tail = shape.kernel;
      for (size_t i = n; i-- > 0;) {
        (*images)[i] = tail;
        tail.insert(tail.begin(), headers[i].begin(), headers[i].end());
      }
    }
  }
  for (const ZipFile& f : shape.own) {
    Bytes payload = PayloadOf(f);
    Entry e{f.name, f.method, dorvtest::Crc32(f.data), static_cast<uint32_t>(payload.size()),
            static_cast<uint32_t>(f.data.size()), static_cast<uint32_t>(out.size()), 0};
    Append(out, localHeader(e));
    Append(out, payload);
    entries.push_back(e);
    if (images) images->push_back(f.data);
  }

  std::vector<size_t> order = shape.order;
  if (order.empty())
    for (size_t i = 0; i < entries.size(); ++i) order.push_back(i);
  const size_t directory = out.size();
  for (size_t i : order) {
    const Entry& e = entries[i];
    Append32(out, 0x02014B50);
    out.push_back(20);
    out.push_back(3);
    Append16(out, 20);
    Append16(out, 0);
    Append16(out, e.method);
    Append16(out, 0x6000);
    Append16(out, 0x5021);
    Append32(out, e.crc);
    Append32(out, e.compressed);
    Append32(out, e.uncompressed);
    Append16(out, static_cast<uint16_t>(e.name.size()));
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, 0);
    Append32(out, 0);
    Append32(out, e.offset);
    Append(out, e.name);
  }
  const uint16_t count = static_cast<uint16_t>(std::min<size_t>(order.size(), 0xFFFF));
  Append32(out, 0x06054B50);
  Append16(out, 0);
  Append16(out, 0);
  Append16(out, count);
  Append16(out, count);
  Append32(out, static_cast<uint32_t>(out.size() - 12 - directory));
  Append32(out, static_cast<uint32_t>(directory));
  Append16(out, 0);
  return out;
}

// A ZIP archive holding `data` as one deflated entry called `name`.
inline Bytes DeflatedZip(const std::string& name, const Bytes& data) {
  return BuildZip(ZipPlan({ZipFile(name, data)}));
}

// Archives from name/content pairs, all deflated.
inline Bytes ZipOf(const std::vector<std::pair<std::string, Bytes>>& files) {
  ZipPlan plan;
  for (const auto& [name, data] : files) plan.files.push_back(ZipFile{name, data});
  return BuildZip(plan);
}

// Deflate data that inflates with an error at once: block type 3 is invalid.
inline Bytes BrokenStream() { return Bytes{0x07, 0x00, 0x00, 0x00}; }

// True when the `zip` archiver can be run.
inline bool HaveZipTool() { return std::system("zip -v >/dev/null 2>&1") == 0; }

}  // namespace ziptest
