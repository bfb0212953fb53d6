// Reading DorvInfo.cfg and matching names to its patterns.
#include "sorting/sorting_config.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "run/options.h"
#include "run/run_state.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

class SortingConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOptions();
    RunOptions.sectionTag = "[PCE-TG16]";
    ResetRunState();
    ProgramFolder = dir.string() + platform::SeparatorText;
    ResetSortingConfig();
  }
  void TearDown() override {
    ResetSortingConfig();
    ResetOptions();
    ResetRunState();
  }

  fs::path ConfigPath() const { return dir / "DorvInfo.cfg"; }

  // Loads and returns what the load printed.
  std::string LoadCaptured() {
    testing::internal::CaptureStdout();
    LoadSortingConfig();
    return testing::internal::GetCapturedStdout();
  }
  // Writes the file afresh and loads it from scratch.
  std::string Load(const std::string& text) {
    ResetSortingConfig();
    WriteFile(ConfigPath(), text);
    return LoadCaptured();
  }
  std::vector<std::string> StoredPatterns() const {
    std::vector<std::string> out;
    for (int k = 0; k < SortPatternCount; ++k) out.push_back(SortPatterns[k].pattern);
    return out;
  }
  std::string CannotOpen() const {
    return "Cannot open " + ConfigPath().string() + ", Using Default Settings\n";
  }
  // Where a message's line is: " (FILE, line N)".
  std::string At(int line) const { return " (" + ConfigPath().string() + ", line " + std::to_string(line) + ")"; }

  TempFolder temp;
  const fs::path dir = temp.path();
};

// A section named on the command line that the file lacks keeps the
// defaults, as any file without the section does, and is named; so is the
// default section missing in a run that sorts into its folders. Otherwise
// it is not worth a line, and neither is a file that is not there.
TEST_F(SortingConfigTest, ASectionNamedButMissingIsSaid) {
  const std::string file = "[Other]\n(J):Japan\n# [Nope] in a comment opens nothing\n";
  RunOptions.sectionTag = "[Nope]";
  EXPECT_EQ(Load(file), "No section [Nope] found in " + ConfigPath().string() + "\n");
  EXPECT_TRUE(ConfigLoaded);
  EXPECT_EQ(SortPatternCount, 0);
  EXPECT_EQ(ExtensionList, DefaultExtensionList);
  EXPECT_EQ(Load("[Nope]\n(J):Japan\n"), "");
  EXPECT_EQ(Load("[Nope]\n"), "");  // there, if empty
  RunOptions.sectionTag = "[PCE-TG16]";
  EXPECT_EQ(Load(file), "");
  RunOptions.sortIntoDirs = 1;
  EXPECT_EQ(Load(file), "No section [PCE-TG16] found in " + ConfigPath().string() + "\n");
  EXPECT_EQ(Load("[PCE-TG16\n(J):Japan\n"), "Section heading \"[PCE-TG16\" lacks its \"]\"" + At(1) + "\n" +
                                                 "No section [PCE-TG16] found in " + ConfigPath().string() + "\n");
  EXPECT_EQ(Load("[PCE-TG16]\n"), "");
  RunOptions.sortIntoDirs = 0;
  RunOptions.sectionTag = "[Nope]";
  ResetSortingConfig();
  fs::remove(ConfigPath());
  EXPECT_EQ(LoadCaptured(), CannotOpen());
}

TEST_F(SortingConfigTest, MissingFileKeepsDefaultsAndIsTriedAgainUntilLoaded) {
  EXPECT_EQ(LoadCaptured(), CannotOpen());
  EXPECT_FALSE(ConfigLoaded);
  EXPECT_FALSE(RunFailedInPart());  // no file is the usual case
  EXPECT_EQ(ExtensionList, ".pce.sgx.tgx.csc");
  EXPECT_EQ(SortPatternCount, 0);

  // Not loaded: the next call tries again and says so again.
  EXPECT_EQ(LoadCaptured(), CannotOpen());
  WriteFile(ConfigPath(), "[PCE-TG16]\nEXT=.pce\n*:All\n");
  EXPECT_EQ(LoadCaptured(), "");
  EXPECT_TRUE(ConfigLoaded);
  EXPECT_EQ(ExtensionList, ".pce");
  EXPECT_EQ(MatchSortPatternName("Anything"), 0);

  // Loaded: a further call changes nothing, whatever the file now holds.
  fs::remove(ConfigPath());
  EXPECT_EQ(LoadCaptured(), "");
  EXPECT_EQ(SortPatternCount, 1);
  EXPECT_EQ(ExtensionList, ".pce");
}

TEST_F(SortingConfigTest, NotLoadedMatchesNothing) {
  LoadCaptured();
  // Even a record that would take everything is not tried before a load.
  SortPatterns[0].pattern = "*";
  EXPECT_EQ(MatchSortPatternName("Aero Blasters (U)"), -1);
  EXPECT_EQ(MatchSortPattern(0), -1);
}

TEST_F(SortingConfigTest, ExtensionList) {
  struct Case {
    std::string file;
    std::string expected;
  } cases[] = {
      {"[PCE-TG16]\nEXT=pce.bin\n", ".pce.bin"},
      {"[PCE-TG16]\nEXT=.pce\n", ".pce"},
      {"[PCE-TG16]\nEXT=\n", "."},
      {"[PCE-TG16]\r\nEXT=.pce.sgx\r\n", ".pce.sgx"},
      {"[PCE-TG16]\nEXT=.pce", ".pce"},  // no line end at the end of the file
      {"[PCE-TG16]\nEXT=.a\nEXT=.b\n", ".b"},
      {"[PCE-TG16]\nEXT=.pce\x01.bin\n", ".pce"},
      {"[PCE-TG16]\nEXT=.pc\xc3\xa9\n", ".pc"},
      {"[PCE-TG16]\n(J):Japan\n", ".pce.sgx.tgx.csc"},
      {"[Other]\nEXT=.smd\n[PCE-TG16]\n", ".pce.sgx.tgx.csc"},
      {"", ".pce.sgx.tgx.csc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.file), "") << c.file;
    EXPECT_EQ(ExtensionList, c.expected) << c.file;
    EXPECT_TRUE(ConfigLoaded) << c.file;
  }
  // An "EXT=" line is never a pattern, even with a colon in it.
  Load("[PCE-TG16]\nEXT=.a:b\n");
  EXPECT_EQ(SortPatternCount, 0);
  EXPECT_EQ(ExtensionList, ".a:b");
}

TEST_F(SortingConfigTest, DatLine) {
  const std::string absolute = platform::IsAbsolutePath("/dats/a.dat") ? "/dats/a.dat" : "C:\\dats\\a.dat";
  struct Case {
    std::string file;
    std::vector<std::string> expected;
  } cases[] = {
      {"[PCE-TG16]\nDAT=pce.dat\n", {ProgramFolder + "pce.dat"}},
      {"[PCE-TG16]\r\nDAT=sub/NEC - PC Engine (2026).zip\r\n", {ProgramFolder + "sub/NEC - PC Engine (2026).zip"}},
      {"[PCE-TG16]\nDAT=" + absolute + "\n", {absolute}},
      {"[PCE-TG16]\nDAT=a.dat\nDAT=b.dat\n", {ProgramFolder + "b.dat"}},
      {"[PCE-TG16]\nDAT=a.dat\nDAT=\n", {}},
      {"[PCE-TG16]\nDAT=caf\xc3\xa9.dat\n", {ProgramFolder + "caf\xc3\xa9.dat"}},  // UTF-8 belongs to the name
      {"[Other]\nDAT=other.dat\n[PCE-TG16]\n", {}},
      {"", {}},
      // Several, separated by ";", each without the blanks around it.
      {"[PCE-TG16]\nDAT=tg16.dat; " + absolute + " ;;sgx dats\t\n",
       {ProgramFolder + "tg16.dat", absolute, ProgramFolder + "sgx dats"}},
      {"[PCE-TG16]\nDAT= ; \n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.file), "") << c.file;
    EXPECT_EQ(ConfigDatFiles, c.expected) << c.file;
  }
  // A path with a drive's colon is no pattern.
  Load("[PCE-TG16]\nDAT=" + absolute + "\n");
  EXPECT_EQ(SortPatternCount, 0);
}

TEST_F(SortingConfigTest, OnlyTheSectionsWithTheTagAreRead) {
  std::string out = Load(
      "# comment before any section\n"
      "(X):Outside\n"
      "[Other]\n"
      "(O):Other\n"
      "[PCE-TG16] and more words on the heading\n"
      "(U):USA\n"
      "#(C):Comment\n"
      "[!]:Verified\n"
      "plain words %s%n\n"
      "[Unclosed\n"
      "[PCE-TG16]\n"
      "(J):Japan\n"
      "[b1]\n"
      "(B):AfterB1\n"
      "[PCE-TG16\n"
      "(N):NotOpened\n"
      "[Mine]\n"
      "(M):Mine\n"
      "[PCE-TG16]\n"
      "(E):Europe\n");
  EXPECT_EQ(out, "Cannot interpret \"plain words %s%n\"" + At(9) + "\n" +
                     "Section heading \"[Unclosed\" lacks its \"]\"" + At(10) + "\n" +
                     "Section heading \"[PCE-TG16\" lacks its \"]\"" + At(15) + "\n");
  EXPECT_EQ(StoredPatterns(), (std::vector<std::string>{"(U)", "[!]", "(J)", "(E)"}));
  EXPECT_EQ(SortPatterns[1].folder, Native("Verified/"));

  // Another tag reads only its own section.
  RunOptions.sectionTag = "[Mine]";
  Load("[PCE-TG16]\n(U):USA\n[Mine]\n(M):Mine\n");
  EXPECT_EQ(StoredPatterns(), (std::vector<std::string>{"(M)"}));

  // A file without the section is loaded, with nothing in it.
  RunOptions.sectionTag = "[PCE-TG16]";
  EXPECT_EQ(Load("[Other]\n(O):Other\n"), "");
  EXPECT_TRUE(ConfigLoaded);
  EXPECT_EQ(SortPatternCount, 0);
}

TEST_F(SortingConfigTest, PatternLines) {
  struct Case {
    std::string line;
    std::string pattern, folder, extension;
    int countsAsMissing;
    std::string message;
  } cases[] = {
      {"(U):USA", "(U)", "USA/", "", 1, ""},
      {"(J):Japan;pce;N", "(J)", "Japan/", "pce", 0, ""},
      {"(J):Japan;;n", "(J)", "Japan/", "", 0, ""},
      {"(J):Japan;N", "(J)", "Japan/", "N", 1, ""},
      {"(J):Japan;pce;Nope", "(J)", "Japan/", "pce", 0, ""},
      {"(J):Japan;pce;x;N", "(J)", "Japan/", "pce", 1, ""},
      {"(J):Japan;pce;", "(J)", "Japan/", "pce", 1, ""},
      {"(J):Japan;abcde", "(J)", "Japan/", "abcde", 1, ""},
      {"(J):Japan;sfcrom", "(J)", "Japan/", "", 1, "Extensions in .cfg file must be < 6 chars"},
      {"(J):Japan;sfcrom;N", "(J)", "Japan/", "", 0, "Extensions in .cfg file must be < 6 chars"},
      {" (J) : My Games ", " (J) ", " My Games /", "", 1, ""},
      {"(J):Games\\Japan", "(J)", "Games/Japan/", "", 1, ""},
      {"(J):Games\\Japan\\", "(J)", "Games/Japan/", "", 1, ""},
      {"(J):Games/Japan/", "(J)", "Games/Japan/", "", 1, ""},
      {"(J):", "(J)", "/", "", 1, ""},
      {"(J):;pce", "(J)", "/", "pce", 1, ""},
      {"(J):Roms..PCE\\..x\\.y", "(J)", "Roms..PCE/..x/.y/", "", 1, ""},
      {":Empty", "", "Empty/", "", 1, ""},
      {"(J):Jap\xc3\xb3n;pce", "(J)", "Jap/", "", 1, ""},
      {"(J):Japan\x01;pce", "(J)", "Japan/", "", 1, ""},
      {"a\tb\xe9:Tab", "a\tb\xe9", "Tab/", "", 1, ""},
      {"%s%n:%d%s", "%s%n", "%d%s/", "", 1, ""},
  };
  for (const auto& c : cases) {
    for (const char* end : {"\n", "\r\n", ""}) {
      std::string text = "[PCE-TG16]\n" + c.line + end;
      EXPECT_EQ(Load(text), c.message.empty() ? "" : c.message + At(2) + "\n") << text;
      ASSERT_EQ(SortPatternCount, 1) << text;
      const SortPattern& p = SortPatterns[0];
      EXPECT_EQ(p.pattern, c.pattern) << text;
      EXPECT_EQ(p.folder, Native(c.folder)) << text;
      EXPECT_EQ(p.extension, c.extension) << text;
      EXPECT_EQ(p.countsAsMissing, c.countsAsMissing) << text;
    }
  }
}

// A folder that would lead out of PCERen is refused with its line; the
// lines after it are read as usual.
TEST_F(SortingConfigTest, FoldersThatLeavePCERenAreRefused) {
  const std::string lines[] = {
      "(J):../../../Escaped/",   "(J):..",        "(J):a\\..\\..\\b", "(J):Games/../../x;pce;N",
      "(J):/etc/cron.d",         "(J):\\Escaped", "(J):\\\\server\\share", "(J):C:\\Roms\\PCE",
      "(J):c:Roms",              "(J):a/.../b",   "(J):a/.. /b",
  };
  for (const std::string& line : lines) {
    std::string folder = line.substr(4, line.find(';') == std::string::npos ? std::string::npos : line.find(';') - 4);
    EXPECT_EQ(Load("[PCE-TG16]\n" + line + "\n(U):USA\n"), "Folder [" + folder + "] leaves PCERen in .cfg file, line ignored" + At(2) + "\n")
        << line;
    ASSERT_EQ(SortPatternCount, 1) << line;
    EXPECT_EQ(SortPatterns[0].pattern, "(U)") << line;
    EXPECT_EQ(SortPatterns[0].folder, Native("USA/")) << line;
    EXPECT_EQ(SortPatterns[0].countsAsMissing, 1) << line;
  }
}

TEST_F(SortingConfigTest, LineLengthRules) {
  const std::string head = "[PCE-TG16]\n";
  // 2 bytes with the line end are skipped; CR LF counts as one byte, as the
  // file reads on Windows.
  EXPECT_EQ(Load(head + "a\n" + "a\r\n" + "b:"), "");
  EXPECT_EQ(SortPatternCount, 0);
  EXPECT_EQ(Load(head + "ab\n"), "Cannot interpret \"ab\"" + At(2) + "\n");

  // 252 bytes with the line end are read; 253 are too long.
  std::string fits = "(J):" + std::string(247, 'f');  // 251 + "\n"
  EXPECT_EQ(Load(head + fits + "\n" + fits + "\r\n"), "");
  EXPECT_EQ(SortPatternCount, 2);
  // 252 characters and CR LF are too long; the same 252 without a line end
  // (the last line) are read.
  std::string tooLong = fits + "g";
  EXPECT_EQ(Load(head + tooLong + "\r\n" + tooLong), "Line [" + tooLong + "] too long in .cfg file" + At(2) + "\n");
  EXPECT_EQ(SortPatternCount, 1);
  EXPECT_EQ(Load(head + tooLong + "h"), "Line [" + tooLong + "h] too long in .cfg file" + At(2) + "\n");

  // Longer lines come in pieces of 254; each later piece is a line of its
  // own, and keeps the number of the line. Too long is checked before
  // comments and outside the section.
  std::string comment = "#" + std::string(299, 'c');
  std::string out = Load(comment + "\n" + head + std::string(254, 'x') + "(U):USA\n" + "ab\n");
  EXPECT_EQ(out, "Line [" + comment.substr(0, 254) + "] too long in .cfg file" + At(1) + "\n" +
                     "Line [" + std::string(254, 'x') + "] too long in .cfg file" + At(3) + "\n" +
                     "Cannot interpret \"ab\"" + At(4) + "\n");
  EXPECT_EQ(StoredPatterns(), (std::vector<std::string>{"(U)"}));
}

TEST_F(SortingConfigTest, ANulByteEndsTheLineAsInACString) {
  std::string text = "[PCE-TG16]\n";
  text += std::string("ab\0:cd\n", 7);    // "ab": too short
  text += std::string("(J)\0:x\n", 7);    // "(J)": no colon
  text += std::string("(U):U\0SA\n", 9);  // folder "U"
  EXPECT_EQ(Load(text), "Cannot interpret \"(J)\"" + At(3) + "\n");
  ASSERT_EQ(SortPatternCount, 1);
  EXPECT_EQ(SortPatterns[0].folder, Native("U/"));
}

TEST_F(SortingConfigTest, The999thPatternEndsTheReading) {
  auto lines = [](int n) {
    std::string text = "[PCE-TG16]\n";
    for (int i = 0; i < n; ++i) text += "w" + std::to_string(i) + "w:F\n";
    return text;
  };
  EXPECT_EQ(Load(lines(998)), "");
  EXPECT_EQ(SortPatternCount, 998);
  EXPECT_EQ(Load(lines(999)), "Only 999 patterns allowed!" + At(1000) + "\n");
  EXPECT_EQ(SortPatternCount, 999);
  // Nothing after the 999th pattern is read: no message, no EXT=.
  EXPECT_EQ(Load(lines(1005) + "no colon\nEXT=.x\n"), "Only 999 patterns allowed!" + At(1000) + "\n");
  EXPECT_EQ(SortPatternCount, 999);
  EXPECT_EQ(SortPatterns[998].pattern, "w998w");
  EXPECT_EQ(ExtensionList, ".pce.sgx.tgx.csc");
  EXPECT_TRUE(ConfigLoaded);
  EXPECT_EQ(MatchSortPatternName("w998w"), 998);
}

TEST_F(SortingConfigTest, BadFilesAreSurvived) {
  // A folder in place of the file cannot be read: the defaults, with the
  // reason, and the run has not done what was asked.
  fs::create_directory(ConfigPath());
  EXPECT_EQ(LoadCaptured(), "Cannot open " + ConfigPath().string() + " (Is a directory), Using Default Settings\n");
  EXPECT_FALSE(ConfigLoaded);
  EXPECT_EQ(ExtensionList, ".pce.sgx.tgx.csc");
  EXPECT_TRUE(RunFailedInPart());
  fs::remove(ConfigPath());

  // One huge line: pieces of 254, all too long, and the short tail.
  std::string huge(254 * 4000, 'a');
  std::string out = Load("[PCE-TG16]\n" + huge + "aa:x\n");
  std::string piece = "Line [" + std::string(254, 'a') + "] too long in .cfg file" + At(2) + "\n";
  EXPECT_EQ(out.size(), piece.size() * 4000);
  EXPECT_EQ(out.substr(0, piece.size()), piece);
  EXPECT_EQ(StoredPatterns(), (std::vector<std::string>{"aa"}));

  // Thousands of lines of another section before ours.
  std::string many = "[Other]\n";
  for (int i = 0; i < 5000; ++i) many += "(O):Other" + std::to_string(i) + "\n";
  EXPECT_EQ(Load(many + "[PCE-TG16]\n(J):Japan\n"), "");
  EXPECT_EQ(StoredPatterns(), (std::vector<std::string>{"(J)"}));

  // Binary garbage inside the section.
  std::mt19937 rng(5);
  std::string garbage = "[PCE-TG16]\n";
  for (int i = 0; i < 200000; ++i) {
    unsigned r = rng() % 300;
    garbage += r < 256 ? static_cast<char>(r) : r < 280 ? '\n' : ':';
  }
  Load(garbage);
  EXPECT_TRUE(ConfigLoaded);
  EXPECT_GT(SortPatternCount, 0);
  for (int k = 0; k < SortPatternCount; ++k) {
    const SortPattern& p = SortPatterns[k];
    EXPECT_EQ(p.pattern.find('\0'), std::string::npos);
    ASSERT_FALSE(p.folder.empty());
    EXPECT_EQ(p.folder.back(), platform::Separator);
    EXPECT_LT(p.extension.size(), 6u);
  }
  MatchSortPatternName("Aero Blasters (U) [h1]");
}

// Each case: the pattern lines, a name, the index expected.
TEST_F(SortingConfigTest, Matching) {
  struct Case {
    std::vector<std::string> patterns;
    std::string name;
    int expected;
  } cases[] = {
      {{"(U)", "(J)"}, "Aero Blasters (U) [h1]", 0},
      {{"(U)", "(J)"}, "1943 Kai (J)", 1},
      {{"(U)", "(J)"}, "Devil Crash (E)", -1},
      // First-letter sets, folded to upper case.
      {{"*0123456789"}, "1943 Kai (J)", 0},
      {{"*abc"}, "Aero Blasters (J)", 0},
      {{"*abc"}, "Bomberman '93 (J) [b1]", 0},
      {{"*ABC"}, "bomberman", 0},
      {{"*abc"}, "Devil Crash (J)", -1},
      {{"*(J)"}, "Jackie Chan (J)", 0},
      {{"*(J)"}, "Aero Blasters (J)", -1},
      {{"*abc"}, "", -1},
      {{"**"}, "*Star", 0},
      {{"**"}, "Star*", -1},
      {{"***"}, "Star", -1},
      // Words split at "*", each anywhere, case-sensitive.
      {{"Hack*(J)"}, "Hack Attack (J)", 0},
      {{"Hack*(J)"}, "Ninja (J) Hack", 0},
      {{"Hack*(J)"}, "hack (J)", -1},
      {{"(J)*[h"}, "Kai (J) [h1]", 0},
      {{"(J)*[h"}, "Kai (J) [b1]", -1},
      {{"(J)*(J)"}, "Kai (J)", 0},
      {{"ab*ba"}, "aba", 0},
      {{"a**b"}, "b a", 0},
      {{"*"}, "Anything", 0},
      {{"*"}, "", 0},
      {{"a*"}, "xa", 0},
      {{"*a"}, "ab", 0},
      {{"(J)*********[b"}, "X (J) [b1]", 0},
      {{"*********"}, "*", 0},
      // First match wins; an empty pattern ends the list.
      {{"(J)", "*"}, "Kai (J)", 0},
      {{"(E)", "*"}, "Kai (J)", 1},
      {{"", "*"}, "Kai (J)", -1},
      {{"(U)", "", "(J)"}, "Kai (J)", -1},
  };
  for (const auto& c : cases) {
    std::string text = "[PCE-TG16]\n";
    for (const auto& p : c.patterns) text += p + ":F\n";
    Load(text);
    ASSERT_EQ(SortPatternCount, static_cast<int>(c.patterns.size()));
    EXPECT_EQ(MatchSortPatternName(c.name), c.expected) << c.patterns[0] << " / " << c.name;
  }
}

TEST_F(SortingConfigTest, CatalogueEntriesMatchByTheirNames) {
  int aero = EntryIndexByName("Aero Blasters (U) [h1]");
  int kai = EntryIndexByName("1943 Kai (J)");
  int bomber = EntryIndexByName("Bomberman '93 (J) [b1]");
  ASSERT_GE(aero, 0);
  ASSERT_GE(kai, 0);
  ASSERT_GE(bomber, 0);
  Load("[PCE-TG16]\n(U):USA\n(J):Japan\n");
  EXPECT_EQ(MatchSortPattern(aero), 0);
  EXPECT_EQ(SortPatterns[0].folder, Native("USA/"));
  EXPECT_EQ(MatchSortPattern(kai), 1);
  Load("[PCE-TG16]\n*0123456789:Numbers\n*abc:A-C\n");
  EXPECT_EQ(MatchSortPattern(kai), 0);
  EXPECT_EQ(MatchSortPattern(aero), 1);
  EXPECT_EQ(MatchSortPattern(bomber), 1);
  EXPECT_EQ(MatchSortPattern(-1), -1);
  EXPECT_EQ(MatchSortPattern(CatalogueSize), -1);
}

}  // namespace
