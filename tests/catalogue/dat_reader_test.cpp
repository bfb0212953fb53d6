// DAT files as catalogues: the three forms read to the same rows, the
// repository's software lists as they are, zipped DATs, every malformed
// form with its line, names made safe, and the loaded table's order,
// lookups and record.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "catalogue/dat_reader.h"
#include "catalogue/found_set.h"
#include "run/options.h"
#include "support/dat_writer.h"
#include "support/fresh_process.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// Two one-ROM games (one whose ROM is named otherwise, in a folder), one
// of two ROMs (one of them without a CRC), one ROM marked as not dumped.
std::vector<DatGame> SampleGames() {
  return {
      OneRomGame("Zeta Blaster (Japan)", 0x0a1b2c3du, 262144),
      DatGame{"AV Poker (Japan)", {DatRom{"roms/AV Poker (Japan) (Unl).sgx", 0x5ca1ab1eu, 393216, ""}}},
      DatGame{"Alpha & Omega (USA)",
              {DatRom{"alpha (track 1).pce", 0xdeadbeefu, 131072, ""}, DatRom{"alpha (track 2).pce", 0x00c0ffeeu, 0, ""}}},
      DatGame{"Missing One (Japan)", {DatRom{"missing.pce", 0x12345678u, 524288, "nodump"}}},
  };
}

// A game of one ROM is named by the ROM's file name, but in a software
// list, whose ROM names are its own short forms.
std::vector<CatalogueRow> SampleRows(bool softwareList) {
  return {{"Zeta Blaster (Japan)", 0x0a1b2c3du, 262144},
          {softwareList ? "AV Poker (Japan)" : "AV Poker (Japan) (Unl)", 0x5ca1ab1eu, 393216},
          {"Alpha & Omega (USA) - alpha (track 1)", 0xdeadbeefu, 131072},
          {"Alpha & Omega (USA) - alpha (track 2)", 0x00c0ffeeu, 0}};
}

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

bool SameRows(const std::vector<CatalogueRow>& a, const std::vector<CatalogueRow>& b, std::string& why) {
  // The counts are compared first so that the loop can index b by the size of a. The text in why
  // is set on a mismatch alone and describes the row from a.
  if (a.size() != b.size()) {
    why = "row count " + std::to_string(a.size()) + " != " + std::to_string(b.size());
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].crc != b[i].crc || a[i].imageSize != b[i].imageSize) {
      why = "row " + std::to_string(i) + ": " + a[i].name + " " + Hex(a[i].crc) + " " + std::to_string(a[i].imageSize);
      return false;
    }
  }
  return true;
}

TEST(DatReader, EveryFormAndLineEndGivesTheSameRows) {
  using Writer = std::function<std::string(const std::string&, const std::vector<DatGame>&, const DatOptions&)>;
  const std::vector<std::pair<std::string, Writer>> writers = {
      {"logiqx", LogiqxDat}, {"clrmamepro", ClrMameProDat}, {"softwarelist", SoftwareListDat}};
  for (const auto& [form, write] : writers) {
    for (const char* lineEnd : {"\n", "\r\n", "\r", " "}) {  // " ": the whole DAT on one line
      for (bool doctype : {true, false}) {
        DatOptions options;
        options.lineEnd = lineEnd;
        options.doctype = doctype;
        if (form == "logiqx" && !doctype) options.element = "machine";  // the MAME form of a Logiqx DAT
        std::string data = write("Test - System", SampleGames(), options);
        SCOPED_TRACE(form + (doctype ? " doctype" : "") + " line end " + std::to_string(options.lineEnd.size()));
        DatContents contents;
        DatError error;
        ASSERT_TRUE(ParseDat(data, contents, error)) << error.line << ": " << error.what;
        EXPECT_EQ(contents.name, "Test - System");
        std::string why;
        EXPECT_TRUE(SameRows(contents.rows, SampleRows(form == "softwarelist"), why)) << why;
      }
    }
  }
}

TEST(DatReader, RepositorySoftwareListsLoadAsTheyAreAndAgreeWithTheBuiltInTable) {
  ParseCatalogueCrcs();
  const std::vector<std::pair<std::string, size_t>> lists = {{"pce", 324}, {"tg16", 98}, {"sgx", 5}};
  for (const auto& [list, count] : lists) {
    std::string data = ReadBytes(fs::path(DORV_SOURCE_DIR) / "data" / "softlists" / (list + ".xml"));
    ASSERT_FALSE(data.empty()) << list;
    DatContents contents;
    DatError error;
    ASSERT_TRUE(ParseDat(data, contents, error)) << list << " " << error.line << ": " << error.what;
    EXPECT_EQ(contents.rows.size(), count) << list;
    for (const CatalogueRow& row : contents.rows) {
      // Every CRC of these lists is the plain CRC of one built-in row.
      EXPECT_GE(FindEntryByCrc(0, row.crc), 0) << list << " " << row.name;
      EXPECT_EQ(SafeFileName(row.name), row.name);
      EXPECT_GT(row.imageSize, 0u) << row.name;
    }
  }
}

TEST(DatReader, MalformedDatsAreRefusedAtTheirLine) {
  const std::string good = ClrMameProDat("T", {OneRomGame("Game (Japan)", 0x11223344u, 262144)});
  struct Case {
    const char* what;
    std::string data;
    unsigned long line;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"tags do not match", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"a\">\n</datafile>\n", 4,
       "XML error: Start-end tags mismatch"},
      {"XML cut short", LogiqxDat("T", SampleGames()).substr(0, 300), 0, "XML error: "},
      {"unknown XML root", "<?xml version=\"1.0\"?>\n\n<mame build=\"x\">\n</mame>\n", 3,
       "not a Logiqx, clrmamepro or software list DAT"},
      {"CRC of 7 digits", "<datafile>\n<game name=\"a\">\n<rom name=\"a.pce\" size=\"12000\" crc=\"1234567\"/>\n</game></datafile>", 3,
       "CRC is not 8 hexadecimal digits"},
      {"empty CRC attribute", "<datafile>\n<game name=\"a\">\n<rom name=\"a.pce\" crc=\"\"/>\n</game></datafile>", 3,
       "CRC is not 8 hexadecimal digits"},
      {"size not a number", "<softwarelist><software><description>a</description><part><dataarea>\n\n"
                            "<rom name=\"a\" size=\"0x4000\" crc=\"12345678\"/></dataarea></part></software></softwarelist>", 3,
       "size is not a number"},
      {"XML without a ROM with a CRC", "<datafile>\n<game name=\"a\">\n<rom name=\"a.pce\" size=\"12000\"/>\n</game>\n</datafile>\n", 5,
       "no ROM with a CRC"},
      {"parenthesis left open", good.substr(0, good.size() - 3), 10, "unbalanced parentheses"},
      {"parenthesis too many", good + ")\n", 13, "unbalanced parentheses"},
      {"text not ended", "clrmamepro (\n name \"T\n)\n", 2, "unterminated text"},
      {"CRC not hexadecimal", "game (\n name \"a\"\n rom ( name \"a.pce\" size 12000 crc 1234567g )\n)\n", 3,
       "CRC is not 8 hexadecimal digits"},
      {"size not a number", "game (\n name \"a\"\n rom ( name \"a.pce\" size 12k crc 12345678 )\n)\n", 3,
       "size is not a number"},
      {"text without a ROM with a CRC", "clrmamepro (\n name \"T\"\n)\n", 3, "no ROM with a CRC"},
      {"not a DAT at all", "hello world\n", 1, "not a Logiqx, clrmamepro or software list DAT"},
      {"empty file", "", 1, "no ROM with a CRC"},
      {"no element", "<?xml version=\"1.0\"?>\n<!-- none -->\n", 2, "XML error: No document element found"},
      {"attribute without a blank before it", "<datafile>\n<game name=\"a\"x=\"b\"/></datafile>", 2,
       "XML error: Error parsing element attribute"},
      {"comment not ended", "<datafile>\n<!-- x\n</datafile>\n", 3, "XML error: Error parsing comment"},
      {"nested too deep", "<datafile>\n" + Repeated("<a>", 10000), 2, "XML error: Elements nested deeper than 10000"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatContents contents;
    DatError error;
    EXPECT_FALSE(ParseDat(c.data, contents, error));
    if (c.line != 0) {
      EXPECT_EQ(error.line, c.line);
    }
    EXPECT_EQ(error.what.compare(0, c.reason.size(), c.reason), 0) << error.what;
  }
}

// The XML reader takes documents as an XML parser does: references
// decoded, blanks in attribute values made blanks, CDATA, comments,
// processing instructions and a document type with its own declarations
// passed over, UTF-16 and declared Latin-1 made UTF-8, and only the first
// document element read.
TEST(DatReader, XmlIsReadAsAnXmlParserReadsIt) {
  // Without a name of its own the one ROM's row is named by its game.
  const std::string rom = "<rom crc=\"12345678\"/>";
  struct Case {
    const char* what;
    std::string data;
    std::string name;      // the DAT's name
    std::string rowName;   // its one row's
  } cases[] = {
      {"references", "<datafile><header><name>A &amp; B &#x41;&#66;&foo;</name></header><game name=\"G&lt;1&gt;&quot;\">" + rom +
                         "</game></datafile>", "A & B AB&foo;", "G_1__"},
      {"blanks in a value", "<datafile><game name=\"a\tb\r\nc\nd\">" + rom + "</game></datafile>", "", "a b c d"},
      {"markup passed over",
       "<?xml version=\"1.0\"?><!DOCTYPE datafile [<!ENTITY x \"<game>\"> <!-- ] --> <?pi ]?>]>"
       "<datafile><!-- <game name=\"no\"> --><?pi x?><header><name><![CDATA[C <&> D]]></name></header>"
       "<game name=\"g\"><![CDATA[text]]>" + rom + "</game></datafile><datafile><game name=\"later\">" + rom +
           "</game></datafile>",
       "C <&> D", "g"},
      {"the first text of a description", "<softwarelist name=\"l\"><software name=\"s\"><description> <!-- c -->Title"
                                           "</description><description>Other</description><part><dataarea>" + rom +
                                           "</dataarea></part></software></softwarelist>", "l", "Title"},
      {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><datafile><game name=\"\xC9t\xE9\">" + rom +
                               "</game></datafile>", "", "\xC3\x89t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = c.data;
    DatContents contents;
    DatError error;
    ASSERT_TRUE(ParseDat(data, contents, error)) << error.line << ": " << error.what;
    EXPECT_EQ(contents.name, c.name);
    ASSERT_EQ(contents.rows.size(), 1u);
    EXPECT_EQ(contents.rows[0].name, c.rowName);
  }
  // UTF-16, little-endian with its mark, big-endian without one.
  std::string ascii = "<datafile><game name=\"Wide\">" + rom + "</game></datafile>";
  for (bool little : {true, false}) {
    std::string wide = little ? "\xFF\xFE" : "";
    for (char c : ascii) wide += little ? std::string{c, '\0'} : std::string{'\0', c};
    DatContents contents;
    DatError error;
    if (little) {
      ASSERT_TRUE(ParseDat(wide, contents, error)) << error.what;
    } else {
      ASSERT_TRUE(ParseXmlDat(wide, contents, error)) << error.what;
    }
    ASSERT_EQ(contents.rows.size(), 1u);
    EXPECT_EQ(contents.rows[0].name, "Wide");
  }
}

// A header keeps the first of each of the text fields a Logiqx header
// has, in their order, and nothing else however much else it holds; a
// software list its name and description. Each ROM keeps its whole name.
TEST(DatReader, AHeaderKeepsItsKnownFieldsAndARomItsWholeName) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields logiqx = {{"name", "N"}, {"description", "D"}, {"version", "1"}, {"author", "A & B"}};
  const std::string other = Repeated("<other>x</other>", 1000);
  const struct {
    const char* form;
    std::string data;
    Fields header;
  } cases[] = {
      {"logiqx",
       "<datafile><header><author>A &amp; B</author><name>N</name><description>D</description><version>1</version>"
       "<version>2</version>" + other + "<clrmamepro/></header>"
       "<game name=\"g\"><rom name=\"sub/g.PCE\" size=\"1\" crc=\"00000001\"/></game></datafile>",
       {{"name", "N"}, {"description", "D"}, {"version", "1"}, {"author", "A & B"}}},
      {"clrmamepro",
       "clrmamepro ( author \"A & B\" name N description \"D\" version 1 version 2 " + Repeated("other x ", 1000) +
           ")\ngame ( name g rom ( name sub/g.PCE size 1 crc 00000001 ) )\n",
       logiqx},
      {"software list",
       "<softwarelist name=\"n\" description=\"D\"><software name=\"g\"><description>g</description><part>"
       "<dataarea><rom name=\"sub/g.PCE\" size=\"1\" crc=\"00000001\"/></dataarea></part></software></softwarelist>",
       {{"name", "n"}, {"description", "D"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::string data = c.data;
    DatContents contents;
    DatError error;
    ASSERT_TRUE(ParseDat(data, contents, error)) << error.line << ": " << error.what;
    EXPECT_EQ(contents.header, c.header);
    ASSERT_EQ(contents.rows.size(), 1u);
    EXPECT_EQ(contents.rows[0].romName, "sub/g.PCE");
    EXPECT_STREQ(contents.rows[0].romExtension.letters, "pce");
  }
}

TEST(DatReader, NamesFromOutsideBecomeSafeFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain Name (Japan)", "Plain Name (Japan)"},
      {"../../etc/passwd", "_._etc_passwd"},
      {"..\\..\\Windows\\evil", "_._Windows_evil"},
      {"/absolute", "_absolute"},
      {"..", "_"},
      {"", "_"},
      {"Title: Subtitle", "Title - Subtitle"},
      {"a:b*c?d\"e<f>g|h", "a-b_c_d_e_f_g_h"},
      {"Tab\there\nnewline\x7f", "Tab_here_newline_"},
      {"Dots... and blanks . ", "Dots. and blanks"},
      {" .hidden", "hidden"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1 ", "_Com1"},
      {"LPT9.pce", "_LPT9.pce"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(199, 'x') + " y", std::string(199, 'x')},
      // Bytes that are no UTF-8 (Latin-1, a lone continuation, an overlong
      // form, a surrogate, a cut character) each become "_"; the cut at 200
      // bytes falls between characters.
      {"Pok\xE9mon", "Pok_mon"},
      {"\xC3\xA9t\xC3\xA9 \xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC", "\xC3\xA9t\xC3\xA9 \xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC"},
      {"a\x80" "b\xC0\xAF" "c\xED\xA0\x80" "d\xE3\x83", "a_b__c___d__"},
      {std::string(199, 'x') + "\xC3\xA9", std::string(199, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeFileName(in), out) << in;
}

// A DAT's record is named by its name escaped: different names never give
// one record, and no record's name followed by "." starts another's, so
// nothing beside one record (journals, temporary files, the lock) bears
// another's name. Plain names keep the name earlier versions gave them.
TEST(DatReader, RecordNamesAreTheNamesEscaped) {
  const std::string e = "\xC3\xA9";
  std::string longName;
  for (int i = 0; i < 60; ++i) longName += e;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NEC - PC Engine - TurboGrafx-16", "DorvPCE-NEC - PC Engine - TurboGrafx-16.db"},
      {"x", "DorvPCE-x.db"},
      {"x.db", "DorvPCE-x%2Edb.db"},
      {"a/b\\c:d", "DorvPCE-a%2Fb%5Cc%3Ad.db"},
      {"100% A+B~C", "DorvPCE-100%25 A%2BB%7EC.db"},
      {"Pok\xE9mon \x01", "DorvPCE-Pok%E9mon %01.db"},
      {e + "t" + e, "DorvPCE-" + e + "t" + e + ".db"},
  };
  for (const auto& [title, record] : cases) EXPECT_EQ(DatRecordName(title), record) << title;
  // Too long: cut between characters and told apart by the CRC of the whole.
  std::string cut = DatRecordName(longName);
  EXPECT_EQ(cut.substr(0, 8 + 90), "DorvPCE-" + longName.substr(0, 90));
  EXPECT_EQ(cut.size(), 8 + 90 + 9 + 3u);
  EXPECT_NE(cut, DatRecordName(longName + "x"));
  EXPECT_NE(DatRecordName(std::string(95, 'a') + "%"), DatRecordName(std::string(95, 'a') + "."));
  // Each escaped name holds no "." before ".db".
  std::set<std::string> names;
  for (const char* title : {"x", "x.db", "x%2Edb", "X", "x.db.db", "x.", "x..", ""}) {
    std::string name = DatRecordName(title);
    EXPECT_EQ(name.find('.'), name.size() - 3) << title;
    EXPECT_TRUE(names.insert(name).second) << title;
    EXPECT_TRUE(IsValidUtf8(name)) << title;
  }
  // Several DATs: one record for the set, whatever the order; one DAT's
  // record is its own; a "+" inside a name is no join.
  using Titles = std::vector<std::string>;
  EXPECT_EQ(DatRecordName(Titles{"b", "a.x"}), "DorvPCE-a%2Ex+b.db");
  EXPECT_EQ(DatRecordName(Titles{"a.x", "b", "b"}), "DorvPCE-a%2Ex+b.db");
  EXPECT_EQ(DatRecordName(Titles{"x.db"}), DatRecordName("x.db"));
  EXPECT_NE(DatRecordName(Titles{"a+b"}), DatRecordName(Titles{"a", "b"}));
  std::string many = DatRecordName(Titles{std::string(60, 'a'), std::string(60, 'b')});
  EXPECT_EQ(many, "DorvPCE-" + std::string(60, 'a') + "+" + std::string(30, 'b') + many.substr(99));
  EXPECT_EQ(many.size(), 8 + 91 + 9 + 3u);
  EXPECT_NE(many, DatRecordName(Titles{std::string(60, 'a'), std::string(60, 'c')}));
  // Earlier versions: the safe name, cut at 100 bytes.
  EXPECT_EQ(FormerDatRecordName("x.db"), "DorvPCE-x.db.db");
  EXPECT_EQ(FormerDatRecordName("Pok\xE9mon: " + std::string(120, 'z')),
            "DorvPCE-Pok\xE9mon - " + std::string(90, 'z') + ".db");
}

// The extension a repaired image takes from its ROM's name: lower-cased,
// of the name's last part, and none where it is not plainly one.
TEST(DatReader, ARomsExtensionIsTakenOnlyWhereItIsPlainlyOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"Game (Japan).pce", "pce"}, {"Game (Japan).SGX", "sgx"}, {"sub/dir\\Game.Pce", "pce"}, {"Game.tar.gz", "gz"},
      {"Game", ""},  {".pce", ""},  {"Game.", ""},  {"Game.tg16", ""},  {"Game.p e", ""},  {"Game.\xe3\x81\x82", ""},
      {"dir.pce/Game", ""},
  };
  for (const auto& [rom, extension] : cases) EXPECT_STREQ(RomNameExtension(rom).letters, extension) << rom;
}

class DatCatalogueTest : public ::testing::Test {
 protected:
  // The catalogue in use is state of the whole process, so a table loaded by one test would
  // otherwise still be there for the next. Resetting on both sides also protects tests outside
  // this fixture.
  void SetUp() override { ResetProcessState(); }
  void TearDown() override { ResetProcessState(); }
};

TEST_F(DatCatalogueTest, TheLoadedTableIsSortedAndLooksUpByCrcAndSize) {
  std::vector<CatalogueRow> rows = {
      {"b Game", 0x11111111u, 20000}, {"A Game [b1]", 0x22222222u, 0}, {"A Game", 0x33333333u, 16384},
      {"a game (Japan)", 0x11111111u, 30000}, {"A Game", 0x44444444u, 0}, {"C", 0x11111111u, 20000}};
  EXPECT_EQ(UseDatCatalogue(rows, "Test", "DorvPCE-Test.db"), 2);  // two rows repeat 11111111
  ASSERT_EQ(Catalogue.size(), 6);
  // The table's order: case folded, a bracketed tag before the bare title,
  // equal names in the DAT's order.
  std::vector<std::string> names;
  for (int i = 0; i < Catalogue.size(); ++i) names.push_back(EntryName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"a game (Japan)", "A Game [b1]", "A Game", "A Game", "b Game", "C"}));
  EXPECT_STREQ(Catalogue[2], "33333333 -------- A Game");
  EXPECT_EQ(CatalogueRecordName(), "DorvPCE-Test.db");
  EXPECT_EQ(Catalogue.displayName, "Test");

  // The first row in table order whose size fits; a row without a size fits any.
  EXPECT_EQ(FindEntryForImage(0x11111111u, 30000, true), 0);
  EXPECT_EQ(FindEntryForImage(0x11111111u, 20000, true), 4);
  EXPECT_EQ(FindEntryForImage(0x11111111u, 20001, true), -1);
  EXPECT_EQ(FindEntryForImage(0x33333333u, 16384, false), 2);
  EXPECT_EQ(FindEntryForImage(0x33333333u, 16385, false), -1);
  EXPECT_EQ(FindEntryForImage(0x22222222u, 123456, false), 1);
  // No second column: nothing matches through it.
  ParseCatalogueCrcs();
  EXPECT_EQ(FindEntryByCrc(0, 0), -1);
  EXPECT_EQ(FindEntryByCrcText(0, "00000000"), -1);
  EXPECT_EQ(FindEntryByCrc(3, 0x11111111u), 4);
  EXPECT_EQ(FindEntryByName(0, "A Game"), 2);
  EXPECT_EQ(FindEntryByName(3, "A Game"), 3);
  // The sizes rows give, with or without a copier's header; a row without
  // a size gives none.
  EXPECT_TRUE(RowSizesKnown());
  for (uint64_t size : {16384u, 16896u, 20000u, 20512u, 30000u}) EXPECT_TRUE(IsRowImageSize(size)) << size;
  for (uint64_t size : {0u, 512u, 16383u, 16385u, 20001u, 29488u, 123456u}) EXPECT_FALSE(IsRowImageSize(size)) << size;

  // Counters follow the loaded table; back to the built-in one afterwards.
  ResetFoundCounts();
  EXPECT_EQ(FoundCounts.total.size(), 6u);
  UseBuiltInCatalogue();
  EXPECT_EQ(Catalogue.size(), CatalogueSize);
  EXPECT_EQ(CatalogueRecordName(), "DorvPCE.db");
  EXPECT_FALSE(RowSizesKnown());
  EXPECT_FALSE(IsRowImageSize(16384));
}

// Each entry keeps its own row's ROM extension once the rows are sorted
// into the table's order; the built-in table gives none.
TEST_F(DatCatalogueTest, EachEntryKeepsItsRowsRomExtension) {
  std::vector<CatalogueRow> rows = {{"b", 0x11111111u, 0}, {"a", 0x22222222u, 0}, {"c", 0x33333333u, 0}};
  rows[0].romExtension = RomNameExtension("b.sgx");
  rows[1].romExtension = RomNameExtension("a.pce");
  UseDatCatalogue(rows, "Test", "DorvPCE-Test.db");
  EXPECT_STREQ(RowRomExtension(0), ".pce");
  EXPECT_STREQ(RowRomExtension(1), ".sgx");
  EXPECT_STREQ(RowRomExtension(2), "");
  EXPECT_STREQ(RowRomExtension(3), "");
  UseBuiltInCatalogue();
  EXPECT_STREQ(RowRomExtension(0), "");
}

TEST_F(DatCatalogueTest, ZippedDatsAreReadThroughTheZipReader) {
  ScratchRun run;
  const std::string dat = ClrMameProDat("Zipped", {OneRomGame("Game (Japan)", 0x11223344u, 262144)});
  // The second archive puts a text file first and the DAT in a subfolder, so picking the first
  // entry would fail.
  const std::vector<std::pair<std::string, Bytes>> archives[] = {
      {{"Zipped.dat", ziptest::Text(dat)}},
      // The entry named as a DAT, not the first one.
      {{"readme.txt", ziptest::Text("read me")}, {"sub/Zipped (20260101).dat", ziptest::Text(dat)}},
  };
  for (const auto& files : archives) {
    WriteFile(run.start / "dat.zip", ziptest::ZipOf(files));
    std::string out = Console([] { EXPECT_TRUE(LoadDatCatalogue("dat.zip")); });
    // The name shown and the name of the record both come from the header inside the DAT,
    // "Zipped", and not from the archive or its entry. That is why both archives must print the
    // same text.
    EXPECT_EQ(out,
              "Loaded DAT file dat.zip: 1 entries of Zipped\n"
              "Finds of this DAT are recorded in DorvPCE-Zipped.db\n");
    // The second pass loads over the table of the first, and the size is still 1: a load replaces
    // the table instead of adding to it.
    ASSERT_EQ(Catalogue.size(), 1);
    EXPECT_STREQ(Catalogue[0], "11223344 -------- Game (Japan)");
  }
}

TEST_F(DatCatalogueTest, AFileThatCannotBeUsedSaysSoInOneLineAndKeepsTheBuiltInTable) {
  ScratchRun run;
  WriteFile(run.start / "bad.dat", std::string("game (\n name \"a\"\n rom ( crc 123 )\n)\n"));
  WriteFile(run.start / "empty.zip", ziptest::ZipOf({{"readme.txt", ziptest::Text("")}}));
  Bytes zip = ziptest::ZipOf({{"pce.dat", ziptest::Text(ClrMameProDat("x", {OneRomGame("g", 1, 0)}))}});
  zip.resize(zip.size() - 10);  // no end record
  WriteFile(run.start / "cut.zip", zip);
  fs::create_directory(run.start / "folder.dat");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing.dat", "Cannot open DAT file missing.dat\n"},
      {"folder.dat", "Error in DAT file folder.dat, line 0: no .dat, .xml or .zip file in the folder\n"},
      {"bad.dat", "Error in DAT file bad.dat, line 3: CRC is not 8 hexadecimal digits\n"},
      {"empty.zip", "Error in DAT file empty.zip, line 1: no ROM with a CRC\n"},
      {"cut.zip", "Cannot read DAT file cut.zip\n"},  // the ZIP reader's own report is not given
  };
  for (const auto& [path, message] : cases) {
    std::string out = Console([&] { EXPECT_FALSE(LoadDatCatalogue(path)); });
    EXPECT_EQ(out, message);
    EXPECT_EQ(Catalogue.size(), CatalogueSize);
    // Beside a good DAT, before or after it: the one line, nothing loaded.
    WriteFile(run.start / "good.dat", ClrMameProDat("good", {OneRomGame("g", 0x11223344u, 0)}));
    for (const std::vector<std::string>& paths : {std::vector<std::string>{"good.dat", path}, {path, "good.dat"}}) {
      out = Console([&] { EXPECT_FALSE(LoadDatCatalogues(paths)); });
      EXPECT_EQ(out, message);
      EXPECT_EQ(Catalogue.size(), CatalogueSize);
    }
  }
  EXPECT_FALSE(Exists(run.start / "Dorv_ZIP.txt"));
}

}  // namespace
