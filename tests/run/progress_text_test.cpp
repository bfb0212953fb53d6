// The text of the progress line: its width in terminal columns, names cut
// between characters to fit, and nothing in a name that a terminal would
// take for a command.
#include "run/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// パワーリーグ: six katakana, each two columns wide.
const std::string Katakana = "\xE3\x83\x91\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\xAA\xE3\x83\xBC\xE3\x82\xB0";

TEST(ProgressText, NamesAreMeasuredInColumnsAndShownWithoutControlCharacters) {
  struct Case {
    std::string name;
    size_t room;
    std::string shown;
    size_t columns;
  } cases[] = {
      {"game.pce", 79, "game.pce", 8},
      {"game.pce", 4, "game", 4},
      {Katakana + ".pce", 79, Katakana + ".pce", 16},
      // A wide character that would pass the edge is left out whole.
      {Katakana, 5, Katakana.substr(0, 6), 4},
      {"e\xCC\x81t\xC3\xA9.pce", 79, "e\xCC\x81t\xC3\xA9.pce", 7},  // a combining accent takes no column
      // Escape sequences, line ends, DEL and C1 controls become "?".
      {"a\x1B[2Jb\n\x7F\xC2\x9B.pce", 79, "a?[2Jb???.pce", 13},
      // Bytes that begin no UTF-8 character: a lone continuation, a byte
      // no UTF-8 holds, an overlong "/", a surrogate, a cut character.
      {"\x80x\xFFy\xC0\xAF\xED\xA0\x80z\xE3\x83", 79, "?x?y?????z??", 12},
  };
  for (const Case& c : cases) {
    std::string out = "prefix";
    EXPECT_EQ(AppendShownName(out, c.name, c.room), c.columns) << c.name;
    EXPECT_EQ(out, "prefix" + c.shown) << c.name;
  }
}

TEST(ProgressText, TheLineKeepsWithinItsWidth) {
  std::string line;
  std::string name;
  for (int i = 0; i < 8; ++i) name += Katakana;  // 96 columns
  size_t columns = AppendProgressText(line, 3, 400, name + ".7z", 17, 79);
  // "3 of 400 files: " 16 columns, " (17 entries)" 13: 50 left, 25 katakana.
  EXPECT_EQ(columns, 79u);
  EXPECT_EQ(line, "3 of 400 files: " + name.substr(0, 25 * 3) + " (17 entries)");
  line.clear();
  EXPECT_EQ(AppendProgressText(line, 0, 2, "", 0, 79), 12u);
  EXPECT_EQ(line, "0 of 2 files");
}

}  // namespace
