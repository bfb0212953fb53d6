// The 7z directory: the signature header at the start of the file points to
// the header at its end, which describes the packed streams, the folders
// (chains of coders) that decode them, the sub-streams a folder's output
// is cut into with their sizes and CRC-32s, and the files, each of which
// with data takes the next sub-stream. The header itself is usually packed
// (an "encoded header": a folder of its own, LZMA as a rule), so reading it
// may mean decoding that folder first. Every number is checked against
// what is left of the bytes before it is used, and the header is never
// larger than MaxHeaderBytes, packed or not.
#include "archive/seven_zip_directory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef DORV_HAVE_LZMA
#include <lzma.h>
#endif

#include "archive/header_bytes.h"
#include "archive/utf8.h"
#include "scan/crc.h"

namespace {

constexpr size_t MaxHeaderBytes = 16 << 20;
// Files, folders and sub-streams of one archive; an archive of more is not
// read (its entries are decoded).
constexpr size_t MaxFiles = 1 << 16;
constexpr uint64_t SignatureHeaderSize = 32;
constexpr unsigned char Signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// An encoded header may be wrapped in another a few times; real archives
// wrap it once.
constexpr int MaxHeaderWraps = 4;

enum Property : uint64_t {
  End = 0x00,
  Header = 0x01,
  ArchiveProperties = 0x02,
  AdditionalStreamsInfo = 0x03,
  MainStreamsInfo = 0x04,
  FilesInfo = 0x05,
  PackInfo = 0x06,
  UnpackInfo = 0x07,
  SubStreamsInfo = 0x08,
  Size = 0x09,
  Crc = 0x0A,
  Folder = 0x0B,
  CodersUnpackSize = 0x0C,
  NumUnpackStream = 0x0D,
  EmptyStream = 0x0E,
  Name = 0x11,
  EncodedHeader = 0x17,
};

// Coder ids (the id's bytes, big-endian, as one number).
constexpr uint64_t CopyId = 0x00, LzmaId = 0x030101, Lzma2Id = 0x21;

// The methods libarchive decodes (3.6: Copy, LZMA, LZMA2, PPMd, BZip2,
// Deflate, and the filters BCJ, BCJ2, PPC, IA64, ARM, SPARC, Delta). ARM
// Thumb, ARM64, RISC-V, Swap, Deflate64 and encryption are not among them.
bool LibarchiveDecodes(uint64_t id) {
  switch (id) {
    case CopyId: case LzmaId: case Lzma2Id:
    case 0x030401:    // PPMd
    case 0x040202:    // BZip2
    case 0x040108:    // Deflate
    case 0x03030103:  // BCJ (x86)
    case 0x0303011B:  // BCJ2
    case 0x03030205:  // PPC
    case 0x03030401:  // IA64
    case 0x03030501:  // ARM
    case 0x03030805:  // SPARC
    case 0x03:        // Delta
      return true;
    default:
      return false;
  }
}

uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// The format's variable-length number: the first byte's leading ones say
// how many bytes follow.
uint64_t Number(HeaderBytes& in) {
  unsigned char first = in.Byte();
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned char mask = static_cast<unsigned char>(0x80 >> i);
    if ((first & mask) == 0) return value | static_cast<uint64_t>(first & (mask - 1)) << (8 * i);
    value |= static_cast<uint64_t>(in.Byte()) << (8 * i);
  }
  return value;
}

// A count of things that each take at least `each` bytes of what is left.
size_t Count(HeaderBytes& in, size_t each = 1) {
  uint64_t n = Number(in);
  if (n > in.left() / each) {
    in.Fail();
    return 0;
  }
  return static_cast<size_t>(n);
}

std::vector<bool> Bits(HeaderBytes& in, size_t n) {
  std::vector<bool> bits(n);
  unsigned char byte = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) byte = in.Byte();
    bits[i] = (byte & (0x80 >> (i % 8))) != 0;
  }
  return bits;
}

// n flags, or all set when the first byte says so.
std::vector<bool> BitsOrAll(HeaderBytes& in, size_t n) {
  if (in.Byte() != 0) return std::vector<bool>(n, true);
  return Bits(in, n);
}

struct Digests {
  std::vector<bool> defined;
  std::vector<uint32_t> crc;
};

Digests ReadDigests(HeaderBytes& in, size_t n) {
  Digests d;
  d.defined = BitsOrAll(in, n);
  d.crc.assign(n, 0);
  for (size_t i = 0; i < n && in.ok(); ++i)
    if (d.defined[i]) d.crc[i] = in.U32();
  return d;
}

struct Coder {
  uint64_t id = 0;
  std::vector<unsigned char> properties;
  size_t inStreams = 1, outStreams = 1;
};

struct FolderInfo {
  std::vector<Coder> coders;
  std::vector<uint64_t> unpackSizes;  // one per coder output
  size_t mainOutput = 0;              // the output no bind pair takes
  size_t packedStreams = 1;
  bool hasCrc = false;
  uint32_t crc = 0;
  uint64_t UnpackSize() const { return mainOutput < unpackSizes.size() ? unpackSizes[mainOutput] : 0; }
};

struct Streams {
  uint64_t packPos = 0;
  std::vector<uint64_t> packSizes;
  std::vector<FolderInfo> folders;
  // Each folder's sub-streams, folder after folder.
  std::vector<uint64_t> subSizes;
  std::vector<bool> subHasCrc;
  std::vector<uint32_t> subCrc;
  std::vector<size_t> subFolder;
};

bool ReadFolder(HeaderBytes& in, FolderInfo& f) {
  size_t coders = Count(in, 2);
  if (coders == 0 || coders > 64) return false;
  size_t totalIn = 0, totalOut = 0;
  f.coders.resize(coders);
  for (Coder& c : f.coders) {
    unsigned char flags = in.Byte();
    size_t idSize = flags & 0x0F;
    if (flags & 0x80 || idSize > 8) return false;  // alternative methods: never written
    const unsigned char* id = in.Take(idSize);
    for (size_t i = 0; id && i < idSize; ++i) c.id = c.id << 8 | id[i];
    if (flags & 0x10) {
      c.inStreams = Count(in);
      c.outStreams = Count(in);
      if (c.inStreams > 64 || c.outStreams != 1) return false;
    }
    if (flags & 0x20) {
      size_t n = Count(in);
      const unsigned char* props = in.Take(n);
      if (props) c.properties.assign(props, props + n);
    }
    totalIn += c.inStreams;
    totalOut += c.outStreams;
  }
  if (!in.ok() || totalOut == 0 || totalIn < totalOut - 1) return false;
  std::vector<bool> bound(totalOut);
  for (size_t i = 0; i + 1 < totalOut; ++i) {
    uint64_t inIndex = Number(in), outIndex = Number(in);
    if (inIndex >= totalIn || outIndex >= totalOut) return false;
    bound[outIndex] = true;
  }
  // (Not std::find: over a vector<bool>, mingw-w64's GCC 12 at -O2 then
  // skipped the reading of the packed streams' indices below.)
  f.mainOutput = 0;
  while (f.mainOutput < totalOut && bound[f.mainOutput]) ++f.mainOutput;
  f.packedStreams = totalIn - (totalOut - 1);
  if (f.packedStreams > 1) {
    for (size_t i = 0; i < f.packedStreams; ++i)
      if (Number(in) >= totalIn) return false;
  }
  f.unpackSizes.resize(totalOut);
  return in.ok() && f.mainOutput < totalOut;
}

bool ReadPackInfo(HeaderBytes& in, Streams& s) {
  s.packPos = Number(in);
  size_t n = Count(in);
  if (n > MaxFiles) return false;
  for (uint64_t type = Number(in); type != End && in.ok(); type = Number(in)) {
    if (type == Size) {
      s.packSizes.resize(n);
      for (uint64_t& size : s.packSizes) size = Number(in);
    } else if (type == Crc) {
      ReadDigests(in, n);
    } else {
      return false;
    }
  }
  return in.ok() && s.packSizes.size() == n;
}

bool ReadUnpackInfo(HeaderBytes& in, Streams& s) {
  if (Number(in) != Folder) return false;
  size_t folders = Count(in, 2);
  if (folders > MaxFiles) return false;
  s.folders.resize(folders);
  if (in.Byte() != 0) return false;  // folders kept elsewhere: never written
  for (FolderInfo& f : s.folders)
    if (!ReadFolder(in, f)) return false;
  if (Number(in) != CodersUnpackSize) return false;
  for (FolderInfo& f : s.folders)
    for (uint64_t& size : f.unpackSizes) size = Number(in);
  for (uint64_t type = Number(in); type != End && in.ok(); type = Number(in)) {
    if (type != Crc) return false;
    Digests d = ReadDigests(in, s.folders.size());
    for (size_t i = 0; i < s.folders.size() && in.ok(); ++i) {
      s.folders[i].hasCrc = d.defined[i];
      s.folders[i].crc = d.crc[i];
    }
  }
  return in.ok();
}

// Without this part each folder is one sub-stream of its whole output.
bool ReadSubStreamsInfo(HeaderBytes& in, Streams& s, bool present) {
  std::vector<size_t> perFolder(s.folders.size(), 1);
  uint64_t type = present ? Number(in) : End;
  if (type == NumUnpackStream) {
    for (size_t& n : perFolder) n = Count(in);
    type = Number(in);
  }
  for (size_t f = 0; f < s.folders.size() && in.ok(); ++f) {
    uint64_t whole = s.folders[f].UnpackSize(), sum = 0;
    if (perFolder[f] > MaxFiles - s.subSizes.size()) return false;
    for (size_t k = 0; k < perFolder[f]; ++k) {
      uint64_t size = k + 1 < perFolder[f] ? (type == Size ? Number(in) : 0) : whole - sum;
      if (k + 1 < perFolder[f] && (type != Size || size > whole - sum)) return false;
      sum += size;
      s.subSizes.push_back(size);
      s.subFolder.push_back(f);
      bool folderCrc = perFolder[f] == 1 && s.folders[f].hasCrc;
      s.subHasCrc.push_back(folderCrc);
      s.subCrc.push_back(folderCrc ? s.folders[f].crc : 0);
    }
  }
  if (type == Size) type = Number(in);
  // Digests of the sub-streams whose folder's own CRC does not stand for them.
  size_t unknown = 0;
  for (size_t f = 0; f < s.folders.size(); ++f)
    if (!(perFolder[f] == 1 && s.folders[f].hasCrc)) unknown += perFolder[f];
  for (; type != End && in.ok(); type = Number(in)) {
    if (type != Crc) return false;
    Digests d = ReadDigests(in, unknown);
    size_t k = 0;
    for (size_t i = 0; i < s.subSizes.size() && in.ok(); ++i) {
      if (s.subHasCrc[i]) continue;
      s.subHasCrc[i] = d.defined[k];
      s.subCrc[i] = d.crc[k];
      ++k;
    }
  }
  return in.ok();
}

bool ReadStreamsInfo(HeaderBytes& in, Streams& s) {
  uint64_t type = Number(in);
  if (type == PackInfo) {
    if (!ReadPackInfo(in, s)) return false;
    type = Number(in);
  }
  if (type == UnpackInfo) {
    if (!ReadUnpackInfo(in, s)) return false;
    type = Number(in);
  }
  bool sub = type == SubStreamsInfo;
  if (!ReadSubStreamsInfo(in, s, sub)) return false;
  if (sub) type = Number(in);
  return in.ok() && type == End;
}

// UTF-16LE, ended by a zero unit, to UTF-8; false at a lone surrogate.
bool TakeName(HeaderBytes& in, std::string& out) {
  out.clear();
  for (;;) {
    const unsigned char* u = in.Take(2);
    if (!u) return false;
    uint32_t c = static_cast<uint32_t>(u[0] | u[1] << 8);
    if (c == 0) return true;
    if (c >= 0xD800 && c < 0xDC00) {
      const unsigned char* low = in.Take(2);
      uint32_t l = low ? static_cast<uint32_t>(low[0] | low[1] << 8) : 0;
      if (l < 0xDC00 || l >= 0xE000) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (l - 0xDC00);
    }
    if (!AppendUtf8(c, out)) return false;
  }
}

bool ReadFilesInfo(HeaderBytes& in, const Streams& s, std::vector<ListedFile>& files) {
  size_t n = Count(in);
  if (n > MaxFiles) return false;
  files.assign(n, ListedFile{});
  std::vector<bool> empty(n);
  bool named = false;
  for (uint64_t type = Number(in); type != End && in.ok(); type = Number(in)) {
    size_t size = Count(in);
    const unsigned char* data = in.Take(size);
    if (!data) return false;
    HeaderBytes part(data, size);
    if (type == EmptyStream) {
      empty = Bits(part, n);
    } else if (type == Name) {
      if (part.Byte() != 0) return false;  // names kept elsewhere: never written
      for (ListedFile& f : files)
        if (!TakeName(part, f.name)) return false;
      named = true;
    }
    if (!part.ok()) return false;
  }
  if (!in.ok() || !named) return false;
  // Each file with data takes the next sub-stream.
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    if (empty[i]) continue;
    if (next >= s.subSizes.size()) return false;
    ListedFile& f = files[i];
    f.size = s.subSizes[next];
    f.hasCrc = s.subHasCrc[next];
    f.crc = s.subCrc[next];
    const FolderInfo& folder = s.folders[s.subFolder[next]];
    f.readable = std::all_of(folder.coders.begin(), folder.coders.end(),
                             [](const Coder& c) { return LibarchiveDecodes(c.id); });
    ++next;
  }
  return next == s.subSizes.size();
}

bool ReadHeader(HeaderBytes& in, std::vector<ListedFile>& files) {
  Streams s;
  uint64_t type = Number(in);
  if (type == ArchiveProperties) {
    for (uint64_t t = Number(in); t != End && in.ok(); t = Number(in)) in.Take(Count(in));
    type = Number(in);
  }
  if (type == AdditionalStreamsInfo) {
    Streams additional;
    if (!ReadStreamsInfo(in, additional)) return false;
    type = Number(in);
  }
  if (type == MainStreamsInfo) {
    if (!ReadStreamsInfo(in, s)) return false;
    type = Number(in);
  }
  if (type == FilesInfo) {
    if (!ReadFilesInfo(in, s, files)) return false;
    type = Number(in);
  } else {
    files.clear();
  }
  return in.ok() && type == End;
}

// Where the reader reads.
struct Source {
  uint64_t size;
  DirectoryRead read;
  void* source;
  bool Read(uint64_t at, size_t n, std::vector<unsigned char>& out) const {
    if (at > size || n > size - at || n > MaxHeaderBytes) return false;
    out.resize(n);
    return n == 0 || read(source, at, out.data(), n);
  }
};

// The one folder of an encoded header, decoded into `out`.
bool DecodeHeaderFolder(const Source& source, const Streams& s, std::vector<unsigned char>& out) {
  if (s.folders.size() != 1 || s.packSizes.size() != 1) return false;
  const FolderInfo& f = s.folders[0];
  if (f.coders.size() != 1 || f.packedStreams != 1) return false;
  const Coder& c = f.coders[0];
  uint64_t unpacked = f.UnpackSize();
  if (unpacked == 0 || unpacked > MaxHeaderBytes || s.packPos > source.size) return false;
  std::vector<unsigned char> packed;
  if (!source.Read(SignatureHeaderSize + s.packPos, static_cast<size_t>(s.packSizes[0]), packed)) return false;
  out.resize(static_cast<size_t>(unpacked));
  if (c.id == CopyId) {
    if (packed.size() < out.size()) return false;
    std::memcpy(out.data(), packed.data(), out.size());
  } else {
#ifdef DORV_HAVE_LZMA
    if (c.id != LzmaId && c.id != Lzma2Id) return false;
    lzma_filter filters[2] = {{c.id == LzmaId ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, c.properties.data(), c.properties.size()) != LZMA_OK)
      return false;
    // The dictionary needs be no larger than what it decodes: a claimed
    // size is never allocated beyond that.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->dict_size = std::min<uint32_t>(options->dict_size, std::max<uint32_t>(LZMA_DICT_SIZE_MIN,
                                                                                   static_cast<uint32_t>(unpacked)));
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);
    if (ret != LZMA_OK) {
      lzma_end(&stream);
      return false;
    }
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    // LZMA in 7z has no end mark: the output's size ends it.
    do {
      ret = lzma_code(&stream, LZMA_FINISH);
    } while (ret == LZMA_OK && stream.avail_out != 0 && stream.avail_in != 0);
    bool whole = (ret == LZMA_OK || ret == LZMA_STREAM_END) && stream.avail_out == 0;
    lzma_end(&stream);
    if (!whole) return false;
#else
    return false;
#endif
  }
  return !f.hasCrc || Crc32(0, out.data(), out.size()) == f.crc;
}

bool ParseDirectory(const Source& source, std::vector<ListedFile>& files) {
  std::vector<unsigned char> start;
  if (!source.Read(0, SignatureHeaderSize, start) || std::memcmp(start.data(), Signature, sizeof Signature) != 0 ||
      Crc32(0, start.data() + 12, 20) != Le32(start.data() + 8))
    return false;
  uint64_t offset = Le64(start.data() + 12), size = Le64(start.data() + 20);
  if (offset > source.size || size > MaxHeaderBytes) return false;
  std::vector<unsigned char> header;
  if (!source.Read(SignatureHeaderSize + offset, static_cast<size_t>(size), header) ||
      Crc32(0, header.data(), header.size()) != Le32(start.data() + 28))
    return false;
  if (header.empty()) {  // an archive without files
    files.clear();
    return true;
  }
  for (int wraps = 0; wraps <= MaxHeaderWraps; ++wraps) {
    HeaderBytes in(header.data(), header.size());
    uint64_t type = Number(in);
    if (type == Header) return ReadHeader(in, files);
    if (type != EncodedHeader) return false;
    Streams s;
    std::vector<unsigned char> decoded;
    if (!ReadStreamsInfo(in, s) || !DecodeHeaderFolder(source, s, decoded)) return false;
    header.swap(decoded);
  }
  return false;
}

}  // namespace

bool ParseSevenZipDirectory(uint64_t size, DirectoryRead read, void* source, std::vector<ListedFile>& files) {
  try {
    if (ParseDirectory(Source{size, read, source}, files)) return true;
  } catch (const std::bad_alloc&) {
  }
  files.clear();
  return false;
}
