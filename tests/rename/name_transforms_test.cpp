// Catalogue names fitted to Joliet and FATX limits and their blanks replaced.
#include "rename/name_transforms.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "run/file_names.h"
#include "run/options.h"

namespace {

class NameTransformsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetOptions(); }
  void TearDown() override { ResetOptions(); }
};

std::string Transformed(std::string name) {
  ApplyNameTransforms(name);
  return name;
}

// The letters a to z over and over, so a cut shows which ends it kept.
std::string Filled(size_t length) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(NameTransformsTest, JoinAdjacentTagsRemovesEveryBracketPair) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Name (J) [a1][h1]", "Name (J) [a1h1]"},
      {"[a1][h1][t1]", "[a1h1t1]"},
      {"]][[", ""},  // removing the inner pair makes a new one
      {"Name [a1] [h1]", "Name [a1] [h1]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string name = c.in;
    JoinAdjacentTags(name);
    EXPECT_EQ(name, c.out) << c.in;
  }
}

TEST_F(NameTransformsTest, SeparatorReplacesOrRemovesBlanksOnly) {
  RunOptions.separatorSet = 1;
  RunOptions.separatorChar = '_';
  EXPECT_EQ(Transformed("Name (J)  x"), "Name_(J)__x");
  RunOptions.noSeparator = 1;
  EXPECT_EQ(Transformed("Name (J)  x"), "Name(J)x");
  // Without a separator rule nothing changes.
  ResetOptions();
  EXPECT_EQ(Transformed("Name (J)"), "Name (J)");
}

TEST_F(NameTransformsTest, JolietFitsOnlyNamesLongerThanSixty) {
  RunOptions.forceJoliet = 1;
  std::string sixty = "Some Name " + Filled(50);
  ASSERT_EQ(sixty.size(), 60u);
  EXPECT_EQ(Transformed(sixty), sixty);  // blanks kept at 60

  std::string sixtyOne = sixty + "z";
  EXPECT_EQ(Transformed(sixtyOne), "SomeName" + Filled(50) + "z");  // 59: nothing else

  // Blanks gone and still too long: tags joined; enough to stop there.
  std::string tagged = Filled(50) + " [a1][h1][t1]";
  EXPECT_EQ(Transformed(tagged), Filled(50) + "[a1h1t1]");

  std::string eighty = Filled(80);
  std::string cut = Transformed(eighty);
  EXPECT_EQ(cut, eighty.substr(0, 21) + ".." + eighty.substr(44));
  EXPECT_EQ(cut.size(), 59u);

  // Exactly 60 after blank removal and joining is still cut.
  std::string sixtyAfter = Filled(60) + " ";
  EXPECT_EQ(Transformed(sixtyAfter), Filled(60).substr(0, 21) + ".." + Filled(60).substr(24));
}

TEST_F(NameTransformsTest, FatxRemovesItsCharactersAndFitsToThirtyEight) {
  RunOptions.forceXbox = 1;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"A+B=C", "ABC"},
      {"A+,B", "AB"},
      {"Semi;colon Name (J)", "Semicolon Name (J)"},
      // 39 characters with one blank: the blank goes, no cut.
      {Filled(20) + " " + Filled(18), Filled(20) + Filled(18)},
      // 50 characters, no blank, no tags: 25 from the front, 13 from the end.
      {Filled(50), Filled(50).substr(0, 25) + Filled(50).substr(37)},
      // Joined tags bring it under the limit.
      {Filled(30) + "[a1][h1][t1]", Filled(30) + "[a1h1t1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Transformed(c.in), c.out) << c.in;
}

TEST_F(NameTransformsTest, FatxFittingComesBeforeTheSeparator) {
  RunOptions.forceXbox = 1;
  RunOptions.separatorSet = 1;
  RunOptions.separatorChar = '_';
  EXPECT_EQ(Transformed("Short Name (J)"), "Short_Name_(J)");
  std::string longName = "Long Name " + Filled(30);  // 40: blanks removed by the fitting
  EXPECT_EQ(Transformed(longName), "LongName" + Filled(30));
}

TEST_F(NameTransformsTest, FittingWorksOnACopy) {
  const std::string name = Filled(70) + " x";
  EXPECT_EQ(FitJolietName(name).size(), 59u);
  EXPECT_EQ(FitFatxName(name).size(), 38u);
  EXPECT_EQ(name, Filled(70) + " x");
}

// What the fitting makes of a safe name from a DAT stays one plain name:
// removed characters and blanks leave no dots or blanks at its ends and no
// device name, and a cut never falls inside a character.
TEST_F(NameTransformsTest, AFittedNameStaysOnePlainName) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  struct Case {
    int options;  // 1 force63, 2 forcexbox, 4 nosep
    std::string in;
    std::string out;
  } cases[] = {
      {2, "+.+. +.+. escaped", "escaped"},  // ".. .. escaped" before
      {2, "+.+.+", "_"},                    // ".."
      {2, "+.hidden", "hidden"},
      {2, "trailing.+", "trailing"},
      {2, "C+ON", "_CON"},
      {4, "N U L.txt", "_NUL.txt"},
      // 25 bytes end inside the é, 13 bytes from the end start inside one.
      {2, Filled(24) + e + Filled(10) + e + Filled(12), Filled(24) + Filled(12)},
      {1, Filled(20) + e + Filled(40) + e + Filled(35), Filled(20) + ".." + Filled(35)},
  };
  for (const Case& c : cases) {
    ResetOptions();
    RunOptions.forceJoliet = c.options & 1;
    RunOptions.forceXbox = c.options >> 1 & 1;
    RunOptions.separatorSet = RunOptions.noSeparator = c.options >> 2 & 1;
    EXPECT_EQ(Transformed(c.in), c.out) << c.in;
  }
}

// The last step changes no name of the built-in table under any fitting.
TEST_F(NameTransformsTest, CatalogueNamesAreAlreadyPlainAfterEveryFitting) {
  for (int options = 0; options < 16; ++options) {
    ResetOptions();
    RunOptions.forceJoliet = options & 1;
    RunOptions.forceXbox = options >> 1 & 1;
    RunOptions.separatorSet = options >> 2 & 1;
    RunOptions.noSeparator = options >> 2 & options >> 3 & 1;
    RunOptions.separatorChar = options >> 3 & 1 ? '_' : ' ';
    for (int i = 0; i < CatalogueSize; ++i) {
      std::string fitted = EntryName(i);
      if (RunOptions.forceJoliet && fitted.size() > 60) fitted = FitJolietName(fitted);
      if (RunOptions.forceXbox) fitted = FitFatxName(fitted);
      if (RunOptions.separatorSet) ApplySeparator(fitted);
      ASSERT_EQ(Transformed(EntryName(i)), fitted) << options << " " << EntryName(i);
    }
  }
}

// Over the catalogue: force63 leaves every name as it is, forcexbox gives
// names of at most 38 characters without its forbidden characters.
TEST_F(NameTransformsTest, CatalogueNamesFitBothLimits) {
  for (int i = 0; i < CatalogueSize; ++i) {
    std::string name = EntryName(i);
    ResetOptions();
    RunOptions.forceJoliet = 1;
    EXPECT_EQ(Transformed(name), name) << i;
    ResetOptions();
    RunOptions.forceXbox = 1;
    std::string fatx = Transformed(name);
    EXPECT_LE(fatx.size(), 38u) << name;
    EXPECT_EQ(fatx.find_first_of("+,;="), std::string::npos) << name;
    if (name.size() <= 38 && name.find_first_of("+,;=") == std::string::npos) {
      EXPECT_EQ(fatx, name);
    }
  }
}

}  // namespace
