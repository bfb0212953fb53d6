// The Linux and the Windows executable give the same result over the same
// collection: every output file, the tree of moved files, the console.
// (Names that differ only in letter case are one name on Windows, so the
// collection has none.)
// Only the separator may differ, and the Windows forms of the text: "\r\n"
// line ends in text files and on the console, the information box in a
// window rather than on standard error. Runs where the cross build and
// Wine are at hand (DORV_WINDOWS_BUILD names the cross build folder).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/seven_zip.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

#ifndef _WIN32

using FileMap = std::map<std::string, std::string>;

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Image(int entry, uint32_t seed) { return Str(MakeCatalogueImage(entry, 12288 + seed % 256, 1000 + seed)); }
std::string N(int entry) { return EntryName(entry); }

const std::string BoxText =
    "DorvSuite Info\nDorvPCE (V1.09a)\nFiles are never overwritten: clashes go to PCEDupes.\n";

// The Windows form of a text made comparable: every line must end in
// "\r\n"; then line ends and separators take the Linux form. A Windows
// name holds no backslash, so a doubled one is a separator in a quoted
// row (PCELog.txt).
std::string FromWindows(const std::string& text, const std::string& what) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << what << ": a line ends without \\r";
    }
  }
  std::string out;
  const std::string lines = WithoutCarriageReturns(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != '\\') {
      out += lines[i];
      continue;
    }
    out += '/';
    if (i + 1 < lines.size() && lines[i + 1] == '\\') ++i;
  }
  return out;
}

bool IsText(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0; }

// The same folders as a World, with the Windows executable.
struct WindowsWorld {
  TempFolder folder;
  fs::path root = folder.path(), bin = root / "tool", start = root / "start";
  fs::path build;
  explicit WindowsWorld(const fs::path& buildFolder) : build(buildFolder) {
    fs::create_directories(bin);
    fs::create_directories(start);
    fs::copy_file(build / "DorvPCE.exe", bin / "DorvPCE.exe");
  }
  RunResult Run(const std::vector<std::string>& args) const {
    std::vector<std::string> cmd = {"wine", (build / "tests" / "run_closing_box.exe").string(),
                                    "Z:" + (bin / "DorvPCE.exe").string()};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return RunCommand(start, cmd);
  }
};

void PutBoth(const World& linux, const WindowsWorld& windows, const FileMap& files) {
  for (const auto& [name, content] : files) {
    for (const fs::path& start : {linux.start, windows.start}) {
      fs::create_directories((start / name).parent_path());
      WriteFile(start / name, content);
    }
  }
}

// The two worlds live in different temporary folders.
std::string Rooted(std::string text, const std::string& root) {
  for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<root>");
  return text;
}

// Runs each command line through both, in order, and compares each run's
// console and, at the end, every file of both trees.
void Compare(World& linux, WindowsWorld& windows, const std::vector<std::vector<std::string>>& runs) {
  const std::string linuxRoot = linux.root.string(), windowsRoot = "Z:" + windows.root.string();
  for (const auto& args : runs) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    RunResult l = linux.Run(args);
    RunResult w = windows.Run(args);
    EXPECT_EQ(w.status, l.status) << line;
    EXPECT_EQ(Rooted(FromWindows(w.out, line + "standard output"), windowsRoot), Rooted(l.out, linuxRoot)) << line;
    std::string linuxErr = l.err;
    size_t box = linuxErr.find(BoxText);
    EXPECT_NE(box, std::string::npos) << line;
    if (box != std::string::npos) linuxErr.erase(box, BoxText.size());
    EXPECT_EQ(FromWindows(w.err, line + "standard error"), linuxErr) << line;
  }
  for (const auto& [linuxFolder, windowsFolder] :
       {std::pair{linux.start, windows.start}, std::pair{linux.bin, windows.bin}}) {
    FileMap l = Snapshot(linuxFolder), w = Snapshot(windowsFolder);
    l.erase("DorvPCE");
    w.erase("DorvPCE.exe");
    for (auto& [path, content] : w)
      if (IsText(path)) content = FromWindows(content, path);
    std::vector<std::string> linuxNames, windowsNames;
    for (const auto& [path, content] : l) linuxNames.push_back(path);
    for (const auto& [path, content] : w) windowsNames.push_back(path);
    EXPECT_EQ(windowsNames, linuxNames) << "the trees differ";
    for (const auto& [path, content] : l) {
      auto other = w.find(path);
      if (other == w.end()) continue;
      if (IsText(path)) {
        EXPECT_EQ(other->second, content) << path;
      } else {
        EXPECT_TRUE(other->second == content) << path << " differs";
      }
    }
  }
}

class SameOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("DORV_WINDOWS_BUILD");
    if (!build || !*build) GTEST_SKIP() << "set DORV_WINDOWS_BUILD to the cross build folder (tools/run-windows-tests.sh does)";
    buildFolder = build;
    setenv("WINEPREFIX", (buildFolder / "wineprefix").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // The Wine session's background programs start here, away from the
    // output of the runs, which they would otherwise keep open.
    ASSERT_EQ(std::system("wineboot </dev/null >/dev/null 2>&1"), 0);
  }
  fs::path buildFolder;
};

TEST_F(SameOutput, PlainFilesArchivesSortFoldersAndDuplicates) {
  World linux;
  WindowsWorld windows(buildFolder);
  const std::string config = "[PCE-TG16]\n" + N(7) + ":Japan\\Shooters;sgx\n(J):Japan/\n*:Other\n";
  WriteFile(linux.bin / "DorvInfo.cfg", config);
  WriteFile(windows.bin / "DorvInfo.cfg", config);
  const std::string b = Image(5, 2);
  PutBoth(linux, windows,
          {{"a.pce", Image(7, 1)},
           {"b.pce", b},
           {"b2.pce", Image(5, 3)},
           {"b3.pce", Image(5, 4)},
           {"c.pce", Image(13, 5)},
           {"u.pce", Str(MakeImage(12288, 99))},
           {"n.pce", Str(MakeNonImage(12288, 6))},
           {"s.pce", Str(MakeCatalogueImage(3, 11999))},
           {"game.zip", Str(ziptest::ZipOf({{"game.pce", MakeCatalogueImage(20, 12288, 7)}}))},
           {"GAME2.ZIP", Str(ziptest::ZipOf({{"Game.PCE", MakeCatalogueImage(20, 12300, 8)}}))},
           {"two.zip", Str(ziptest::ZipOf({{"x.pce", MakeCatalogueImage(22, 12288, 9)},
                                           {"y.pce", MakeCatalogueImage(23, 12288, 10)}}))},
           {"x.gz", Str(ziptest::Gzip(MakeCatalogueImage(21, 12288, 11)))},
           {"sub/inner/d.pce", Image(30, 12)},
           {"sub/e.pce", Image(31, 13)}});
  Compare(linux, windows,
          {{"scand"}, {"listd", "changes"}, {"rename", "dirs", "changes", "logmsgs"}, {"rename", "dirs"}});
}

TEST_F(SameOutput, InPlaceSwapsAndTheSecondWalk) {
  World linux;
  WindowsWorld windows(buildFolder);
  PutBoth(linux, windows,
          {{N(2) + ".pce", Image(1, 1)},
           {N(1) + ".pce", Image(2, 2)},
           {N(3) + ".pce", Image(3, 3)},
           {"d1.pce", Image(4, 4)},
           {"d2.pce", Image(4, 5)},
           {"!x5.pce", Image(5, 6)},
           {N(5) + ".pce", Image(6, 7)}});
  Compare(linux, windows, {{"inplace", "changes-"}, {"inplace", "sep_"}, {"list"}});
}

// Japanese and accented names: files, a folder, entries of each archive
// kind, duplicates of them; printed, listed, logged and moved alike.
TEST_F(SameOutput, JapaneseAndAccentedNames) {
  World linux;
  WindowsWorld windows(buildFolder);
  const std::string racing = "\xe3\x83\xac\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xb3\xe3\x82\xb0\xe9\xad\x82";  // レーシング魂
  const std::string games = "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";                                      // ゲーム
  const std::string cafe = "Caf\xc3\xa9 \xc3\x9c" "ber \xc3\xb1";                                             // Café Über ñ
  FileMap files = {
      {racing + ".pce", Image(60, 1)},
      {racing + " (2).pce", Image(60, 2)},  // the same entry again: a duplicate
      {cafe + ".pce", Str(MakeImage(12288, 3))},
      {cafe + ".txt", "not listed"},
      {games + "/" + racing + ".sgx", Image(61, 4)},
      {games + "/" + cafe + ".pce", Str(MakeNonImage(12288, 5))},
      {games + ".zip", Str(ziptest::ZipOf({{games + "/" + racing + ".pce", MakeCatalogueImage(62, 12288, 6)}}))},
      {"\xc3\xa9t\xc3\xa9.gz", Str(ziptest::Gzip(MakeCatalogueImage(63, 12288, 7)))},
  };
  if (sevenziptest::Have7zz())
    files[racing + ".7z"] = Str(sevenziptest::Make7z({{cafe + ".pce", MakeCatalogueImage(64, 12288, 8)}}));
  WriteFile(linux.bin / "DorvInfo.cfg", "[PCE-TG16]\n(J):Japan\\\n*:Other/\n");
  WriteFile(windows.bin / "DorvInfo.cfg", "[PCE-TG16]\n(J):Japan\\\n*:Other/\n");
  PutBoth(linux, windows, files);
  Compare(linux, windows,
          {{"scand"}, {"scannewd", "deep"}, {"listd", "changes"}, {"rename", "dirs", "changes", "logmsgs"}, {"move"}});
}

// fix: images written out as their rows' bytes into sort folders, the
// originals kept in PCEOrig/ under their own (Japanese) names, a taken
// name sending its file to the duplicates as it is, alike.
TEST_F(SameOutput, RepairsWithFix) {
  World linux;
  WindowsWorld windows(buildFolder);
  const std::string racing = "\xe3\x83\xac\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xb3\xe3\x82\xb0\xe9\xad\x82";  // レーシング魂
  auto headered = [](int entry, uint32_t seed) { return std::string(512, '\xff') + Image(entry, seed); };
  Bytes reversed = MakeCatalogueImage(71, 12288, 2);
  for (uint8_t& b : reversed) b = ReverseBits(b);
  const std::string gzipped = headered(73, 5);
  PutBoth(linux, windows,
          {{racing + ".pce", headered(70, 1)},
           {racing + " (2).pce", headered(70, 3)},  // the same row again: a duplicate
           {"r.pce", Str(reversed)},
           {racing + ".zip", Str(ziptest::ZipOf({{"z.pce", MakeCatalogueImage(72, 12288, 4)}}))},
           {"g.pce.gz", Str(ziptest::Gzip(Bytes(gzipped.begin(), gzipped.end())))}});
  WriteFile(linux.bin / "DorvInfo.cfg", "[PCE-TG16]\n(J):Japan\\\n*:Other/\n");
  WriteFile(windows.bin / "DorvInfo.cfg", "[PCE-TG16]\n(J):Japan\\\n*:Other/\n");
  Compare(linux, windows, {{"rename", "fix", "dirs", "changes"}});
}

// On a console the names show as they are: the Windows executable runs in
// Wine's console on a terminal (script's), which writes what the console
// shows as UTF-8; its drawing codes are taken out here.
TEST_F(SameOutput, AConsoleShowsNamesAsTheyAre) {
  if (std::system("script -qec true /dev/null </dev/null >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs script (util-linux) and a pseudo-terminal";
  WindowsWorld windows(buildFolder);
  const std::string racing = "\xe3\x83\xac\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xb3\xe3\x82\xb0\xe9\xad\x82";  // レーシング魂
  WriteFile(windows.start / (racing + " \xc3\xa9.pce"), Str(MakeNonImage(12288, 1)));
  const std::string command = "wine '" + (buildFolder / "tests" / "run_closing_box.exe").string() + "' 'Z:" +
                              (windows.bin / "DorvPCE.exe").string() + "' scan";
  RunResult r = RunCommand(windows.start, {"env", "LC_ALL=C.UTF-8", "script", "-qec", command, "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string shown;
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\x1b' && i + 1 < r.out.size() && r.out[i + 1] == '[') {
      size_t end = i + 2;
      while (end < r.out.size() && !std::isalpha(static_cast<unsigned char>(r.out[end]))) ++end;
      if (end < r.out.size() && r.out[end] == 'C') shown += ' ';  // a cursor step over a blank
      i = end;
    } else if (r.out[i] != '\r') {
      shown += r.out[i];
    }
  }
  EXPECT_NE(shown.find("Format --> " + racing + " \xc3\xa9.pce\n"), std::string::npos) << shown;
}

// The archive kinds libarchive reads: 7z (solid and not, several methods,
// one damaged, one cut short) and RAR 5.
TEST_F(SameOutput, SevenZipAndRarFiveArchives) {
  SKIP_WITHOUT_7ZZ();
  World linux;
  WindowsWorld windows(buildFolder);
  std::string bad = Str(sevenziptest::Make7z({{"game.pce", MakeCatalogueImage(43, 12288, 3)}}, {"-mx0"}));
  bad[32 + 1000] ^= 0x01;  // in the stored data: its CRC fails
  std::string cut = Str(sevenziptest::Make7z({{"game.pce", MakeCatalogueImage(44, 12288, 4)}}));
  cut.resize(cut.size() / 2);
  PutBoth(linux, windows,
          {{"one.7z", Str(sevenziptest::Make7z({{"game.pce", MakeCatalogueImage(40, 12288, 1)}}))},
           {"solid.7z", Str(sevenziptest::Make7z({{"a.pce", MakeCatalogueImage(41, 12288, 2)},
                                                  {"roms/b.pce", MakeCatalogueImage(42, 12300, 5)},
                                                  {"c.pce", MakeImage(12288, 6)}},
                                                 {"-ms=on", "-m0=LZMA2"}))},
           {"ppmd.7z", Str(sevenziptest::Make7z({{"x.pce", MakeCatalogueImage(45, 12288, 7)}}, {"-m0=PPMd"}))},
           {"bzip2.7z", Str(sevenziptest::Make7z({{"y.pce", MakeCatalogueImage(46, 12288, 8)}}, {"-m0=BZip2"}))},
           {"bad.7z", bad},
           {"cut.7z", cut},
           {"r5.rar", Str(sevenziptest::BuildRar5({{"docs/a.txt", Bytes(100, 'n')},
                                                   {"roms/x.pce", MakeCatalogueImage(47, 12288, 9)}}))}});
  Compare(linux, windows, {{"scan"}, {"listd"}, {"rename", "changes"}});
}

// Output files that cannot be made in the start folder go to the fallback
// folder: the home folder on Linux, the profile folder on Windows (Wine's
// C:\users\<user>).
TEST_F(SameOutput, TheFallbackFolderIsTheOnlyOtherDifference) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private home folder on this machine";
  World linux;
  WindowsWorld windows(buildFolder);
  const std::string user = getpwuid(getuid())->pw_name;
  const fs::path windowsListing = buildFolder / "wineprefix" / "drive_c" / "users" / user / "PCEScan.txt";
  fs::remove(windowsListing);
  PutBoth(linux, windows, {{"a.pce", Str(MakeImage(20000, 1))}, {"b.pce", Image(40, 2)}});
  fs::create_directory(linux.start / "PCEScan.txt");  // the listing cannot be made here
  fs::create_directory(windows.start / "PCEScan.txt");
  RunResult l = linux.Run({"scan"});
  RunResult w = windows.Run({"scan"});
  std::string linuxOut = l.out, windowsOut = FromWindows(w.out, "standard output");
  const std::string linuxNotice = "Using default log: " + (linux.home / "PCEScan.txt").string() + "\n";
  const std::string windowsNotice = "Using default log: C:/users/" + user + "/PCEScan.txt\n";
  ASSERT_NE(linuxOut.find(linuxNotice), std::string::npos) << linuxOut;
  ASSERT_NE(windowsOut.find(windowsNotice), std::string::npos) << windowsOut;
  linuxOut.replace(linuxOut.find(linuxNotice), linuxNotice.size(), "<fallback>");
  windowsOut.replace(windowsOut.find(windowsNotice), windowsNotice.size(), "<fallback>");
  EXPECT_EQ(Rooted(windowsOut, "Z:" + windows.root.string()), Rooted(linuxOut, linux.root.string()));
  EXPECT_EQ(FromWindows(ReadBytes(windowsListing), "PCEScan.txt"), ReadFile(linux.home / "PCEScan.txt"));
  fs::remove(windowsListing);
}

// A rename folder that refuses new files (no write rights, and a run
// without root's bypass of them) is no name clash for either executable:
// the file stays where it is, the failure is said once with the system's
// reason, and the run exits with 1; a name that is there all the same is
// taken, and its file goes to the duplicates folder. Under Wine the rename
// is made by the Wine server, so the run gets a server of its own in a
// private namespace, without the bypass too.
TEST_F(SameOutput, AFolderThatRefusesTheMoveIsNoNameClashForEither) {
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private namespace on this machine";
  World linux;
  WindowsWorld windows(buildFolder);
  const std::string x = Image(4, 1), y = Image(5, 2);
  PutBoth(linux, windows, {{"x.pce", x}, {"y.pce", y}, {"PCERen/" + N(5) + ".pce", "held"}});
  for (const fs::path& start : {linux.start, windows.start}) {
    fs::permissions(start, fs::perms::all);
    fs::permissions(start / "PCERen", fs::perms::owner_read | fs::perms::owner_exec);
  }
  RunSettings noBypass;
  noBypass.withoutRootBypass = true;
  RunResult l = linux.Run({"rename"}, noBypass);
  const std::string script =
      "n=$(cat \"$WINEPREFIX/wineserver\" 2>/dev/null); "
      "if [ -n \"$n\" ] && [ -d \"/tmp/$n\" ]; then mount -t tmpfs -o mode=700 tmpfs \"/tmp/$n\" || exit 120; fi; "
      "exec setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search,-fowner -- "
      "sh -c 'wine \"$0\" \"$1\" rename; s=$?; wineserver -k; exit $s' '" +
      (buildFolder / "tests" / "run_closing_box.exe").string() + "' 'Z:" + (windows.bin / "DorvPCE.exe").string() +
      "'";
  RunResult w = RunCommand(windows.start, {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script});
  const std::string refused = "Cannot move x.pce to PCERen/" + N(4) + ".pce: ";
  const std::string dupe = "File PCERen/" + N(5) + ".pce already exists (Original: y.pce)\n";
  EXPECT_EQ(WalkOutput(l.out), refused + "Permission denied\n" + dupe);
  std::string windowsWalk = WalkOutput(FromWindows(w.out, "standard output"));
  EXPECT_EQ(windowsWalk.compare(0, refused.size(), refused), 0) << windowsWalk;
  size_t reasonEnd = windowsWalk.find('\n');
  EXPECT_GT(reasonEnd, refused.size()) << windowsWalk;  // the system's reason
  if (reasonEnd != std::string::npos) {
    EXPECT_EQ(windowsWalk.substr(reasonEnd + 1), dupe);
  }
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(w.status, 1);
  for (const fs::path& start : {linux.start, windows.start}) {
    FileMap files = Snapshot(start);
    EXPECT_EQ(files["x.pce"], x) << start;
    EXPECT_EQ(files["PCERen/" + N(5) + ".pce"], "held") << start;
    EXPECT_EQ(files["PCEDupes/" + N(5) + ".pce"], y) << start;
    EXPECT_EQ(files.count("PCERen/" + N(4) + ".pce") + files.count("PCEDupes/" + N(4) + ".pce"), 0u) << start;
  }
}

// What only the Windows executable is asked, run from Linux under Wine.
class WindowsRun : public SameOutput {};

// Wine gives a Windows program U+FFFD for the bytes of a Linux name that
// are not UTF-8, so two such names look alike, and opening either name
// could open the other. Each is said once, counted as a failure and left
// as it is; the rest of the folder is renamed as ever.
TEST_F(WindowsRun, ANameThatIsNotUtf8IsSaidOnceAndLeftAlone) {
  WindowsWorld windows(buildFolder);
  const FileMap bad = {{"bad\xff.pce", Image(70, 1)}, {"bad\xfe.pce", Image(71, 2)}};
  for (const auto& [name, content] : bad) WriteFile(windows.start / name, content);
  WriteFile(windows.start / "good.pce", Image(72, 3));
  RunResult r = windows.Run({"rename"});
  EXPECT_EQ(r.status, 1);
  const std::string out = WithoutCarriageReturns(r.out);
  const std::string said = "Cannot open bad?.pce: ";
  size_t first = out.find(said);
  ASSERT_NE(first, std::string::npos) << out;
  size_t second = out.find(said, first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_EQ(out.find(said, second + 1), std::string::npos) << out;
  FileMap expected = bad;
  expected["PCERen/" + N(72) + ".pce"] = Image(72, 3);
  FileMap got = Snapshot(windows.start);
  for (auto it = got.begin(); it != got.end();) it = it->first.rfind("PCE", 0) == 0 && IsText(it->first) ? got.erase(it) : ++it;
  EXPECT_EQ(got, expected);
}

#else

TEST(SameOutput, RunsFromLinux) {
  GTEST_SKIP() << "compares the Linux and the Windows executable: runs in the Linux build under Wine";
}

#endif

}  // namespace
