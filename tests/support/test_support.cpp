/*
 * Makes test images with chosen checksums, sets up temporary folders, and runs the tool or other
 * commands while collecting their output. ScratchRun prepares the global run state for calls
 * inside the test process, while World holds a copy of the program and starts it as a separate
 * process. On Linux a World run passes from RunIn through RunTool to RunCommand, and with
 * DORV_TEST_THREADS set it may run twice and be compared. On Windows RunIn does the whole work
 * itself with a job object and reader threads. ScratchRun changes the working folder and global
 * variables, so its objects must not overlap in one process.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"
#include "support/fresh_process.h"

namespace dorvtest {

// zlib takes the length as a uInt, so long data goes in pieces of at most 1 GiB, each continuing
// the CRC of the one before: 2.5 GiB takes three calls. Empty data gives 0.
uint32_t Crc32(const uint8_t* data, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    uInt chunk = length > 0x40000000 ? 0x40000000 : static_cast<uInt>(length);
    crc = crc32(crc, data, chunk);
    data += chunk;
    length -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

// Swaps the halves, then pairs of bits, then single bits: 0x01 becomes 0x10, 0x40 and at last
// 0x80.
uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

// The CRC of the data with the bits of each byte in reverse order; the order of the bytes stays.
uint32_t SwappedCrc32(const Bytes& data) {
  Bytes swapped(data.size());
  for (size_t i = 0; i < data.size(); ++i) swapped[i] = ReverseBits(data[i]);
  return Crc32(swapped);
}

// The same size and seed give the same bytes on every platform, as the standard fixes the output
// of mt19937.
Bytes MakeImage(size_t size, uint32_t seed) {
  Bytes data(size);
  std::mt19937 rng(seed);
  for (auto& b : data) {
    // Varied filler, never 0x00 or 0xFF, so the code heuristic decides.
    b = static_cast<uint8_t>(1 + rng() % 254);
  }
  // A plausible start of code: sei; lda #; sta zp.
  const uint8_t code[] = {0x78, 0xA9, 0xFF, 0x85, 0x00};
  // Sizes too small for the code bytes, or for the two fixed bytes below, simply go without them.
  if (size >= sizeof code) std::memcpy(data.data(), code, sizeof code);
  // Keep the first signature bytes away from the fixed signatures.
  if (size > 80) {
    data[16] = 0x11;
    data[32] = 0x11;
  }
  return data;
}

Bytes MakeNonImage(size_t size, uint32_t seed) {
  Bytes data(size);
  std::mt19937 rng(seed);
  // Upper-case letters only: no code bytes in either bit order, no signature.
  for (auto& b : data) b = static_cast<uint8_t>('A' + rng() % 26);
  return data;
}

namespace {

// Solves A x = b over GF(2) for n <= 64 unknowns; columns[i] is the effect
// of unknown i. Returns false when the system is singular.
bool SolveGf2(const std::vector<uint64_t>& columns, uint64_t target, int n, uint64_t& solution) {
  // Row-reduce the augmented matrix whose rows are the bits of the result.
  std::vector<uint64_t> rows(n, 0);  // rows[r] bit i: unknown i affects result bit r
  std::vector<int> rhs(n, 0);
  // Turns the columns into rows: bit r of columns[i] becomes bit i of rows[r], so each row is one
  // equation over all the unknowns.
  for (int r = 0; r < n; ++r) {
    for (int i = 0; i < n; ++i)
      if (columns[i] >> r & 1) rows[r] |= uint64_t{1} << i;
    rhs[r] = static_cast<int>(target >> r & 1);
  }
  // For each unknown, the row that ends up holding its value.
  std::vector<int> pivotOf(n, -1);
  int row = 0;
  for (int col = 0; col < n && row < n; ++col) {
    int p = -1;
    for (int r = row; r < n; ++r)
      if (rows[r] >> col & 1) { p = r; break; }
    // No row left has this unknown, so the rank will fall short and the test after the loop
    // reports it.
    if (p < 0) continue;
    std::swap(rows[p], rows[row]);
    std::swap(rhs[p], rhs[row]);
    // Clears the column above the pivot as well as below, so each row ends with a single unknown
    // and no back substitution is needed.
    for (int r = 0; r < n; ++r)
      if (r != row && (rows[r] >> col & 1)) {
        rows[r] ^= rows[row];
        rhs[r] ^= rhs[row];
      }
    pivotOf[col] = row;
    ++row;
  }
  if (row < n) return false;
  solution = 0;
  for (int col = 0; col < n; ++col)
    if (rhs[pivotOf[col]]) solution |= uint64_t{1} << col;
  return true;
}

}  // namespace

// Overwrites the four bytes at pos so that the CRC-32 of the whole data becomes crc. Flipping an
// input bit always flips the same set of CRC bits, whatever the other bytes are, so the four bytes
// follow from 32 linear equations.
void ForgeCrc(Bytes& data, size_t pos, uint32_t crc) {
  if (pos + 4 > data.size()) throw std::runtime_error("ForgeCrc: position out of range");
  // crc(A || X || B) from the CRC of A, the four bytes X and the CRC of B:
  // each trial costs a few operations instead of a pass over the image.
  uLong before = crc32(0L, data.data(), static_cast<uInt>(pos));
  size_t afterLength = data.size() - pos - 4;
  uLong after = crc32(0L, data.data() + pos + 4, static_cast<uInt>(afterLength));
  auto whole = [&](const uint8_t x[4]) {
    uLong mid = crc32(before, x, 4);
    return static_cast<uint32_t>(crc32_combine(mid, after, static_cast<z_off_t>(afterLength)));
  };
  uint8_t x[4] = {0, 0, 0, 0};
  // The CRC with four zero bytes in place. What the solver has to reach is the difference between
  // this and the wanted CRC.
  uint32_t base = whole(x);
  std::vector<uint64_t> columns(32);
  for (int bit = 0; bit < 32; ++bit) {
    x[bit / 8] = static_cast<uint8_t>(1 << (bit % 8));
    // The CRC bits that this one input bit flips. The byte is set back to zero afterwards so that
    // each bit is measured alone.
    columns[bit] = whole(x) ^ base;
    x[bit / 8] = 0;
  }
  uint64_t solution = 0;
  if (!SolveGf2(columns, crc ^ base, 32, solution)) throw std::runtime_error("ForgeCrc: singular");
  // Bit i of the solution belongs to bit i % 8 of byte i / 8, the same numbering as in the trials.
  for (int i = 0; i < 4; ++i) data[pos + i] = static_cast<uint8_t>(solution >> (8 * i));
}

// Sets the plain and the bit-reversed CRC together: two CRCs of 32 bits need 64 free bits, so
// eight bytes at pos are overwritten. Each trial computes both CRCs over the whole data, 65 times
// in all, so this is much slower than ForgeCrc on large images.
void ForgeBothCrcs(Bytes& data, size_t pos, uint32_t crc, uint32_t swappedCrc) {
  if (pos + 8 > data.size()) throw std::runtime_error("ForgeBothCrcs: position out of range");
  for (int i = 0; i < 8; ++i) data[pos + i] = 0;
  // The plain CRC in the low half and the swapped one in the high half; the target below must be
  // packed the same way.
  auto both = [&] { return uint64_t{Crc32(data)} | uint64_t{SwappedCrc32(data)} << 32; };
  uint64_t base = both();
  std::vector<uint64_t> columns(64);
  for (int bit = 0; bit < 64; ++bit) {
    data[pos + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    columns[bit] = both() ^ base;
    // The same flip again undoes the trial.
    data[pos + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
  }
  uint64_t target = (uint64_t{crc} | uint64_t{swappedCrc} << 32) ^ base;
  uint64_t x = 0;
  if (!SolveGf2(columns, target, 64, x)) throw std::runtime_error("ForgeBothCrcs: singular");
  for (int bit = 0; bit < 64; ++bit)
    if (x >> bit & 1) data[pos + bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
}

// The first eight characters of the catalogue row, read as a hex number. The index must be in
// range, as it is not checked.
uint32_t EntryCrc(int entryIndex) {
  return static_cast<uint32_t>(std::strtoul(std::string(Catalogue[entryIndex], 8).c_str(), nullptr, 16));
}

// Applies one to three random kinds of damage. The result depends on the state of rng alone, so a
// seed repeats a failing case. Both fields and extremes must have elements, as a remainder is
// taken by their sizes. The copy may come back empty, and by chance it may equal the original.
Bytes DamagedCopy(const Bytes& good, const std::vector<size_t>& fields, const std::vector<uint32_t>& extremes,
                  std::mt19937& rng) {
  Bytes z = good;
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0 && !z.empty(); --n) {
    switch (rng() % 6) {
      case 0:  // one byte anywhere, mostly inside the data
        // The mask is 1 to 255 and never 0, so the byte surely changes.
        z[rng() % z.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
      case 1:
      case 2: {  // a header field: an extreme, a near miss, or noise
        size_t at = fields[rng() % fields.size()];
        // An earlier round may have shortened the copy, so a field can lie past its end; the round
        // then changes nothing.
        if (at + 4 > z.size()) break;
        uint32_t old = static_cast<uint32_t>(z[at] | z[at + 1] << 8 | z[at + 2] << 16) |
                       static_cast<uint32_t>(z[at + 3]) << 24;
        // A third each: an extreme, the old value moved by -2 to +2 (wrapping below 0), and a
        // random number.
        uint32_t v = rng() % 3 == 0 ? extremes[rng() % extremes.size()]
                     : rng() % 2   ? old + static_cast<uint32_t>(rng() % 5) - 2
                                   : static_cast<uint32_t>(rng());
        // Two bytes half of the time, one or four bytes a quarter each. The low bytes of the value
        // are written, so a short write leaves the rest of the field as it was.
        int bytes = rng() % 2 ? 2 : (rng() % 2 ? 1 : 4);
        for (int i = 0; i < bytes; ++i) z[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 3:  // cut the file short
        // The new size runs from 0 to one less than the old. At 0 the loop condition ends the
        // rounds, which keeps the remainders by size valid.
        z.resize(rng() % z.size());
        break;
      case 4: {  // drop a run of bytes
        size_t at = rng() % z.size();
        // Between 1 and 64 bytes, cut to what is left after the position.
        size_t len = std::min<size_t>(1 + rng() % 64, z.size() - at);
        z.erase(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(at + len));
        break;
      }
      case 5: {  // insert noise
        // One more than the size, so noise can also go after the last byte.
        size_t at = rng() % (z.size() + 1);
        Bytes noise(1 + rng() % 64);
        for (auto& b : noise) b = static_cast<uint8_t>(rng());
        z.insert(z.begin() + static_cast<long>(at), noise.begin(), noise.end());
        break;
      }
    }
  }
  return z;
}

// The last four bytes are given up to reach the entry's CRC, so the size must be at least 4, and
// at least 9 to keep the code bytes at the start.
Bytes MakeCatalogueImage(int entryIndex, size_t size, uint32_t seed) {
  Bytes data = MakeImage(size, seed);
  ForgeCrc(data, size - 4, EntryCrc(entryIndex));
  return data;
}

// The first row with this name, or -1 when there is none.
int EntryIndexByName(const std::string& name) {
  for (int i = 0; i < CatalogueSize; ++i)
    if (name == EntryName(i)) return i;
  return -1;
}

// All the measured rows, plus each found row that is not among them, counted once. With found =
// {3, 3, 7} and only 7 measured, the result is BuiltInMeasuredCount + 1.
int KnownCount(const std::vector<int>& found) {
  std::set<int> measured(BuiltInMeasuredRows, BuiltInMeasuredRows + BuiltInMeasuredCount);
  std::set<int> placeholders;
  for (int e : found)
    if (!measured.count(e)) placeholders.insert(e);
  return BuiltInMeasuredCount + static_cast<int>(placeholders.size());
}

// Replaces a file that is there already. Binary mode keeps Windows from turning line feeds into
// pairs.
void WriteFile(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as an empty string without an error. On Windows, .txt and .dat files lose
// their carriage returns here, so expected texts can be the same on both systems; use ReadBytes
// for the exact content.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
#ifdef _WIN32
  if (path.extension() == ".txt" || path.extension() == ".dat") return WithoutCarriageReturns(s.str());
#endif
  return s.str();
}

// The content unchanged on either system. Like ReadFile it gives an empty string for a file that
// cannot be opened, which Make7z relies on to notice a missing archive.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::FILE* TempFile() {
#ifdef _WIN32
  // Mixing in the process number keeps test processes that run side by side from trying the same
  // names.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(GetCurrentProcessId()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = fs::temp_directory_path() / ("dorvtmp-" + Hex(rng()) + Hex(rng()));
    // "x": never another test's file; "D": deleted when closed.
    int fd = _open(name.string().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                   _S_IREAD | _S_IWRITE);
    if (fd < 0) continue;
    if (std::FILE* file = _fdopen(fd, "w+b")) return file;
    // The descriptor is still ours when _fdopen fails; closing it also deletes the file, and
    // another name is tried.
    _close(fd);
  }
  throw std::runtime_error("cannot make a temporary file");
#else
  std::FILE* file = std::tmpfile();
  if (!file) throw std::runtime_error("cannot make a temporary file");
  return file;
#endif
}

std::string Native(std::string text) {
  std::replace(text.begin(), text.end(), '/', platform::Separator);
  return text;
}

// The separators are changed first and escaped after: where the separator is a backslash, "a/b"
// becomes a\b and then a\\b.
std::string NativeInRow(const std::string& text) { return RowText(Native(text)); }

// Drops a carriage return only directly before a line feed. A lone one stays, and of two before a
// line feed the first stays.
std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// Does not follow links, so a link whose target is gone still counts. An error while looking
// counts as absent.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Goes through a u8string so that the bytes are taken as UTF-8; from a plain string, Windows would
// read them in its narrow code page.
fs::path U8(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// The way back from U8, with forward slashes on both systems.
std::string U8Name(const fs::path& path) {
  std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

#ifdef _WIN32
namespace {

// Empties the folder from the inside out, as RemoveDirectoryW refuses a folder that still has
// entries.
void RemoveVerbatimTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following these two entries would lead back into the same folder or out of the tree.
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveVerbatimTree(folder + L"\\" + name);
      } else {
        DeleteFileW((folder + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

void RemoveLongTree(const fs::path& folder) { RemoveVerbatimTree(L"\\\\?\\" + fs::absolute(folder).make_preferred().wstring()); }
#endif

// Maps the path below dir, with forward slashes, to the content. Only regular files are listed, so
// empty folders leave no trace.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // is_regular_file looks through a link to its target, hence the second test to leave links
    // out.
    if (it->is_regular_file() && !it->is_symlink())
      files[U8Name(fs::relative(it->path(), dir))] = ReadFile(it->path());
  }
  return files;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

namespace {

// The tool's words for a system error, which have another code on Windows.
std::string ReasonOf(int posixError, int windowsError) {
#ifdef _WIN32
  (void)posixError;
  return platform::ErrorText(windowsError);
#else
  (void)windowsError;
  return platform::ErrorText(posixError);
#endif
}

}  // namespace

std::string FolderAsFileReason() { return ReasonOf(EISDIR, 5); }  // ERROR_ACCESS_DENIED
std::string MissingFileReason() { return ReasonOf(ENOENT, 2); }   // ERROR_FILE_NOT_FOUND
// POSIX has ENOENT for a missing file and for a missing folder on the way to it, while Windows
// tells them apart.
std::string MissingFolderReason() { return ReasonOf(ENOENT, 3); } // ERROR_PATH_NOT_FOUND

// Escapes in one pass over the original characters, so the backslashes it adds are not escaped
// again.
std::string RowText(const std::string& name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Hex(uint32_t value) {
  // Eight digits and the terminating zero.
  char text[9];
  snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The stem goes in as given; one with quotes or backslashes must pass through RowText first.
std::string ListingLine(const Bytes& image, const std::string& stem) {
  return "\"" + Hex(Crc32(image)) + " " + Hex(SwappedCrc32(image)) + " " + stem + "\",\n";
}

// What was printed between the Scanning line and the summary, or up to the end when no summary
// follows. Without a Scanning line it returns a message with the whole output, so a comparison in
// the test fails and shows why.
std::string WalkOutput(const std::string& out, const std::string& list) {
  const std::string scanning = Native("Scanning ./*") + list + "\n";
  size_t from = out.find(scanning);
  if (from == std::string::npos) return "no Scanning line in: " + out;
  from += scanning.size();
  size_t to = out.find("You are missing ", from);
  return out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path()) {}

TempFolder::TempFolder(const fs::path& parent) {
#ifdef _WIN32
  std::random_device seed;
  std::mt19937 rng(seed() ^ static_cast<unsigned>(GetCurrentProcessId()));
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
    fs::path candidate = parent / ("dorvtest-" + Hex(rng()));
    std::error_code ec;
    // create_directory gives false when the folder is already there, so another test's folder is
    // never taken over and the next name is tried.
    if (fs::create_directory(candidate, ec)) path_ = candidate;
  }
#else
  std::string pattern = (parent / "dorvtest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with a
  // terminating zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
#endif
}

// Cleans up as far as it can: failures to change rights or to remove go into ec and are not
// reported.
TempFolder::~TempFolder() {
  std::error_code ec;
  // Give back write rights that a test may have taken away, then remove.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The rights are given back before increment enters the folder, so even one that its owner
    // could not read gets walked. Links are passed over, which leaves folders outside the tree
    // alone.
    if (it->is_directory() && !it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Returns null where the shared memory folder is missing or lies on the same file system as
// `here`. Tests that need a move across devices have to check for that.
std::unique_ptr<TempFolder> FolderOnAnotherFileSystem(const fs::path& here) {
#ifdef _WIN32
  const fs::path shm = "Z:\\dev\\shm";
#else
  const fs::path shm = "/dev/shm";
#endif
  std::error_code ec;
  if (!fs::is_directory(shm, ec)) return nullptr;
  auto folder = std::make_unique<TempFolder>(shm);
  WriteFile(here / "probe", "p");
  // Tries a real rename, since OtherDevice is the very answer the callers need to provoke.
  platform::FsResult crossed = platform::RenameNoReplace((here / "probe").string(), (folder->path() / "probe").string());
  // Clears the probe that stayed behind. If the rename worked there is nothing here to remove, and
  // the moved file goes with the temporary folder.
  fs::remove(here / "probe", ec);
  if (crossed.error != platform::FsError::OtherDevice) return nullptr;
  return folder;
}

// Captures the standard output of this process while fn runs. googletest allows one capture at a
// time, so calls must not be nested.
std::string Console(const std::function<void()>& fn) {
  // Sends out what was buffered earlier, which would otherwise turn up in the captured text.
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

namespace {

// Creates the folder (and those above it) and gives back its path.
fs::path NewFolder(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

}  // namespace

// Scan mode stands alone; without it listing and renaming are both on.
void ScratchRun::ListingMode(bool scan) {
  RunOptions.scanMode = scan;
  RunOptions.listMode = !scan;
  RunOptions.renameMode = !scan;
}

ScratchRun::ScratchRun() {
  root = folder_.path();
  start = NewFolder(root / "start");
  prog = NewFolder(root / "prog");
  home = NewFolder(root / "home");
  // Remembered before the move to the start folder, as the destructor returns there.
  savedFolder_ = fs::current_path();
  fs::current_path(start);
  // The reset comes before the folders are set, so that it cannot undo them.
  ResetRunState();
  StartFolder = start.string();
  // Ends with a separator, unlike StartFolder.
  ProgramFolder = prog.string() + platform::SeparatorText;
  platform::SetHomeFolderForTesting(home.string());
}

// Leaves the scratch folder in the destructor's body, before the members, folder_ among them, are
// destroyed. Windows would not remove a folder that is still the working folder.
ScratchRun::~ScratchRun() {
  ResetRunState();
  std::error_code ec;
  fs::current_path(savedFolder_, ec);
}

void ScratchRun::ResetRunState() { ResetProcessState(); }

std::string ScratchRun::Listing() const {
  CloseCachedOutputFiles();
  return ReadFile(start / "PCEScan.txt");
}

std::string ScratchRun::ZipLog() const { return ReadFile(start / "Dorv_ZIP.txt"); }

void ScratchRun::ClearZipLog() const { fs::remove(start / "Dorv_ZIP.txt"); }

World::World(const std::string& programFolder) {
  root = folder_.path();
  bin = NewFolder(root / programFolder);
  start = NewFolder(root / "start");
  home = NewFolder(root / "home");
  // The tool runs from a copy, so the program folder it sees belongs to this World alone.
  fs::copy_file(DORVPCE_EXE, exe());
  fs::permissions(exe(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // RunTool mounts this file over /etc/passwd. The user is mapped to root there, so the entry for
  // root carries the scratch home.
  WriteFile(root / "passwd", "root:x:0:0:root:" + home.string() + ":/bin/sh\n");
}

World::~World() = default;

// The files below the start folder without the reports at its top level: "PCEScan.txt" is left
// out, while "sub/PCEScan.txt" and a file called just "PCE.txt" stay.
std::map<std::string, std::string> Collection(const World& w) {
  auto isReport = [](const std::string& path) {
    return path.find('/') == std::string::npos && path.size() > 7 && path.compare(0, 3, "PCE") == 0 &&
           path.compare(path.size() - 4, 4, ".txt") == 0;
  };
  std::map<std::string, std::string> files = Snapshot(w.start);
  for (auto it = files.begin(); it != files.end();) it = isReport(it->first) ? files.erase(it) : std::next(it);
  return files;
}

bool World::FakeHomeAvailable() {
#ifdef _WIN32
  return false;  // the fallback place is the root of drive C
#endif
  // -1 until the first call. The trial starts processes, so its answer is kept for the rest of the
  // run.
  static int available = -1;
  if (available < 0) {
    // Tries a bind mount in a namespace of its own, the same means that RunTool uses, since some
    // systems and containers forbid it.
    int rc = std::system("unshare --user --map-root-user --mount sh -c 'mount --bind /etc/hostname /etc/hostname' >/dev/null 2>&1");
    available = rc == 0 ? 1 : 0;
  }
  return available == 1;
}

RunResult World::Run(const std::vector<std::string>& args, const RunSettings& settings) const {
  return RunIn(start, args, settings);
}

#ifdef _WIN32
namespace {

// One argument in the quoting that the C runtime's parser undoes.
std::string QuoteArgument(const std::string& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote, where they are doubled and one more
    // is added: a\"b becomes "a\\\"b". Before other characters they stay as they are.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// Reads until the process has ended and the pipe is empty. The end of the
// pipe is not waited for: a program started on the way (Wine's console
// host for a console of the tool's own, or the desktop it starts) may hold
// a copy of the write end long after the tool has gone.
void ReadAllFrom(HANDLE pipe, HANDLE process, std::string& into) {
  char chunk[65536];
  for (;;) {
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;  // before the look: nothing comes after it
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return;  // every writer has gone
    // Reading an empty pipe would block, so the thread reads only when PeekNamedPipe has seen
    // bytes, and otherwise sleeps and looks again.
    if (available == 0) {
      if (ended) return;
      Sleep(1);
      continue;
    }
    DWORD got = 0;
    if (!::ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) || got == 0) return;
    into.append(chunk, got);
  }
}

struct BoxSearch {
  DWORD processId = 0;   // the process started
  HANDLE job = nullptr;  // and the processes it starts (a wrapper's tool)
  HWND box = nullptr;
  std::string text;
};

// Keeps the text of the last static control that has one; returning TRUE goes on to the next
// control.
BOOL CALLBACK FindBoxText(HWND child, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  char name[32];
  char text[512];
  if (GetClassNameA(child, name, sizeof name) && lstrcmpiA(name, "Static") == 0 &&
      GetWindowTextA(child, text, sizeof text) > 0)
    search->text = text;
  return TRUE;
}

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  char caption[64];
  // Visible: the box has its text (it is set before the box is shown).
  if (!IsWindowVisible(window) || !GetWindowTextA(window, caption, sizeof caption) ||
      std::strcmp(caption, "DorvSuite Info") != 0)
    return TRUE;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
  // Several tests may show boxes with this caption at the same time, so the window must belong to
  // the started process or to one in its job.
  BOOL ours = owner == search->processId;
  if (!ours && process) {
    IsProcessInJob(process, search->job, &ours);
    CloseHandle(process);
  }
  if (!ours) return TRUE;
  search->box = window;
  EnumChildWindows(window, FindBoxText, param);
  // Stops the search at the first box that fits.
  return FALSE;
}

// Dismisses the information box of a process of the job, if it is shown,
// as a person would, and gives back what it showed.
bool DismissInfoBox(DWORD processId, HANDLE job, std::string& shown) {
  BoxSearch search;
  search.processId = processId;
  search.job = job;
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
  // No box and a box without text give the same answer, and the caller asks again on its next
  // turn.
  if (!search.box || search.text.empty()) return false;
  shown = "DorvSuite Info\n" + WithoutCarriageReturns(search.text);
  // Posted and not sent, so a tool that is slow to react cannot hold up the test.
  PostMessageA(search.box, WM_COMMAND, IDOK, 0);
  return true;
}

}  // namespace

RunResult World::RunIn(const fs::path& folder, const std::vector<std::string>& args,
                       const RunSettings& settings) const {
  std::string commandLine;
  for (const auto& a : settings.wrapper) commandLine += QuoteArgument(a) + " ";
  commandLine += QuoteArgument(exe().string());
  for (const auto& a : args) commandLine += " " + QuoteArgument(a);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
  // The whole input is written before the output is read. A buffer larger than the input lets that
  // write finish even if the tool reads none of it.
  DWORD inSize = static_cast<DWORD>(settings.input.size() + 65536);
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0) ||
      !CreatePipe(&inRead, &inWrite, &inherit, inSize))
    throw std::runtime_error("CreatePipe failed");
  // The child must not inherit the test's own ends: with a copy of inWrite it would never see the
  // end of its input.
  for (HANDLE own : {outRead, errRead, inWrite}) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = settings.closeStdin ? INVALID_HANDLE_VALUE : inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION child{};
  std::string where = folder.string();
  // The run's processes in one job: the box is looked for in any of them,
  // and a kill or the end of the run ends them all.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    throw std::runtime_error("CreateJobObject failed");
  // Starts suspended so that the process is in the job before it can start others, which then
  // belong to the job as well.
  DWORD flags = CREATE_SUSPENDED | (settings.ownConsole ? CREATE_NEW_CONSOLE : 0);
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, where.c_str(), &startup,
                      &child))
    throw std::runtime_error("CreateProcess failed: " + commandLine);
  AssignProcessToJobObject(job, child.hProcess);
  ResumeThread(child.hThread);
  // With these copies closed, the pipes break once the child's side has let go of them.
  for (HANDLE theirs : {outWrite, errWrite, inRead}) CloseHandle(theirs);
  DWORD written = 0;
  if (!settings.input.empty())
    ::WriteFile(inWrite, settings.input.data(), static_cast<DWORD>(settings.input.size()), &written, nullptr);
  // Closing the write end is what tells the tool that its input is over.
  CloseHandle(inWrite);

  RunResult result;
  std::string out, err;
  // A thread for each stream, so that a full pipe on one cannot stall the tool while the other is
  // being read.
  std::thread outReader(ReadAllFrom, outRead, child.hProcess, std::ref(out));
  std::thread errReader(ReadAllFrom, errRead, child.hProcess, std::ref(err));
  // Dismisses the information box as a person would, once it is shown.
  auto started = std::chrono::steady_clock::now();
  // Wakes every 5 ms to look for the box and the time limit until the process has ended.
  while (WaitForSingleObject(child.hProcess, 5) == WAIT_TIMEOUT) {
    if (result.box.empty() && !settings.leaveInfoBoxOpen) DismissInfoBox(child.dwProcessId, job, result.box);
    // A killed run ends with 128 + 9 = 137, the status RunCommand reports on Linux for a process
    // killed by signal 9.
    if (settings.killAfterMs >= 0 &&
        std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(settings.killAfterMs))
      TerminateJobObject(job, 128 + 9) || TerminateProcess(child.hProcess, 128 + 9);
  }
  outReader.join();
  errReader.join();
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  // The last handle to the job: closing it ends whatever processes the run has left behind.
  CloseHandle(job);
  CloseHandle(outRead);
  CloseHandle(errRead);
  result.status = static_cast<int>(status);
  result.rawOut = out;
  result.out = WithoutCarriageReturns(out);
  result.err = WithoutCarriageReturns(err);
  return result;
}
#else
namespace {

// Builds the command from the outside in: the namespace with the replaced passwd file, the dropped
// capabilities, the environment, the wrapper and at last the tool. settings.before and
// settings.after take effect only where FakeHomeAvailable is true.
RunResult RunTool(const World& w, const fs::path& folder, const std::vector<std::string>& args,
                  const RunSettings& settings) {
  const fs::path& root = w.root;
  const fs::path& home = w.home;
  std::vector<std::string> cmd;
  if (World::FakeHomeAvailable()) {
    // In the script, $0 is the passwd file passed right after it and "$@" is the rest of the
    // command.
    std::string script = "mount --bind \"$0\" /etc/passwd && ";
    // The cd enters the folder again by its path, so that a mount just made over it is what the
    // tool sees.
    if (!settings.before.empty()) script += settings.before + " && cd \"$PWD\" && ";
    // Without `after`, exec puts the tool in the shell's place, so a kill sent by RunCommand
    // reaches it directly. With it, the shell stays to run the command and then passes on the
    // tool's exit status.
    script += settings.after.empty() ? "exec \"$@\"" : "{ \"$@\"; s=$?; " + settings.after + "; exit $s; }";
    cmd = {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, (root / "passwd").string()};
  }
  // Root passes over file permissions by these capabilities; without them a read-only folder is
  // read-only for the tool too.
  if (settings.withoutRootBypass) {
    for (const char* a : {"setpriv", "--inh-caps=-all",
                          "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"})
      cmd.push_back(a);
  }
  // The home folder as the tool looks it up ($HOME first), and no
  // user-chosen data or configuration folders from the machine running the tests.
  for (const std::string& a : {std::string("env"), std::string("-u"), std::string("XDG_DATA_HOME"), std::string("-u"),
                               std::string("XDG_CONFIG_HOME"), "HOME=" + home.string()})
    cmd.push_back(a);
  // Comes after the settings above, so a test can override HOME: env lets the later assignment
  // win.
  for (const auto& a : settings.environment) cmd.push_back(a);
  for (const auto& a : settings.wrapper) cmd.push_back(a);
  cmd.push_back(w.exe().string());
  for (const auto& a : args) cmd.push_back(a);
  return RunCommand(folder, cmd, settings);
}

// DORV_TEST_THREADS=N in the tests' environment: every run of the tool that
// does the same each time (no kill, no tracer, no terminal, no thread
// count of its own) runs twice over the same world, first with
// DORV_THREADS=1 and then, over the world as it was before, with N threads.
// Console, exit status and every file, folder and link of the world must be
// the same byte for byte; the test goes on with the run of N threads.
int TwinThreads(const RunSettings& s) {
  const char* setting = std::getenv("DORV_TEST_THREADS");
  int n = setting ? std::atoi(setting) : 0;
  // 0 means a single run. An unset variable, a text that is no number and a count of 1 all end
  // here.
  if (n <= 1 || s.killAfterMs >= 0 || s.killWhen || s.removeFolder || !s.wrapper.empty() || s.stderrTerminal ||
      s.closedOutput || s.singleRun)
    return 0;
  for (const std::string& e : s.environment)
    if (e.rfind("DORV_THREADS=", 0) == 0) return 0;
  return n;
}

// What a run left: every entry below `dir` with its kind, its permission
// bits and a file's bytes or a link's target.
std::map<std::string, std::string> WorldState(const fs::path& dir) {
  std::map<std::string, std::string> state;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::file_status st = it->symlink_status();
    std::string perms = std::to_string(static_cast<unsigned>(st.permissions()) & 07777) + " ";
    // A journal's or temporary file's name holds the process that made it.
    static const std::regex token(R"(\.[0-9]+(-[0-9]+)?\.(jnl|tmp)$)");
    // "a.1234-5.tmp" becomes "a.<process>.tmp", as the process numbers of the two runs differ.
    std::string name = std::regex_replace(U8Name(fs::relative(it->path(), dir)), token, ".<process>.$2");
    if (fs::is_symlink(st)) {
      state[name] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      state[name] = "folder " + perms;
    } else if (fs::is_regular_file(st)) {
      // (A file too large for an image, such as a sparse one past 4 GiB, by its size.)
      uintmax_t size = fs::file_size(it->path(), ec);
      // Above 64 MiB only the size is recorded, so a change of bytes in such a file goes
      // unnoticed.
      state[name] = "file " + perms + (size > (uintmax_t{64} << 20) ? std::to_string(size) : ReadBytes(it->path()));
    } else {
      state[name] = "other";
    }
  }
  return state;
}

void Shell(const std::string& command) {
  // Throws because a comparison over a world that was only partly copied would mean nothing.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string Quoted(const fs::path& p) {
  // A single quote in the path would end the quoting early, so such a path is refused before it
  // reaches the shell.
  if (p.string().find('\'') != std::string::npos) throw std::runtime_error("quote in a temporary path");
  return "'" + p.string() + "'";
}

}  // namespace

RunResult World::RunIn(const fs::path& folder, const std::vector<std::string>& args,
                       const RunSettings& settings) const {
  int threads = TwinThreads(settings);
  if (threads == 0) return RunTool(*this, folder, args, settings);
  return RunComparingThreads(*this, folder, args, threads, settings);
}

// Copies the world, runs with one thread, notes the state, puts the copy back and runs with many
// threads. Differences become test failures, and the result of the threaded run is returned.
RunResult RunComparingThreads(const World& w, const fs::path& folder, const std::vector<std::string>& args,
                              int threads, const RunSettings& settings) {
  const fs::path& root = w.root;
  // Beside the root and not in it, so the copy does not contain itself or show up in the state.
  fs::path saved = root.string() + ".before";
  Shell("rm -rf " + Quoted(saved) + " && cp -a " + Quoted(root) + " " + Quoted(saved));
  RunSettings one = settings;
  one.environment.push_back("DORV_THREADS=1");
  RunResult reference = RunTool(w, folder, args, one);
  std::map<std::string, std::string> referenceState = WorldState(root);
  // The world returns at the same path, so arguments and settings that name files in it still hold
  // for the second run.
  Shell("rm -rf " + Quoted(root) + " && cp -a " + Quoted(saved) + " " + Quoted(root) + " && rm -rf " + Quoted(saved));
  RunSettings many = settings;
  many.environment.push_back("DORV_THREADS=" + std::to_string(threads));
  RunResult result = RunTool(w, folder, args, many);
  std::map<std::string, std::string> state = WorldState(root);
  std::string label = "DORV_THREADS=1 against " + std::to_string(threads);
  std::string out = result.out;
  // The one-thread run has no such line, so the first one is taken out for the comparison only;
  // result.out keeps it.
  if (settings.fewerThreadsSaid) {
    static const std::regex fewer("Reading with [0-9]+ threads? instead of [0-9]+: [^\n]*\n");
    out = std::regex_replace(out, fewer, "", std::regex_constants::format_first_only);
  }
  EXPECT_EQ(reference.out, out) << label;
  EXPECT_EQ(reference.err, result.err) << label;
  EXPECT_EQ(reference.status, result.status) << label;
  // Finds what is missing or different after the threaded run; the loop below finds what it left
  // in addition.
  for (const auto& [name, what] : referenceState) {
    auto other = state.find(name);
    if (other == state.end()) {
      ADD_FAILURE() << label << ": only the one-thread run left " << name;
    } else if (other->second != what) {
      ADD_FAILURE() << label << ": " << name << " differs";
    }
  }
  for (const auto& [name, what] : state)
    if (!referenceState.count(name)) ADD_FAILURE() << label << ": only the threaded run left " << name;
  return result;
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs a command in the folder and collects both output streams until they are closed. Status 126
// means the folder could not be entered or removed, 127 that the command could not be started, and
// 128 plus the number that a signal ended it.
RunResult RunCommand(const fs::path& folder, const std::vector<std::string>& cmd, const RunSettings& settings) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe failed");
  // Standard error on a pseudo-terminal that passes every byte unchanged.
  int terminal = -1, terminalSide = -1;
  if (settings.stderrTerminal) {
    if (openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    struct termios raw;
    tcgetattr(terminalSide, &raw);
    // By default a terminal turns a line feed into a carriage return and a line feed; raw mode
    // stops that.
    cfmakeraw(&raw);
    tcsetattr(terminalSide, TCSANOW, &raw);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    // Removed after it was entered, so the command starts in a working folder that no longer
    // exists.
    if (settings.removeFolder && rmdir(folder.c_str()) != 0) _exit(126);
    dup2(outPipe[1], 1);
    int gone[2];
    // A pipe whose read end is already closed: the first write to standard output fails or raises
    // SIGPIPE.
    if (settings.closedOutput && pipe(gone) == 0) {
      close(gone[0]);
      dup2(gone[1], 1);
      close(gone[1]);
    }
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this process ignores
    dup2(terminal >= 0 ? terminalSide : errPipe[1], 2);
    if (terminal >= 0) {
      close(terminal);
      close(terminalSide);
    }
    if (settings.closeStdin) {
      close(0);
    } else {
      dup2(inPipe[0], 0);
    }
    // Most of all the write end of the input pipe: while the child held a copy, it would never see
    // the end of its own input.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    std::vector<char*> argv;
    for (auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Leaves without flushing the output buffers copied from the test process, whose text would
    // otherwise appear twice.
    _exit(127);
  }
  // Reading below ends only when every copy of the write ends is closed, the parent's included.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (terminal >= 0) {
    close(terminalSide);
    close(errPipe[0]);
    // The terminal takes the place of the error pipe, so the loop below reads both kinds alike.
    errPipe[0] = terminal;
  }
  // A command that exits without reading its input then makes the write fail instead of ending the
  // test process. The setting stays for the rest of the process, which is why the child restores
  // the default.
  signal(SIGPIPE, SIG_IGN);
  if (!settings.input.empty()) {
    // Written in one go before the output is read, so the input should fit into the pipe's buffer.
    ssize_t ignored = write(inPipe[1], settings.input.data(), settings.input.size());
    (void)ignored;
  }
  close(inPipe[1]);

  RunResult result;
  auto started = std::chrono::steady_clock::now();
  bool killed = false;
  std::array<pollfd, 2> fds = {{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
  int open = 2;
  char chunk[65536];
  // Ends when both streams are closed, not when the command exits, so a background process that
  // keeps them open prolongs the run. After a kill the loop still collects what was written.
  while (open > 0) {
    int timeout = -1;
    if (settings.killWhen && !killed) {
      if (settings.killWhen()) {
        kill(pid, SIGKILL);
        killed = true;
      } else {
        // The condition is asked again after about 50 microseconds, to hit a short moment in the
        // run; poll must not wait meanwhile.
        timeout = 0;
        usleep(50);
      }
    }
    if (settings.killAfterMs >= 0 && !killed) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      // Poll waits at most for the time left: with a limit of 200 ms and 150 ms gone, 50 ms.
      timeout = elapsed >= settings.killAfterMs ? 0 : static_cast<int>(settings.killAfterMs - elapsed);
      if (timeout == 0) {
        kill(pid, SIGKILL);
        killed = true;
        timeout = -1;
      }
    }
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      // Covers the end of a pipe, which reads as 0, and that of a terminal, where Linux gives an
      // error once the other side is closed.
      if (got <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the array can keep its two places.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(got));
      }
    }
  }
  int status = 0;
  // Collects the exit status and keeps the child from staying behind as a zombie.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

#endif

}  // namespace dorvtest
