// Helpers shared by all tests: image fixtures, CRC forging, files, temporary
// folders, a scratch run for tests that call the library in this process,
// and a fresh folder world for running the built executable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dorvtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

uint32_t Crc32(const uint8_t* data, size_t length);
inline uint32_t Crc32(const Bytes& data) { return Crc32(data.data(), data.size()); }
uint8_t ReverseBits(uint8_t byte);
// CRC-32 of the image with the bits of every byte reversed.
uint32_t SwappedCrc32(const Bytes& data);

// An image that passes the format test through the code heuristic
// (0x78, 0xA9, 0x85 in the first 512 bytes, varied filler after).
Bytes MakeImage(size_t size, uint32_t seed = 1);
// Bytes that the format test refuses as stored, bit-reversed, and without a
// 512-byte header.
Bytes MakeNonImage(size_t size, uint32_t seed = 1);

// Sets the 4 bytes at pos so that the plain CRC-32 of data becomes crc.
void ForgeCrc(Bytes& data, size_t pos, uint32_t crc);
// Sets the 8 bytes at pos so that the plain CRC becomes crc and the
// bit-reversed CRC becomes swappedCrc.
void ForgeBothCrcs(Bytes& data, size_t pos, uint32_t crc, uint32_t swappedCrc);

// A copy of an archive with one to three random harms: a byte changed
// anywhere, a little-endian header field at one of `fields` given one of
// `extremes`, a near miss or noise (1, 2 or 4 bytes of it), the file cut
// short, a run of bytes dropped, or noise inserted.
Bytes DamagedCopy(const Bytes& good, const std::vector<size_t>& fields, const std::vector<uint32_t>& extremes,
                  std::mt19937& rng);

// The plain CRC of catalogue entry i, read from its text.
uint32_t EntryCrc(int entryIndex);
// An image (passing the format test) whose plain CRC is that of entry i.
Bytes MakeCatalogueImage(int entryIndex, size_t size = 262144, uint32_t seed = 7);
// Index of the catalogue entry with this exact name, -1 when none.
int EntryIndexByName(const std::string& name);
// What the Have and Miss lines of the built-in table call known when the
// entries `found` were found: its rows with a measured crc, and each
// placeholder row among `found`.
int KnownCount(const std::vector<int>& found);

void WriteFile(const fs::path& path, const Bytes& data);
void WriteFile(const fs::path& path, const std::string& text);
// Empty when missing. On Windows the tool writes its .txt files and its
// fixdat in text mode: their "\r\n" line ends are read as "\n" here
// (ReadBytes keeps them).
std::string ReadFile(const fs::path& path);
std::string ReadBytes(const fs::path& path);
// The text with every '/' made the native separator: the form in which the
// tool prints a path on this system.
std::string Native(std::string text);
// Native(text) as a quoted name in a row of PCELog.txt or PCEScan.txt
// holds it: NativeInRow(text).
std::string NativeInRow(const std::string& text);
// "\r\n" made "\n".
std::string WithoutCarriageReturns(const std::string& text);
bool Exists(const fs::path& path);

// An anonymous temporary file for reading and writing, gone when closed.
// (On Windows tmpfile() makes it in the root of the drive, under names
// that tests running at the same time can take from each other.)
std::FILE* TempFile();

// The path of a name in UTF-8, the form the tool gives every name in. (On
// Windows a plain std::string would become a path through the C library's
// locale, which takes each byte for a character of its own.)
fs::path U8(const std::string& name);
// The UTF-8 form of a path, with '/' between its parts.
std::string U8Name(const fs::path& path);

#ifdef _WIN32
// Removes a tree whose paths are past MAX_PATH, which the C library (and
// std::filesystem with it) cannot take.
void RemoveLongTree(const fs::path& folder);
#endif

// Every regular file below dir: relative path (UTF-8, with '/') -> content.
std::map<std::string, std::string> Snapshot(const fs::path& dir);

// A fresh folder under the temporary directory. When the object goes, the
// write rights a test took away are given back and the folder is removed
// with all it holds.
class TempFolder {
 public:
  TempFolder();
  // The same in `parent` (such as a folder on another file system).
  explicit TempFolder(const fs::path& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A fresh folder on another file system than `here`, which a rename cannot
// reach: in /dev/shm (under Wine: Z:\dev\shm). nullptr where there is none.
std::unique_ptr<TempFolder> FolderOnAnotherFileSystem(const fs::path& here);

// Standard output of fn.
std::string Console(const std::function<void()>& fn);

// A run inside this process, for tests that call the library directly:
//   root/start/  the current folder and StartFolder while the object lives
//   root/prog/   ProgramFolder (with its trailing separator)
//   root/home/   the home folder as the run sees it
// The run state is reset when the object is made and again when it goes;
// then the earlier current folder comes back.
class ScratchRun {
 public:
  ScratchRun();
  ~ScratchRun();
  ScratchRun(const ScratchRun&) = delete;
  ScratchRun& operator=(const ScratchRun&) = delete;

  // Every subsystem back to the state of a fresh process
  // (ResetProcessState).
  static void ResetRunState();

  // The options of a scan run (scan) or of a list run, which counts
  // through the rename engine.
  static void ListingMode(bool scan);

  // PCEScan.txt in the start folder, after the cached output files are
  // closed so that all of it is on disk.
  std::string Listing() const;
  // Dorv_ZIP.txt in the start folder, the ZIP error log.
  std::string ZipLog() const;
  void ClearZipLog() const;

  fs::path root, start, prog, home;

 private:
  TempFolder folder_;
  fs::path savedFolder_;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  // Windows: standard output and error have their "\r\n" line ends made
  // "\n"; rawOut keeps them. box is the information box as it was shown
  // (caption, "\n", text) before the run dismissed it.
  std::string rawOut;
  std::string box;
};

struct RunSettings {
  std::string input;            // standard input; empty means end of input at once
  bool closeStdin = false;      // run with standard input closed
  bool withoutRootBypass = false;  // drop the capabilities that let root ignore access rights
  int killAfterMs = -1;         // send SIGKILL after this many ms (-1: never)
  std::function<bool()> killWhen = {};  // asked about every 50 us while the tool runs; SIGKILL once true
  // Shell commands run in the tool's folder and private namespace just before
  // it starts and just after it ends (only where FakeHomeAvailable()).
  std::string before = {}, after = {};
  bool removeFolder = false;    // the folder is removed once the tool is in it
  bool closedOutput = false;    // standard output is a pipe whose reader has gone
  std::vector<std::string> wrapper = {};  // a command the tool runs under, such as strace (Windows: cmd /c)
  bool leaveInfoBoxOpen = false;   // Windows: nobody presses OK on the information box
  // Windows: the tool (or its wrapper) gets a console of its own, as a
  // double click gives it; otherwise it has the tests' (under Wine, none).
  bool ownConsole = false;
  std::vector<std::string> environment = {};  // NAME=value settings for the tool (POSIX)
  bool stderrTerminal = false;  // POSIX: standard error is a pseudo-terminal, read into `err`
  bool singleRun = false;  // never run twice for DORV_TEST_THREADS: the test holds a lock in the world
  // RunComparingThreads: the threaded run may say once that it reads with
  // fewer threads ("Reading with N threads instead of M: ..."), which the
  // comparison leaves out.
  bool fewerThreadsSaid = false;
};

// A fresh temporary world per test:
//   root/tool/DorvPCE  a copy of the built executable (DorvInfo.cfg and
//                      DorvPCE.db beside it belong to the test); another
//                      folder name may be given, such as "bin" for an
//                      installed tool
//   root/start/        the folder the tool is run in
//   root/home/         the user's home folder as the tool sees it
class World {
 public:
  explicit World(const std::string& programFolder = "tool");
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  fs::path root, bin, start, home;
#ifdef _WIN32
  fs::path exe() const { return bin / "DorvPCE.exe"; }
#else
  fs::path exe() const { return bin / "DorvPCE"; }
#endif

  RunResult Run(const std::vector<std::string>& args, const RunSettings& settings = {}) const;
  RunResult RunIn(const fs::path& folder, const std::vector<std::string>& args,
                  const RunSettings& settings = {}) const;

  // The tool runs with `home` as its home folder only where the machine
  // lets tests replace the password database in a private namespace.
  static bool FakeHomeAvailable();

 private:
  TempFolder folder_;
};

#ifndef _WIN32
// Runs the tool in `folder` with DORV_THREADS=1 and then, over the world
// as it was before, with `threads`: console, exit status and every file,
// folder and link of the world must be the same byte for byte (test
// failures name what differs). Returns the threaded run's result.
RunResult RunComparingThreads(const World& w, const fs::path& folder, const std::vector<std::string>& args,
                              int threads, const RunSettings& settings = {});
// True when strace can be run here (tests that slow down or fail system
// calls of the tool skip without it).
bool HaveStrace();
// Runs a command line (argv[0] looked up in PATH) in folder.
RunResult RunCommand(const fs::path& folder, const std::vector<std::string>& cmd, const RunSettings& settings = {});
#endif

// Every file below the start folder except the PCE*.txt reports the tool
// writes into the start folder itself.
std::map<std::string, std::string> Collection(const World& w);

// Text helpers for exact output checks.
std::string Lines(const std::vector<std::string>& lines);  // joins with "\n", adds a final "\n"
std::string Hex(uint32_t value);                            // 8 lower-case hex digits
// A name as the rows of the scan listing and the changes log hold it: \ " and
// line ends escaped as in a C string (a Windows path's separators too).
std::string RowText(const std::string& name);
// The system's words for why a folder cannot be opened as a file ("Is a
// directory"; on Windows "Access is denied"), as the tool gives them.
std::string FolderAsFileReason();
// The same for a file that is not there, and for a file in a folder that is not there.
std::string MissingFileReason();
std::string MissingFolderReason();
// The scan listing line (PCEScan.txt) of an image listed under `stem`.
std::string ListingLine(const Bytes& image, const std::string& stem);
// What the walk printed: the standard output between the run's own
// "Scanning ./*<list>" line and "You are missing " or the end.
std::string WalkOutput(const std::string& out, const std::string& list = ".pce.sgx.tgx.csc");

}  // namespace dorvtest
