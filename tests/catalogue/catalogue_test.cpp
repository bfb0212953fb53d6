// The built-in table as compiled into the program: every property the rest
// of the program relies on, and the two CRC lookups.
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace dorvtest;

namespace {

// The tests read the lists from the source tree named at compile time, and the generator test
// hands this same folder to the script.
const fs::path ListFolder = fs::path(DORV_SOURCE_DIR) / "data" / "softlists";

std::string Name(int i) { return EntryName(i); }
// A row has fixed columns: the plain CRC in characters 0 to 7, a blank, the swapped CRC in 9 to
// 16, a blank, then the name. For row 1564 this gives "67aab7a1" and SwappedText gives "b1db8b69".
// Neither helper checks the index or the row's length.
std::string CrcText(int i) { return std::string(Catalogue[i], 8); }
std::string SwappedText(int i) { return std::string(Catalogue[i] + 9, 8); }

// Upper-case digits are refused because the text lookup compares case-sensitively, so a row
// written in capitals would not be found by lower-case text.
bool IsLowerHex(const std::string& text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Table order: letters folded to upper case, the end of a name after a
// blank and before every other character.
int Rank(const std::string& name, size_t i) {
  // Characters rank at twice their code, which leaves odd numbers free for the end of a name:
  // blank is 64, the end 65, "!" 66. So "Aero Blasters (J) [b1]" comes before "Aero Blasters (J)",
  // since at position 17 a blank meets the end.
  if (i == name.size()) return 2 * ' ' + 1;
  // Without the cast a byte above 127 could turn negative and rank before the blank.
  unsigned char c = static_cast<unsigned char>(name[i]);
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return 2 * c;
}
bool SortsBefore(const std::string& a, const std::string& b) {
  // The loop needs no bound. If one name ends first, its odd 65 can't equal the other's even rank,
  // so the ranks differ there; if both end together, the equal case returns.
  for (size_t i = 0;; ++i) {
    int ra = Rank(a, i), rb = Rank(b, i);
    if (ra != rb) return ra < rb;
    if (i == a.size()) return false;  // equal
  }
}

bool Balanced(const std::string& name, char open, char close) {
  int depth = 0;
  for (char c : name) {
    if (c == open) ++depth;
    // The depth drops only on a closing bracket, and falling below zero fails at once, so ")(" is
    // refused although its counts agree.
    if (c == close && --depth < 0) return false;
  }
  return depth == 0;
}

// The <rom crc="..."> values of one software list.
std::vector<uint32_t> ListCrcs(const fs::path& file) {
  // Values stay in file order with repeats kept, so callers can count them. A file that can't be
  // opened gives an empty result, which EveryListCrcIsThePlainCrcOfOneRow reports for each file.
  std::vector<uint32_t> crcs;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("<rom ") == std::string::npos) continue;
    size_t at = line.find(" crc=\"");
    if (at == std::string::npos) continue;
    // The searched text, from its leading blank to the opening quote, is 6 characters long, so the
    // 8 digits start at at + 6.
    crcs.push_back(static_cast<uint32_t>(strtoul(line.substr(at + 6, 8).c_str(), nullptr, 16)));
  }
  return crcs;
}

// For tests that use the global CRC columns. Parsing again before and after each test keeps an
// edit in one from reaching the next. Tests of the row texts use the separate suite name
// CatalogueTable, because GoogleTest does not allow TEST and TEST_F in one suite.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { ParseCatalogueCrcs(); }
  void TearDown() override { ParseCatalogueCrcs(); }  // undo any column edits
};

}  // namespace

TEST(CatalogueTable, RowsHaveTheEntryLayoutAndAllowedNames) {
  // Checked at compile time. A change in the number of rows also touches the fixed indices up to
  // 1564 used throughout these tests.
  static_assert(sizeof BuiltInCatalogue / sizeof BuiltInCatalogue[0] == 1565);
  ASSERT_EQ(Catalogue.size(), CatalogueSize);  // the built-in table is the default
  const std::string allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !%&'()+,-.[]_";
  for (int i = 0; i < CatalogueSize; ++i) {
    const std::string text = Catalogue[i];
    const std::string name = Name(i);
    SCOPED_TRACE(text);
    // 18 is two CRCs of 8 characters and two blanks. This is an ASSERT because the checks below
    // read fixed offsets up to 17.
    ASSERT_GE(text.size(), 18u);
    EXPECT_TRUE(IsLowerHex(CrcText(i)));
    EXPECT_TRUE(IsLowerHex(SwappedText(i)));
    EXPECT_EQ(text[8], ' ');
    EXPECT_EQ(text[17], ' ');
    EXPECT_GE(name.size(), 8u);
    EXPECT_LE(name.size(), 59u);
    EXPECT_EQ(name.find_first_not_of(allowed), std::string::npos);
    EXPECT_EQ(name.find("ZZZ_"), std::string::npos);
    EXPECT_TRUE(Balanced(name, '(', ')'));
    EXPECT_TRUE(Balanced(name, '[', ']'));
  }
}

TEST(CatalogueTable, IsSortedAndHasNoNameOrCrcTwice) {
  std::set<std::string> names;
  // Both columns go into one set, so a value may not repeat within a column, across the columns or
  // within one row. The lookups that start at 0 and expect row i rely on this.
  std::set<std::string> crcs;
  for (int i = 0; i < CatalogueSize; ++i) {
    if (i > 0) {
      // Checking neighbours is enough, as the order is transitive. It is also strict: two names
      // that differ only in case rank as equal and fail here, though the set of names would take
      // both.
      EXPECT_TRUE(SortsBefore(Name(i - 1), Name(i))) << Name(i - 1) << " / " << Name(i);
    }
    EXPECT_TRUE(names.insert(Name(i)).second) << Name(i);
    EXPECT_TRUE(crcs.insert(CrcText(i)).second) << Catalogue[i];
    EXPECT_TRUE(crcs.insert(SwappedText(i)).second) << Catalogue[i];
  }
  // The order itself, on the cases that matter.
  EXPECT_TRUE(SortsBefore("Aero Blasters (J) [b1]", "Aero Blasters (J)"));
  // Here the longer name comes second: at position 10 the end ranks 65 and "[" ranks 182. Only a
  // blank sorts before the end.
  EXPECT_TRUE(SortsBefore("X (J) [a1]", "X (J) [a1][h1]"));
  EXPECT_TRUE(SortsBefore("aero", "AEROB"));
  EXPECT_FALSE(SortsBefore("Same", "Same"));
}

TEST(CatalogueTable, HoldsTheDocumentedRows) {
  const std::map<int, std::string> fixed = {
      {0, "6f26a941 a5677390 15-in-1 Mega Collection - Backtracking Ten Years (J) [b1]"},
      {5, "6c30f0ac 17ec9bf2 15-in-1 Mega Collection - Backtracking Ten Years (J)"},
      {7, "36b1f821 85cac74b 1941 - Counter Attack (J) (SGX) [a1][h1] (no SGX)"},
      {13, "cf54e7bd 5fe201ae 1941 - Counter Attack Sounds"},
      {1564, "67aab7a1 b1db8b69 Zipang (J)"},
  };
  for (const auto& [index, text] : fixed) EXPECT_EQ(Catalogue[index], text);

  // Copying the rows into strings makes count compare their characters, not the addresses of the
  // literals.
  std::set<std::string> texts(BuiltInCatalogue, BuiltInCatalogue + CatalogueSize);
  EXPECT_TRUE(texts.count("f9cfb685 d390200f Blox Graphics Slideshow (2000) (PD)"));
  EXPECT_TRUE(texts.count("25a5e19f f55986c4 1941 - Counter Attack (J) (SGX) [a2][b1]"));
  for (const char* name : {"Aero Blasters (J)", "Aero Blasters (J) [b1]", "Aero Blasters (J) [b2]",
                           "Aero Blasters (U) [h1]", "1943 Kai (J)", "Bomberman '93 (J) [b1]",
                           "1941 - Counter Attack (J) (SGX)"}) {
    EXPECT_GE(EntryIndexByName(name), 0) << name;
  }

  // Neighbours of the fixed indices.
  for (int i = 1; i <= 4; ++i) {
    // rfind with position 0 only tests whether the name starts with the prefix. The prefix ends in
    // " [", so rows 1 to 4 must be tagged variants, ahead of the untagged title in row 5.
    EXPECT_EQ(Name(i).rfind("15-in-1 Mega Collection - Backtracking Ten Years (J) [", 0), 0u) << i;
  }
  for (int i = 6; i <= 13; ++i) {
    EXPECT_EQ(Name(i).rfind("1941 - Counter Attack ", 0), 0u) << i;
  }
  int sgx = EntryIndexByName("1941 - Counter Attack (J) (SGX)");
  EXPECT_GT(sgx, 5);
  EXPECT_LT(sgx, 13);
  EXPECT_EQ(CrcText(sgx), "8c4588e2");
}

TEST(CatalogueTable, KeepsTheDocumentedShape) {
  int sounds = 0, longNames = 0, pdYears = 0, translations = 0, alternates = 0, overdumps = 0;
  for (int i = 0; i < CatalogueSize; ++i) {
    const std::string name = Name(i);
    // The length test comes first because size() - 7 would wrap round for a shorter name and make
    // compare throw.
    if (name.size() > 7 && name.compare(name.size() - 7, 7, " Sounds") == 0) ++sounds;
    if (name.size() > 38) ++longNames;
    // A year counts when it starts with 19 or 200, as in "Blox Graphics Slideshow (2000) (PD)".
    if (name.find("(PD)") != std::string::npos &&
        (name.find("(19") != std::string::npos || name.find("(200") != std::string::npos)) {
      ++pdYears;
    }
    if (name.find("[T+Eng]") != std::string::npos) ++translations;
    if (name.find("[a1]") != std::string::npos) ++alternates;
    if (name.find("[o1]") != std::string::npos) ++overdumps;
  }
  // The first two counts are exact and must be changed together with the table; the others are
  // only lower bounds.
  EXPECT_EQ(sounds, 183);
  EXPECT_EQ(longNames, 219);
  EXPECT_GT(pdYears, 1);
  EXPECT_GT(translations, 0);
  EXPECT_GT(alternates, 0);
  EXPECT_GT(overdumps, 0);
}

TEST(CatalogueTable, ListedDumpsKeepTheirMeasuredCrc) {
  const std::map<std::string, std::string> measured = {
      {"1941 - Counter Attack (J) (SGX)", "8c4588e2"},
      {"Zipang (J)", "67aab7a1"},
      {"Aero Blasters (J)", "25be2b81"},
      {"Aero Blasters (U)", "b03e0b32"},
      {"1943 Kai (J)", "fde08d6d"},
  };
  for (const auto& [name, crc] : measured) {
    int i = EntryIndexByName(name);
    // This must stop the test, as a negative index would make CrcText read before the table.
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(CrcText(i), crc) << name;
  }
}

// Each CRC of the three lists is the plain crc of exactly one row, and no
// other checksum of the table equals one of them.
TEST(CatalogueTable, EveryListCrcIsThePlainCrcOfOneRow) {
  std::vector<uint32_t> listed;
  for (const char* file : {"pce.xml", "tg16.xml", "sgx.xml"}) {
    std::vector<uint32_t> crcs = ListCrcs(ListFolder / file);
    EXPECT_FALSE(crcs.empty()) << file;
    listed.insert(listed.end(), crcs.begin(), crcs.end());
  }
  // Repeats would count here: 324 values from pce, 98 from tg16 and 5 from sgx make 427.
  EXPECT_EQ(listed.size(), 427u);
  // Only the keys matter below. That a key belongs to a single row is shown by
  // IsSortedAndHasNoNameOrCrcTwice.
  std::map<uint32_t, int> plain, swapped;
  for (int i = 0; i < CatalogueSize; ++i) {
    plain[static_cast<uint32_t>(strtoul(CrcText(i).c_str(), nullptr, 16))] = i;
    swapped[static_cast<uint32_t>(strtoul(SwappedText(i).c_str(), nullptr, 16))] = i;
  }
  for (uint32_t crc : listed) {
    EXPECT_TRUE(plain.count(crc)) << std::hex << crc;
    EXPECT_FALSE(swapped.count(crc)) << std::hex << crc;
  }
}

// The mark of measured rows: exactly the rows whose plain crc a list gives.
TEST(CatalogueTable, MeasuredRowsAreExactlyThoseOfTheLists) {
  std::set<uint32_t> listed;
  for (const char* file : {"pce.xml", "tg16.xml", "sgx.xml"}) {
    std::vector<uint32_t> crcs = ListCrcs(ListFolder / file);
    listed.insert(crcs.begin(), crcs.end());
  }
  ASSERT_EQ(BuiltInMeasuredCount, 427);
  std::vector<int> fromLists;
  for (int i = 0; i < CatalogueSize; ++i) {
    if (listed.count(static_cast<uint32_t>(strtoul(CrcText(i).c_str(), nullptr, 16)))) fromLists.push_back(i);
  }
  // Vector equality also fixes the order: fromLists is filled by rising index, so
  // BuiltInMeasuredRows must be ascending too. The binary search below needs the same order.
  EXPECT_EQ(std::vector<int>(BuiltInMeasuredRows, BuiltInMeasuredRows + BuiltInMeasuredCount), fromLists);
  EXPECT_EQ(MeasuredEntryCount(), 427);
  for (int i = 0; i < CatalogueSize; ++i) {
    bool measured = std::binary_search(fromLists.begin(), fromLists.end(), i);
    ASSERT_EQ(EntryIsPlaceholder(i), !measured) << Catalogue[i];
  }
}

// The committed table is what the generator makes from the lists.
TEST(CatalogueTable, GeneratedTableIsUpToDate) {
  const fs::path tool = fs::path(DORV_SOURCE_DIR) / "tools" / "make_catalogue.py";
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  TempFolder folder;
  // The script writes to a temporary folder, so the committed table is compared and not
  // overwritten.
  const fs::path out = folder.path() / "catalogue_data.cpp";
  const std::string command = "python3 '" + tool.string() + "' '" + ListFolder.string() +
                              "' -o '" + out.string() + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(out),
            ReadFile(fs::path(DORV_SOURCE_DIR) / "src" / "catalogue" / "catalogue_data.cpp"));
}

TEST_F(CatalogueTest, ParseFillsBothColumnsFromTheTexts) {
  for (int i = 0; i < CatalogueSize; ++i) {
    ASSERT_EQ(CatalogueCrc[i], strtoul(CrcText(i).c_str(), nullptr, 16)) << Catalogue[i];
    ASSERT_EQ(CatalogueSwappedCrc[i], strtoul(SwappedText(i).c_str(), nullptr, 16)) << Catalogue[i];
  }
  EXPECT_EQ(CatalogueCrc[1564], 0x67aab7a1u);
  EXPECT_EQ(CatalogueSwappedCrc[1564], 0xb1db8b69u);
  EXPECT_EQ(CatalogueCrc[0], 0x6f26a941u);
}

TEST_F(CatalogueTest, EveryEntryIsFoundThroughEitherColumn) {
  for (int i = 0; i < CatalogueSize; ++i) {
    ASSERT_EQ(FindEntryByCrcText(0, CrcText(i).c_str()), i) << Catalogue[i];
    ASSERT_EQ(FindEntryByCrcText(0, SwappedText(i).c_str()), i) << Catalogue[i];
    ASSERT_EQ(FindEntryByCrc(0, CatalogueCrc[i]), i) << Catalogue[i];
    ASSERT_EQ(FindEntryByCrc(0, CatalogueSwappedCrc[i]), i) << Catalogue[i];
    // The found-set reader starts at its previous hit.
    ASSERT_EQ(FindEntryByCrc(i, CatalogueCrc[i]), i) << Catalogue[i];
  }
}

TEST_F(CatalogueTest, TextLookupEdges) {
  struct Case {
    int start;
    const char* text;
    int expected;
  } cases[] = {
      {0, "67aab7a1", 1564},
      {0, "67AAB7A1", -1},           // compared case-sensitively
      {0, "67aab7a1 trailing", 1564},  // only the first 8 characters count
      {0, "67aab7a", -1},            // too short to match
      {0, "", -1},
      {0, "00000000", -1},
      {1564, "67aab7a1", 1564},
      {1564, "b1db8b69", 1564},
      {1, "6f26a941", -1},           // entry 0 lies before start
      {1565, "67aab7a1", -1},
      {100000, "67aab7a1", -1},
      {-5, "6f26a941", 0},           // a negative start searches from 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindEntryByCrcText(c.start, c.text), c.expected) << c.start << " " << c.text;
  }
  EXPECT_EQ(FindEntryByCrcText(0, nullptr), -1);
}

TEST_F(CatalogueTest, NumericLookupEdges) {
  const uint32_t first = CatalogueCrc[0];
  const uint32_t last = CatalogueCrc[1564];
  EXPECT_EQ(FindEntryByCrc(1564, last), 1564);
  EXPECT_EQ(FindEntryByCrc(1564, CatalogueSwappedCrc[1564]), 1564);
  EXPECT_EQ(FindEntryByCrc(1564, first), -1);  // only before start
  EXPECT_EQ(FindEntryByCrc(800, CatalogueCrc[10]), -1);
  // Unlike the text lookup, which finds nothing from 1565, the numeric one treats a start outside
  // the table as 0.
  for (int start : {-5, -1, 1565, 2000}) {
    EXPECT_EQ(FindEntryByCrc(start, first), 0) << start;
    EXPECT_EQ(FindEntryByCrc(start, last), 1564) << start;
  }
  EXPECT_EQ(FindEntryByCrc(0, 0x00000000u), -1);
}

// A plain-CRC match anywhere after start beats a swapped match at a lower
// index; the table itself never has such a tie, so the columns are edited.
TEST_F(CatalogueTest, NumericLookupPrefersThePlainColumn) {
  const uint32_t shared = 0x0badf00du;
  // The value must be absent at first, or a row of the table itself could answer the lookups
  // below.
  ASSERT_EQ(FindEntryByCrc(0, shared), -1);
  CatalogueSwappedCrc[3] = shared;
  CatalogueCrc[700] = shared;
  CatalogueSwappedCrc[900] = shared;
  // The lookup works from an index, so direct edits of the columns count only once it is rebuilt.
  IndexCatalogueCrcs();
  EXPECT_EQ(FindEntryByCrc(0, shared), 700);
  EXPECT_EQ(FindEntryByCrc(701, shared), 900);  // no plain match after start
  EXPECT_EQ(FindEntryByCrc(901, shared), -1);   // entries before start are not searched
}

// With a value shared by many rows of both columns, the indexed lookup gives
// the row the linear first-match rule gives, from every start.
TEST_F(CatalogueTest, NumericLookupOfASharedValueMatchesTheFirstMatchRule) {
  const uint32_t shared = 0x0badf00du;
  // Row 1564 is the last, so a plain match lies ahead of every valid start. From 0 the answer is
  // 5, not the swapped 0; from 601 it is 1564, not the swapped 900. Row 41 holds the value in both
  // columns.
  for (int i : {5, 40, 41, 600, 1564}) CatalogueCrc[i] = shared;
  for (int i : {0, 2, 41, 900, 1500}) CatalogueSwappedCrc[i] = shared;
  IndexCatalogueCrcs();
  // The rule written out as two full passes, plain column first, with the same reset of a start
  // outside the table.
  auto linear = [&](int start) {
    if (start < 0 || start >= CatalogueSize) start = 0;
    for (int i = start; i < CatalogueSize; ++i)
      if (CatalogueCrc[i] == shared) return i;
    for (int i = start; i < CatalogueSize; ++i)
      if (CatalogueSwappedCrc[i] == shared) return i;
    return -1;
  };
  // The range takes in two starts beyond each end, -2 and -1, 1565 and 1566, which must all act as
  // 0.
  for (int start = -2; start <= CatalogueSize + 1; ++start) ASSERT_EQ(FindEntryByCrc(start, shared), linear(start)) << start;
}

TEST_F(CatalogueTest, NameLookupFindsTheFirstEqualNameFromStart) {
  for (int i = 0; i < CatalogueSize; ++i) {
    ASSERT_EQ(FindEntryByName(0, EntryName(i)), i) << EntryName(i);
    ASSERT_EQ(FindEntryByName(i, EntryName(i)), i) << EntryName(i);
    // Names are unique, so nothing may be found past row i. For the last row the start is 1565,
    // where this lookup gives -1 and does not restart as the numeric one does.
    ASSERT_EQ(FindEntryByName(i + 1, EntryName(i)), -1) << EntryName(i);  // never wraps
  }
  const std::string name = EntryName(700);
  EXPECT_EQ(FindEntryByName(0, name.substr(0, name.size() - 1).c_str()), -1);  // a prefix is no name
  EXPECT_EQ(FindEntryByName(0, (name + " ").c_str()), -1);
  EXPECT_EQ(FindEntryByName(0, ""), -1);
  EXPECT_EQ(FindEntryByName(-3, EntryName(0)), 0);
  EXPECT_EQ(FindEntryByName(CatalogueSize, EntryName(1564)), -1);
}
