// The report's fields: RFC 4180 quoting, and UTF-8 whatever bytes a name
// brings.
#include "run/report.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportFields, QuotedWhereRfc4180NeedsItAndAlwaysUtf8) {
  const struct {
    std::string field, written;
  } cases[] = {
      {"plain.pce", "plain.pce"},
      {"", ""},
      {"a, b.pce", "\"a, b.pce\""},
      {"q\"uote", "\"q\"\"uote\""},
      {"\"", "\"\"\"\""},
      {"line\nend", "\"line\nend\""},
      {"cr\rlf", "\"cr\rlf\""},
      {"\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.pce", "\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0.pce"},
      // A Latin-1 name, a cut character and a surrogate: U+FFFD for each byte.
      {"caf\xe9.pce", "caf\xef\xbf\xbd.pce"},
      {"cut\xe3\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80,", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd,\""},
      {"\xff\"", "\"\xef\xbf\xbd\"\"\""},
  };
  for (const auto& c : cases) {
    std::string line = "x,";
    AppendCsvField(line, c.field);
    EXPECT_EQ(line, "x," + c.written) << c.field;
  }
}

TEST(ReportFields, HowAnImageWasFound) {
  EXPECT_EQ(FoundWords(0), "plain");
  EXPECT_EQ(FoundWords(FoundWithHeader), "header");
  EXPECT_EQ(FoundWords(FoundWithHeader | FoundBitReversed), "header+bit-reversed");
  EXPECT_EQ(FoundWords(FoundSplitJoin | FoundBitReversed), "split join+bit-reversed");
  EXPECT_EQ(FoundWords(FoundByDirectory), "directory");
}

}  // namespace
