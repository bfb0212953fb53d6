// Every file the run writes, standard output included, is checked: a write
// that fails is named once with the system's reason and fails the run (exit
// status 1). Appended rows reach their file in one write each. A find that
// cannot be journalled is not moved where only the record would know it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

#ifndef _WIN32

constexpr size_t SmallImage = 12288;
const std::string NoSpace = ": No space left on device\n";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The run's start folder is a small file system of its own, filled up
// before the tool starts, holding the files staged for it.
RunSettings FullStartFolder(const fs::path& stage) {
  RunSettings full;
  full.before = "mount -t tmpfs -o size=512k tmpfs . && cd \"$PWD\" && cp -a '" + stage.string() +
                "'/. . && { cat /dev/zero > filler 2>/dev/null; true; }";
  return full;
}

// On a full disk each file the run appends to (or writes beside an image)
// is named once, with the reason, and the run fails in part; before, the
// rows were dropped without a word and the run ended with 0.
TEST(OutputFailures, EachFileThatAFullDiskRefusesIsNamedOnceAndFailsTheRun) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  const Bytes a = MakeCatalogueImage(10, SmallImage, 1), b = MakeCatalogueImage(20, SmallImage, 2);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    std::string config;
    std::string unwritten;  // relative to the start folder
  } cases[] = {
      {"scan listing", {"scan"}, {{"a.pce", Text(a)}, {"b.pce", Text(b)}}, "", "PCEScan.txt"},
      {"changes log", {"rename", "changes"}, {{"a.pce", Text(a)}, {"b.pce", Text(b)}}, "", "PCELog.txt"},
      {"message log", {"scan", "logmsgs"}, {{"a.pce", Text(a)}}, "", "PCEMsgs.txt"},
      {"ZIP error log", {"scan"}, {{"bad.zip", "not a zip archive"}}, "", "Dorv_ZIP.txt"},
      {"run-duplicates list", {"list"}, {{"a.pce", Text(a)}, {"a2.pce", Text(a)}}, "", "PCEDupesL.txt"},
      {"joined split image", {"scan"}, {{"game.1", Text(MakeImage(12288, 3))}, {"game.2", "second part"}},
       "[PCE-TG16]\nEXT=.pce.1\n", "game.smd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const fs::path stage = w.root / "stage";
    fs::create_directory(stage);
    for (const auto& [name, content] : c.files) WriteFile(stage / name, content);
    if (!c.config.empty()) WriteFile(w.bin / "DorvInfo.cfg", c.config);
    RunResult r = w.Run(c.args, FullStartFolder(stage));
    EXPECT_EQ(r.status, 1);
    // The joined image is written in the folder being walked, by its bare name.
    std::string path = c.unwritten == "game.smd" ? c.unwritten : (w.start / c.unwritten).string();
    EXPECT_EQ(Count(r.out, "Cannot write " + path + NoSpace), 1u) << r.out;
  }
}

// Standard output is the product of the help, the version line and the
// export, and a run's account of itself: one that does not take it all
// fails the run, said once on standard error. A pipe whose reader has gone
// ("| head") took what it wanted.
TEST(OutputFailures, StandardOutputThatCannotBeWrittenFailsTheRun) {
  World w;
  WriteFile(w.start / "junk.pce", MakeNonImage(12000));
  const std::vector<std::vector<std::string>> commands = {
      {"mess_crcs"}, {"--help"}, {"--version"}, {"version"}, {"scan"}, {}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    RunSettings full;
    full.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    RunResult r = w.Run(args, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Count(r.err, "Cannot write standard output" + NoSpace), 1u) << r.err;

    RunSettings gone;
    gone.closedOutput = true;
    r = w.Run(args, gone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Cannot write"), std::string::npos) << r.err;
  }
}

// The rows the tool appends, one write each as strace sees it, and the file
// opened to append. A file of 4,090 bytes already: with a buffer of the C
// library's, the first row went out in two writes (6 bytes, then the rest),
// and a run killed between them, or another run's row, tore it.
TEST(OutputFailures, EveryAppendedRowReachesItsFileInOneWriteOfItsOwn) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace on this machine";
  struct Case {
    std::vector<std::string> args;
    const char* file;
  } cases[] = {{{"scan"}, "PCEScan.txt"}, {{"list", "changes"}, "PCELog.txt"}, {{"scan", "logmsgs"}, "PCEMsgs.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    World w;
    for (int e : {10, 11, 12}) WriteFile(w.start / ("g" + std::to_string(e) + ".pce"), MakeCatalogueImage(e, 12000));
    const std::string before = std::string(4089, 'x') + "\n";
    const fs::path file = w.start / c.file;
    WriteFile(file, before);
    const fs::path trace = w.root / "trace.txt";
    RunSettings s;
    s.wrapper = {"strace", "-f", "-qq", "-y", "-s", "100000", "-e", "trace=openat,write", "-P", file.string(),
                 "-o", trace.string()};
    s.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};  // no leak checker under strace
    RunResult r = w.Run(c.args, s);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string after = ReadBytes(file);
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    size_t appended = after.size() - before.size();

    size_t writes = 0, opens = 0, bytes = 0;
    std::ifstream in(trace);
    static const std::regex written(R"re(write\([0-9]+<[^>]*>, "(.*)", ([0-9]+)\) = ([0-9]+)$)re");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, written)) {
        ++writes;
        bytes += std::stoul(m[3].str());
        EXPECT_EQ(m[2].str(), m[3].str()) << line;  // whole
        EXPECT_GE(m[1].length(), 2) << line;
        EXPECT_EQ(m[1].str().substr(m[1].length() - 2), "\\n") << line;  // one row, ended
      } else if (line.find("openat(") != std::string::npos && line.find(" = ") != std::string::npos &&
                 line.find("= -1") == std::string::npos) {
        ++opens;
        EXPECT_NE(line.find("O_APPEND"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(bytes, appended);
    // The listing and the changes log: a row per image.
    if (c.args.size() == 1 || c.args[1] == "changes") {
      EXPECT_EQ(writes, 3u);
    }
    EXPECT_GE(opens, 1u);
  }
}

// Under a limit on its memory that leaves no room for the image buffers the
// run scans nothing: it says so and fails (it ended with 0). The limit that
// does this lies just above what the process needs to start at all, so
// the test looks for it; a build whose checker needs far more (a sanitizer
// build) never gets there and skips.
TEST(OutputFailures, NoMemoryForTheBuffersFailsTheRun) {
  World w;
  WriteFile(w.start / "a.pce", MakeCatalogueImage(10, SmallImage));
  for (long megabytes = 16; megabytes <= 160; ++megabytes) {
    RunSettings limited;
    limited.wrapper = {"prlimit", "--as=" + std::to_string(megabytes << 20)};
    limited.environment = {"DORV_THREADS=1"};
    RunResult r = w.Run({"list"}, limited);
    if (r.out.find("Failed to get memory buffers\n") == std::string::npos) {
      if (r.out.find("Scanning") != std::string::npos && r.out.find("You have 1 of") != std::string::npos) break;
      continue;  // it could not even start
    }
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Scanning"), std::string::npos) << r.out;
    return;
  }
  GTEST_SKIP() << "no limit found between starting and scanning (a sanitizer build)";
}

// The disk beside the executable is full: the journal cannot take the run's
// finds, and neither can the record. Moved into PCERen/ (which no later
// rename run walks), an image would be known to PCEHave.txt alone, which
// the old record outweighs at the next start: the find would be lost. So
// each image stays where it is, said once per image, and the next run,
// with room again, finds them all.
TEST(OutputFailures, AFullDiskBesideTheExecutableLosesNoFind) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World w;
  const std::vector<int> entries = {10, 20, 30};
  std::map<std::string, std::string> images;
  for (int e : entries) {
    std::string name = "g" + std::to_string(e) + ".pce";
    images[name] = Text(MakeCatalogueImage(e, SmallImage, static_cast<uint32_t>(e)));
    WriteFile(w.start / name, images[name]);
  }
  const std::string oldRecord = std::string("DORV\0\0\0\6", 8);
  WriteFile(w.bin / "DorvPCE.db", oldRecord);
  const fs::path stage = w.root / "stage";
  fs::create_directory(stage);
  RunSettings full;
  // Room for the executable (of any build) and the old record, and then no more.
  full.before = "cp -a '" + w.bin.string() + "'/. '" + stage.string() + "' && mount -t tmpfs -o size=$(( $(du -sk '" +
                stage.string() + "' | cut -f1) + 256 ))k tmpfs '" + w.bin.string() + "' && cp -a '" + stage.string() +
                "'/. '" + w.bin.string() + "' && { cat /dev/zero > '" + w.bin.string() + "/filler' 2>/dev/null; true; }";
  full.singleRun = true;  // the journal named is the run's own, by its process number
  RunResult r = w.Run({"rename"}, full);
  EXPECT_EQ(r.status, 1);
  const std::string journal = "Cannot write " + (w.bin / "DorvPCE.db.").string();
  EXPECT_EQ(Count(r.out, journal), 1u) << r.out;
  EXPECT_EQ(Count(r.out, ".jnl" + NoSpace), 1u) << r.out;
  for (const auto& [name, content] : images)
    EXPECT_EQ(Count(r.out, name + " left where it is: its find cannot be recorded\n"), 1u) << r.out;
  EXPECT_EQ(Collection(w), images);
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), oldRecord);  // the tool's own file system is gone again

  r = w.Run({"rename"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("You have 3 of "), std::string::npos) << r.out;
  std::string record = oldRecord;
  for (int e : entries) {
    uint32_t crc = EntryCrc(e);
    for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<char>(crc >> shift));
  }
  EXPECT_EQ(ReadFile(w.bin / "DorvPCE.db"), record);
}

#else

TEST(OutputFailures, OnlyOnPosix) {
  GTEST_SKIP() << "needs file systems of its own, /dev/full, strace and prlimit, which Windows lacks";
}

#endif

}  // namespace
