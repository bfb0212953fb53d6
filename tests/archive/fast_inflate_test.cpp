// The one-call inflate of ZIP entries and gzip files against zlib's
// streaming inflate, on the same good and damaged data: every verdict, every
// byte identified and every message must be the same on both paths.
#include <gtest/gtest.h>

#include <random>

#include "archive/inflate.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "run/options.h"
#include "run/run_state.h"
#include "scan/zip_scan.h"
#include "support/test_support.h"

using namespace dorvtest;
using namespace ziptest;

namespace {

// zlib's own raw deflate with the given level and strategy.
Bytes DeflateWith(const Bytes& data, int level, int strategy) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
  Bytes out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Flipped bits (often in the block headers), a cut, or bytes after the end.
Bytes Damage(Bytes stream, std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      stream.resize(rng() % stream.size());
      break;
    case 1:
      for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(rng()));
      break;
    default:
      for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
        size_t at = rng() % 2 ? rng() % std::min<size_t>(stream.size(), 64) : rng() % stream.size();
        stream[at] ^= static_cast<uint8_t>(1 << (rng() % 8));
      }
  }
  return stream;
}

struct Outcome {
  int result;  // the ZipFault of the read; -9 when the archive did not open
  Bytes data;
  std::string log;
  bool operator==(const Outcome&) const = default;
};

// Reads the first entry of the archive in the start folder, with the work
// buffer (the one-call path) or without it (zlib alone).
Outcome ReadFirstEntry(ScratchRun& run, bool withWorkBuffer) {
  if (withWorkBuffer) {
    EXPECT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
  } else {
    ReleaseSwapBuffer();
  }
  run.ClearZipLog();
  Outcome o{-9, {}, {}};
  ZipFault fault;
  ZipArchive* archive = ZipOpen("x.zip", fault);
  if (!archive) return o;
  if (const ZipEntry* entry = ZipNextEntry(archive, fault)) {
    Bytes buffer(entry->uncompressedSize + 1);
    o.result = static_cast<int>(ZipReadEntry(entry, archive, buffer.data()));
    if (o.result == 0) o.data.assign(buffer.begin(), buffer.end() - 1);
  }
  ZipClose(archive);
  o.log = run.ZipLog();
  return o;
}

TEST(FastInflate, ZipEntriesReadTheSameOnBothPaths) {
  if (!FastInflateBuiltIn()) GTEST_SKIP() << "no one-call inflater built in";
  ScratchRun run;
  RunOptions.quiet = 1;
  std::mt19937 rng(77);
  int fastOnlyStreams = 0;  // damaged streams the one-call inflater decodes and zlib refuses
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    // Sizes on both sides of the 32 KiB chunks zlib's reader inflates in.
    Bytes data = MakeImage(12000 + rng() % 60000, static_cast<uint32_t>(round));
    for (size_t i = 600; i + 300 <= data.size(); i += 700) std::fill_n(data.begin() + static_cast<long>(i), 300, data[i]);
    Bytes stream = DeflateWith(data, static_cast<int>(rng() % 10), strategies[rng() % 4]);
    if (round % 5 != 0) stream = Damage(stream, rng);
    // Bytes after the stream: allowed only inside the last chunk it ends in.
    if (round % 11 == 3) stream.resize(stream.size() + (rng() % 2 ? 100 : 33000), 0x5A);
    ZipFile file("x.pce", data);
    file.payload = stream;
    if (round % 7 == 1) file.uncompressedSize = static_cast<uint32_t>(data.size() - 1 + rng() % 3);

    Bytes out(data.size() + 2);
    size_t used = 0;
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = stream.data();
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    bool zlibEnds = inflate(&zs, Z_FINISH) == Z_STREAM_END;
    inflateEnd(&zs);
    if (!zlibEnds && InflateWhole(stream.data(), stream.size(), out.data(), data.size(), used)) ++fastOnlyStreams;

    WriteFile(run.start / "x.zip", BuildZip(ZipPlan({file})));
    Outcome fast = ReadFirstEntry(run, true);
    Outcome plain = ReadFirstEntry(run, false);
    ASSERT_EQ(fast.result, plain.result);
    ASSERT_EQ(fast.data, plain.data);
    ASSERT_EQ(fast.log, plain.log);
    if (round % 5 == 0 && round % 7 != 1 && stream.size() < 33000) {
      ASSERT_EQ(fast.result, 0);
    }
  }
  // The damage includes streams where the faster inflater alone succeeds:
  // the CRC-32 check is what keeps their verdict zlib's.
  EXPECT_GT(fastOnlyStreams, 0);
}

TEST(FastInflate, GzipFilesScanTheSameOnBothPaths) {
  if (!FastInflateBuiltIn()) GTEST_SKIP() << "no one-call inflater built in";
  ScratchRun run;
  RunOptions.scanMode = 1;
  std::mt19937 rng(78);
  for (int round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    Bytes data = MakeImage(12000 + rng() % 60000, static_cast<uint32_t>(round));
    Bytes gz = Gzip(data);
    if (round % 3 == 1) {
      gz[3] |= 8;  // a file name in the header
      gz.insert(gz.begin() + 10, {'x', '.', 'p', 'c', 'e', 0});
    }
    if (round % 4 != 0) {
      size_t at = 10 + rng() % (gz.size() - 10);
      switch (rng() % 3) {
        case 0: gz[at] ^= static_cast<uint8_t>(1 << (rng() % 8)); break;      // stream, trailer or name
        case 1: gz[3] = static_cast<uint8_t>(rng()); break;                    // header flags
        case 2: gz.insert(gz.end() - 8, static_cast<uint8_t>(rng())); break;   // a byte before the trailer
      }
    }
    WriteFile(run.start / "x.gz", gz);
    std::string console[2], listing[2];
    for (int path = 0; path < 2; ++path) {
      if (path == 0) {
        ASSERT_TRUE(AllocateSwapBuffer(InitialImageCapacity));
      } else {
        ReleaseSwapBuffer();
      }
      ASSERT_TRUE(GrowImageBuffer(InitialImageCapacity));
      fs::remove(run.start / "PCEScan.txt");
      console[path] = Console([] { ScanGzFile("x.gz"); });
      listing[path] = run.Listing();
    }
    ASSERT_EQ(console[0], console[1]);
    ASSERT_EQ(listing[0], listing[1]);
    if (round % 4 == 0) {
      ASSERT_EQ(listing[0], ListingLine(data, "x"));
    }
  }
}

}  // namespace
