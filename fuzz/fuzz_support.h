// Shared by the fuzz targets: a private folder world per process, a fresh
// process state for every input, exactly sized buffers, and a reader that
// takes the fields of a target's input from its front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorvfuzz {

// One input's run. Made: every subsystem back to the state of a fresh
// process; the private start, program and home folders emptied; the current
// folder, StartFolder, ProgramFolder and the home folder pointing at them.
// Gone: the current folder is libFuzzer's again (it reads its corpus by
// relative names). The first run makes the folders (under $TMPDIR, removed
// at exit) and sends standard output to /dev/null unless DORV_FUZZ_STDOUT
// is set.
class FreshRun {
 public:
  FreshRun();
  ~FreshRun();
  FreshRun(const FreshRun&) = delete;
  FreshRun& operator=(const FreshRun&) = delete;
};

const std::string& StartPath();    // no trailing separator
const std::string& ProgramPath();  // with a trailing separator, as ProgramFolder
const std::string& HomePath();

// The options of a scan that reads containers, from one byte: bits 0-1 the
// mode (rename, list, scan, movein), 0x08 inplace, 0x10 every entry a
// candidate (EXT=.), 0x20 scannew, 0x40 quiet, 0x80 move. Bit 0x04 is left
// to the target.
void ContainerRun(uint8_t run);

// Writes a file (a path relative to the start folder, or absolute).
void WriteFile(const std::string& path, std::string_view data);
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// A heap block of exactly `size` bytes, so that the address checker sees
// the first byte past it.
class ExactBuffer {
 public:
  explicit ExactBuffer(size_t size) : data_(new unsigned char[size]()), size_(size) {}
  unsigned char* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t size_;
};

// Takes fields from the front of the input; a field past the end reads as 0
// or empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A big-endian number of `bytes` bytes (at most 4).
  uint32_t Number(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | Byte();
    return value;
  }
  // Up to n bytes.
  std::string_view Take(size_t n) {
    size_t k = n < size_ - at_ ? n : size_ - at_;
    std::string_view piece(reinterpret_cast<const char*>(data_ + at_), k);
    at_ += k;
    return piece;
  }
  // The bytes up to the next NUL (which is skipped), or to the end.
  std::string_view Piece() {
    size_t end = at_;
    while (end < size_ && data_[end] != 0) ++end;
    std::string_view piece(reinterpret_cast<const char*>(data_ + at_), end - at_);
    at_ = end < size_ ? end + 1 : end;
    return piece;
  }
  std::string_view Rest() { return Take(size_ - at_); }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An outcome of code that is not instrumented (libarchive) made a coverage
// feature, so that inputs reaching a new one stay in the corpus. Keys are
// folded into a few thousand counters.
void Outcome(uint64_t key);
// Mixes a value into a key.
inline uint64_t Mix(uint64_t key, uint64_t value) { return (key ^ value) * 0x100000001B3u + 0x9E3779B97F4A7C15u; }
// A key for a library's message: its text without the words that hold a
// digit, so that the numbers in it do not make new outcomes of the same
// failure.
uint64_t MessageKey(const char* text);

// A finding that is not a crash: a broken promise of the code under test.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace dorvfuzz
