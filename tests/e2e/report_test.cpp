// What a run says it did and would do: the per-file report, the summary
// line, a preview followed by the run it previews, and files in subfolders
// named from the start folder.
#include <gtest/gtest.h>

#include <cstdio>

#include "archive/zip_messages.h"
#include "archive/zip_writer.h"
#include "catalogue/catalogue.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

using FileMap = std::map<std::string, std::string>;
using Rows = std::vector<std::vector<std::string>>;

constexpr size_t SmallImage = 12288;
const std::string Table = "NEC PC Engine - TurboGrafx-16";
const std::string Header = "path,entry,status,reason,name,crc,size,dat,found,went\r\n";

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string N(int entry) { return EntryName(entry); }

Bytes Reversed(Bytes image) {
  for (uint8_t& b : image) b = ReverseBits(b);
  return image;
}

void Put(const World& w, const FileMap& files) {
  for (const auto& [name, content] : files) {
    fs::create_directories((w.start / U8(name)).parent_path());
    WriteFile(w.start / U8(name), content);
  }
}

// The report read as RFC 4180 has it: fields between commas, a quoted
// field with its quotes doubled and line ends kept, rows ended by CR LF.
Rows ParseCsv(const std::string& text) {
  Rows rows(1, std::vector<std::string>(1));
  for (size_t i = 0; i < text.size(); ++i) {
    std::string& field = rows.back().back();
    char c = text[i];
    if (c == '"' && field.empty()) {
      for (++i; i < text.size() && !(text[i] == '"' && (i + 1 >= text.size() || text[i + 1] != '"')); ++i) {
        field += text[i];
        if (text[i] == '"') ++i;
      }
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// The summary line the report's rows make: identified rows moved or left,
// and each of the other statuses but skipped.
std::string SummaryOf(const std::string& report, const std::string& first = "Renamed") {
  long renamed = 0, duplicates = 0, repaired = 0, unknown = 0, damaged = 0, left = 0;
  Rows rows = ParseCsv(report);
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    EXPECT_EQ(row.size(), 10u) << row[0];
    if (row.size() != 10) continue;
    const std::string& status = row[2];
    if (status == "identified") ++(row[9].empty() ? left : renamed);
    if (status == "duplicate") ++duplicates;
    if (status == "repaired") ++repaired;
    if (status == "unknown") ++unknown;
    if (status == "damaged") ++damaged;
  }
  char line[200];
  snprintf(line, sizeof line, "%s %ld, duplicates %ld, repaired %ld, unknown %ld, damaged %ld, left %ld\n",
           first.c_str(), renamed, duplicates, repaired, unknown, damaged, left);
  return line;
}

// The last line of the console.
std::string LastLine(const std::string& out) {
  size_t end = out.size() > 0 ? out.size() - 1 : 0;
  size_t start = out.rfind('\n', end > 0 ? end - 1 : 0);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

std::string Row(const std::string& path, const std::string& entry, const std::string& status,
                const std::string& reason, int row, size_t size, const std::string& found, const std::string& went) {
  std::string named = row < 0 ? ",,,," : N(row) + "," + Hex(EntryCrc(row)) + "," + std::to_string(size) + "," + Table +
                                              "," + found;
  return path + "," + entry + "," + status + "," + reason + "," + named + "," + Native(went) + "\r\n";
}

TEST(Report, EveryKindOfFileInWalkOrderAndTheSummaryThatCountsIt) {
  World w;
  const int a = 20, b = 21, c = 22, d = 23;
  for (int e : {a, b, c, d}) ASSERT_EQ(N(e).find_first_of(",\"\r\n"), std::string::npos) << N(e);
  const Bytes first = MakeCatalogueImage(a, SmallImage, 1), again = MakeCatalogueImage(a, SmallImage + 4, 2);
  const Bytes headered = MakeCatalogueImage(b, SmallImage, 3), reversed = MakeCatalogueImage(c, SmallImage, 4);
  const Bytes zipped = MakeCatalogueImage(d, SmallImage, 5);
  Bytes damaged = ziptest::Gzip(MakeCatalogueImage(d, SmallImage, 6));
  damaged[damaged.size() - 8] ^= 1;  // the CRC-32 of the trailer
  // An entry's name with a quote, a comma and a line end (no file system
  // needs to hold it).
  const std::string odd = "q\"u,o\nte.pce";
  Put(w, {{"a.pce", Text(first)},
          {"b.pce", Text(again)},
          {"c, comma.pce", std::string(512, '\xff') + Text(headered)},
          {"d.pce", Text(Reversed(reversed))},
          {"e.zip", Text(ziptest::ZipOf({{odd, zipped}}))},
          {"f.zip", Text(ziptest::ZipOf({{"1.pce", MakeImage(SmallImage, 7)}, {"2.pce", MakeImage(SmallImage, 8)}}))},
          {"g.zip", "not an archive"},
          {"h.pce.gz", Text(damaged)},
          {"n.pce", Text(MakeNonImage(SmallImage, 9))},
          {"note.txt", "no image"},
          {"s.pce", Text(MakeImage(11999, 10))},
          {"u.pce", Text(MakeImage(SmallImage, 11))}});
  RunResult r = w.Run({"rename", "report"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string report = ReadBytes(w.start / "PCEReport.csv");
  EXPECT_EQ(report,
            Header + Row("a.pce", "", "identified", "", a, SmallImage, "plain", "PCERen/" + N(a) + ".pce") +
                Row("b.pce", "", "duplicate", "", a, SmallImage + 4, "plain", "PCEDupes/" + N(a) + ".pce") +
                Row("\"c, comma.pce\"", "", "identified", "", b, SmallImage, "header", "PCERen/" + N(b) + ".pce") +
                Row("d.pce", "", "identified", "", c, SmallImage, "bit-reversed", "PCERen/" + N(c) + ".pce") +
                Row("e.zip", "\"q\"\"u,o\nte.pce\"", "identified", "", d, SmallImage, "plain", "PCERen/" + N(d) + ".zip") +
                Row("f.zip", "", "skipped", "several images in the archive", -1, 0, "", "") +
                Row("g.zip", "", "damaged", "not a ZIP archive", -1, 0, "", "") +
                Row("h.pce.gz", "h.pce", "damaged", "cannot be read", -1, 0, "", "") +
                Row("n.pce", "", "skipped", "not in the format of the system", -1, 0, "", "") +
                Row("s.pce", "", "skipped", "size outside the window of images", -1, 0, "", "") +
                Row("u.pce", "", "unknown", "", -1, 0, "", ""));
  // The odd name comes back whole from the file read as RFC 4180 has it.
  Rows rows = ParseCsv(report);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[5][1], odd);
  EXPECT_EQ(rows[3][0], "c, comma.pce");
  EXPECT_EQ(LastLine(r.out), "Renamed 4, duplicates 1, repaired 0, unknown 1, damaged 2, left 0\n");
  EXPECT_EQ(LastLine(r.out), SummaryOf(report));

  // Quiet keeps the summary off the console, not out of the message log.
  Put(w, {{"x.pce", Text(MakeCatalogueImage(a, SmallImage, 12))}});
  r = w.Run({"rename", "quiet", "logmsgs"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LastLine(ReadFile(w.start / "PCEMsgs.txt")),
            "Renamed 0, duplicates 1, repaired 0, unknown 1, damaged 2, left 0\n");
}

// Every entry below `dir`, folders included (with a trailing '/'), with
// what each file holds.
FileMap Tree(const fs::path& dir) {
  FileMap tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = U8Name(fs::relative(entry.path(), dir));
    tree[entry.is_directory() ? name + "/" : name] = entry.is_directory() ? "" : ReadBytes(entry.path());
  }
  return tree;
}

// The "Would rename [a] to [b]" and "Would repair [a] as [b] (what), the
// original to [c]" lines of a preview, as changes-log rows.
std::string WouldAsLog(const std::string& out) {
  std::string log;
  auto field = [](const std::string& text) { return "\"" + RowText(text) + "\""; };
  for (size_t at = out.find("Would re"); at != std::string::npos; at = out.find("Would re", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    const bool repair = line.rfind("Would repair [", 0) == 0;
    if (!repair && line.rfind("Would rename [", 0) != 0) continue;  // the summary
    // Names may hold brackets: each part is found from its far side.
    const std::string tail = "), the original to [";
    size_t original = repair ? line.rfind(tail) : line.size();
    size_t words = repair ? line.rfind("] (", original) : line.size() - 1;
    const std::string middle = repair ? "] as [" : "] to [";
    size_t to = line.find(middle);
    log += "New: " + field(line.substr(to + middle.size(), words - to - middle.size())) +
           "  Old: " + field(line.substr(14, to - 14));
    if (repair) {
      log += "  Repaired: " + field(line.substr(words + 3, original - words - 3)) +
             "  Original: " + field(line.substr(original + tail.size(), line.size() - 1 - original - tail.size()));
    }
    log += "\n";
  }
  return log;
}

// A preview moves, makes and writes nothing but its report, says every
// move the run will make in its order, and ends with the counts the run
// will end with; the run that follows then does exactly that.
TEST(Report, APreviewSaysWhatTheRunThenDoes) {
  const int x = 30, y = 31, z = 32, s = 33;
  auto image = [](int e, uint32_t seed) { return Text(MakeCatalogueImage(e, SmallImage + seed, 100 + seed)); };
  auto headered = [&](int e, uint32_t seed) { return std::string(512, '\xff') + image(e, seed); };
  struct Case {
    const char* what;
    std::vector<std::string> words;
    FileMap files;
    std::string config;
  } cases[] = {
      // In place: "!y" must park (its name's holder moves later), the
      // copies of x park and then go to numbered duplicates in the second
      // walk, z already has its name.
      {"inplace",
       {"inplace"},
       {{"!y.pce", image(y, 1)},
        {N(y) + ".pce", image(x, 2)},
        {N(z) + ".pce", image(z, 3)},
        {"~x2.pce", image(x, 4)},
        {"~x3.pce", image(x, 5)},
        {"~x4.zip", Text(ziptest::ZipOf({{"in.pce", MakeCatalogueImage(x, SmallImage, 6)}}))},
        {"unknown.pce", Text(MakeImage(SmallImage, 7))}},
       ""},
      // Sort folders, a name taken by an earlier run and numbered
      // duplicates that go on from the names taken.
      {"rename dirs",
       {"rename", "dirs"},
       {{"PCERen/Sorted/" + N(s) + ".pce", "an earlier run's"},
        {"PCEDupes/" + N(s) + ".pce", "an earlier run's copy"},
        {"s1.pce", image(s, 8)},
        {"s2.pce", image(s, 9)},
        {"zipped.zip", Text(ziptest::ZipOf({{"in.pce", MakeCatalogueImage(y, SmallImage, 10)}}))}},
       "[PCE-TG16]\n*:Sorted/\n"},
      {"move", {"move"}, {{"a.pce", image(x, 11)}, {"b.pce", image(x, 12)}, {"PCERen/b.pce", "taken"}}, ""},
      // Repairs: a headered image and an archive written out as their
      // rows' bytes, a headered copy whose name is taken by then.
      {"rename fix",
       {"rename", "fix"},
       {{"a.pce", headered(x, 13)},
        {"b.pce", headered(x, 14)},
        {"c.zip", Text(ziptest::ZipOf({{"in.pce", MakeCatalogueImage(y, SmallImage, 15)}}))},
        {"PCEOrig/c.zip", "an earlier run's original"}},
       ""},
      // In place the repaired image of "!y" parks (its name's holder moves
      // later) and reaches its name in the second walk.
      {"inplace fix", {"inplace", "fix"}, {{"!y.pce", headered(y, 16)}, {N(y) + ".pce", image(x, 17)}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    Put(w, c.files);
    if (!c.config.empty()) WriteFile(w.bin / "DorvInfo.cfg", c.config);
    const FileMap before = Tree(w.root);

    std::vector<std::string> words = c.words;
    for (const char* word : {"preview", "report", "changes", "logmsgs"}) words.push_back(word);
    RunResult preview = w.Run(words);
    EXPECT_EQ(preview.status, 0) << preview.out;
    const std::string previewed = ReadBytes(w.start / "PCEReport.csv");
    FileMap after = Tree(w.root);
    after.erase("start/PCEReport.csv");
    EXPECT_EQ(after, before);

    words = c.words;
    for (const char* word : {"report", "changes"}) words.push_back(word);
    RunResult run = w.Run(words);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadBytes(w.start / "PCEReport.csv"), previewed);
    EXPECT_EQ(WouldAsLog(preview.out), ReadFile(w.start / "PCELog.txt"));
    EXPECT_FALSE(WouldAsLog(preview.out).empty());
    EXPECT_EQ(LastLine(preview.out), SummaryOf(previewed, "Would rename"));
    EXPECT_EQ(LastLine(run.out), SummaryOf(previewed));
    // The count lines too.
    auto counts = [](const std::string& out) { return out.substr(out.find("You are missing ")); };
    EXPECT_EQ(counts(preview.out).substr(0, counts(preview.out).find("Would rename ")),
              counts(run.out).substr(0, counts(run.out).find("Renamed ")));
  }
}

// A repaired file's row: the original's place in PCEOrig/ where it went,
// where its row's bytes were written, how it was found; a copy whose name
// is taken is a duplicate that goes as it is.
TEST(Report, ARepairedFileSaysWhereItsOriginalAndItsImageWent) {
  World w;
  const int a = 50, b = 51, c = 52;
  const Bytes plain = MakeCatalogueImage(a, SmallImage, 1), headered = MakeCatalogueImage(a, SmallImage, 2);
  const Bytes reversed = MakeCatalogueImage(b, SmallImage, 3), zipped = MakeCatalogueImage(c, SmallImage, 4);
  Put(w, {{"a.pce", Text(plain)},
          {"b.pce", std::string(512, '\xff') + Text(headered)},
          {"c.pce", Text(Reversed(reversed))},
          {"d.zip", Text(ziptest::ZipOf({{"in.pce", zipped}}))}});
  RunResult r = w.Run({"rename", "fix", "report"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string report = ReadBytes(w.start / "PCEReport.csv");
  auto repaired = [&](const std::string& file, const std::string& entry, int row, const std::string& found) {
    return Row(file, entry, "repaired", "written out as " + Native("PCERen/" + N(row) + ".pce"), row, SmallImage, found,
               "PCEOrig/" + file);
  };
  EXPECT_EQ(report, Header + Row("a.pce", "", "identified", "", a, SmallImage, "plain", "PCERen/" + N(a) + ".pce") +
                        Row("b.pce", "", "duplicate", "", a, SmallImage, "header", "PCEDupes/" + N(a) + ".pce") +
                        repaired("c.pce", "", b, "bit-reversed") + repaired("d.zip", "in.pce", c, "plain"));
  EXPECT_EQ(LastLine(r.out), "Renamed 1, duplicates 1, repaired 2, unknown 0, damaged 0, left 0\n");
  EXPECT_EQ(LastLine(r.out), SummaryOf(report));
}

TEST(Report, APreviewOfTheFixedFolderMoveWritesNothingInIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the fixed folder is h:\\temp\\ on Windows and this machine has no drive H:";
#endif
  if (!World::FakeHomeAvailable()) GTEST_SKIP() << "no private home folder on this machine";
  World w;
  fs::create_directories(w.home / "temp");
  WriteFile(w.home / "temp" / "k.pce", "taken");
  Put(w, {{"k.pce", Text(MakeCatalogueImage(10, SmallImage, 1))},
          {"sub/deeper/s.pce", Text(MakeCatalogueImage(11, SmallImage, 2))},
          {"u.pce", Text(MakeImage(SmallImage, 3))}});
  const FileMap before = Tree(w.root);
  RunResult preview = w.Run({"movein", "preview", "report", "logmsgs"});
  FileMap after = Tree(w.root);
  after.erase("start/PCEReport.csv");
  EXPECT_EQ(after, before);
  const std::string temp = (w.home / "temp").string() + "/";
  EXPECT_EQ(WouldAsLog(preview.out), "New: \"" + temp + "_k.pce\"  Old: \"k.pce\"\n" + "New: \"" + temp +
                                         "s.pce\"  Old: \"sub/deeper/s.pce\"\n" + "New: \"" + temp +
                                         "u.pce\"  Old: \"u.pce\"\n");
  const std::string previewed = ReadBytes(w.start / "PCEReport.csv");
  RunResult run = w.Run({"movein", "report"});
  EXPECT_EQ(ReadBytes(w.start / "PCEReport.csv"), previewed);
  EXPECT_EQ(LastLine(run.out), SummaryOf(previewed));
  EXPECT_EQ(LastLine(run.out), "Renamed 2, duplicates 0, repaired 0, unknown 1, damaged 0, left 0\n");
}

// In a tree three folders deep every line names its folder or file from
// the start folder: the Scanning lines, the messages and the archive error
// log; the scan listing keeps its row form, the report carries the paths.
TEST(Report, FilesInSubfoldersAreNamedFromTheStartFolder) {
  World w;
  const Bytes good = MakeCatalogueImage(40, SmallImage, 1);
  Put(w, {{"a/x.pce", Text(MakeNonImage(SmallImage, 2))},
          {"a/b/junk.pce", Text(MakeImage(11000, 3))},
          {"a/b/c/bad.zip", "not an archive"},
          {"a/b/c/good.pce", Text(good)}});
  RunResult r = w.Run({"scand", "report"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string list = "*.pce.sgx.tgx.csc\n";
  EXPECT_EQ(WalkOutput(r.out), Native("Scanning ./a/" + list + "Scanning ./a/b/" + list + "Scanning ./a/b/c/" + list) +
                                   ziptest::Report(Native("a/b/c/bad.zip"), ziptest::CorruptVerdict) +
                                   Native("a/b/c/bad.zip is not a ZIP file\n"
                                          "Unrecognized image size in a/b/junk.pce\n"
                                          "NOT in NEC PC Engine - TurboGrafx-16 Format --> a/x.pce\n"));
  EXPECT_NE(ReadFile(w.start / "Dorv_ZIP.txt").find("Error in zipfile " + Native("a/b/c/bad.zip") + ": "),
            std::string::npos);
  EXPECT_EQ(ReadFile(w.start / "PCEScan.txt"), ListingLine(good, "good"));
  EXPECT_EQ(ReadBytes(w.start / "PCEReport.csv"),
            Header + Row(Native("a/b/c/bad.zip"), "", "damaged", "not a ZIP archive", -1, 0, "", "") +
                Row(Native("a/b/c/good.pce"), "", "identified", "", 40, SmallImage, "plain", "") +
                Row(Native("a/b/junk.pce"), "", "skipped", "size outside the window of images", -1, 0, "", "") +
                Row(Native("a/x.pce"), "", "skipped", "not in the format of the system", -1, 0, "", ""));
}

}  // namespace
