// Option recognition, forbidden combinations and the wait of the help text.
#include "run/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "run/messages.h"
#include "run/run_state.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// Every field that differs from a fresh record (with the default section
// tag), as "name" for flags set to 1 and "name=value" otherwise.
std::string Describe(const RunOptionsRecord& o) {
  std::string out;
  auto field = [&out](const char* name, int value, int initial) {
    if (value == initial) return;
    if (!out.empty()) out += ' ';
    out += name;
    if (value != 1) out += "=" + std::to_string(value);
  };
  field("renameMode", o.renameMode, 0);
  field("moveMode", o.moveMode, 0);
  field("inPlace", o.inPlace, 0);
  field("sortIntoDirs", o.sortIntoDirs, 0);
  field("listMode", o.listMode, 0);
  field("listRecurse", o.listRecurse, 0);
  field("scanMode", o.scanMode, 0);
  field("scanNewOnly", o.scanNewOnly, 0);
  field("scanRecurse", o.scanRecurse, 0);
  field("deepScan", o.deepScan, 0);
  field("auditMode", o.auditMode, 0);
  field("auditReport1", o.auditReport1, 0);
  field("auditReport2", o.auditReport2, 0);
  field("auditReport3", o.auditReport3, 0);
  field("auditReport4", o.auditReport4, 0);
  field("auditReport5", o.auditReport5, 0);
  field("messExport", o.messExport, 0);
  field("messKeepNames", o.messKeepNames, 0);
  field("oldFormat", o.oldFormat, 0);
  field("quiet", o.quiet, 0);
  field("logMessages", o.logMessages, 0);
  field("changesLog", o.changesLog, 0);
  field("changesReversed", o.changesReversed, 0);
  field("changesAll", o.changesAll, 1);
  field("separatorSet", o.separatorSet, 0);
  if (o.separatorChar != ' ') {
    if (!out.empty()) out += ' ';
    out += std::string("separatorChar='") + o.separatorChar + "'";
  }
  field("noSeparator", o.noSeparator, 0);
  field("noDatabase", o.noDatabase, 0);
  field("forceJoliet", o.forceJoliet, 0);
  field("forceXbox", o.forceXbox, 0);
  field("versionOnly", o.versionOnly, 0);
  field("fixedFolderMove", o.fixedFolderMove, 0);
  field("trustDirectories", o.trustDirectories, 0);
  field("writeReport", o.writeReport, 0);
  field("writeFixDat", o.writeFixDat, 0);
  field("preview", o.preview, 0);
  field("fixImages", o.fixImages, 0);
  if (o.sectionTag != DefaultSectionTag) {
    if (!out.empty()) out += ' ';
    out += "sectionTag=" + o.sectionTag;
  }
  for (const std::string& dat : o.datFiles) {
    if (!out.empty()) out += ' ';
    out += "datFile=" + dat;
  }
  return out;
}

// argv with every argument in storage of its exact size, so that a read past
// an argument's end shows under AddressSanitizer.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& args) {
    Add("DorvPCE");
    for (const auto& a : args) Add(a);
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  void Add(const std::string& a) {
    storage_.push_back(std::make_unique<char[]>(a.size() + 1));
    a.copy(storage_.back().get(), a.size());
    storage_.back()[a.size()] = '\0';
    pointers_.push_back(storage_.back().get());
  }
  std::vector<std::unique_ptr<char[]>> storage_;
  std::vector<char*> pointers_;
};

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartFolder = dir.string();  // where PCEMsgs.txt would go
    Reset();
  }
  void TearDown() override {
    CloseCachedOutputFiles();
    ResetOptions();
    StartFolder.clear();
  }
  // The state the run driver parses into.
  static void Reset() {
    ResetOptions();
    RunOptions.sectionTag = DefaultSectionTag;
  }
  TempFolder temp;
  const fs::path dir = temp.path();
};

std::string Unknown(const std::string& arg) { return "\n\nOption '" + arg + "' is unknown\n\n"; }
std::string FixRefused(const std::string& arg) {
  return "\n\nOption '" + arg + "' is refused: it repairs images only in the modes that rename or move them "
         "(rename, move, inplace)\n\n";
}

struct Case {
  std::vector<std::string> args;
  int result;
  std::string fields;  // Describe() of RunOptions afterwards
  std::string out;     // standard output of the parse
};

TEST_F(OptionsTest, RecognitionTable) {
  const std::string refusal = "Cannot convert this system to other formats\n";
  const Case cases[] = {
      {{}, 1, "", ""},
      // rename: 3 to 6 characters, R first, N third, any case.
      {{"rename"}, 1, "renameMode", ""},
      {{"RENAME"}, 1, "renameMode", ""},
      {{"Rename"}, 1, "renameMode", ""},
      {{"ren"}, 1, "renameMode", ""},
      {{"rxnxyz"}, 1, "renameMode", ""},
      {{"renamed"}, 0, "", Unknown("renamed")},
      {{"rn"}, 0, "", Unknown("rn")},
      // scan and its forms.
      {{"scan"}, 1, "scanMode", ""},
      {{"scand"}, 1, "scanMode scanRecurse", ""},
      {{"scannew"}, 1, "scanMode scanNewOnly", ""},
      {{"scannewd"}, 1, "scanMode scanNewOnly scanRecurse", ""},
      {{"SCANNEWD"}, 1, "scanMode scanNewOnly scanRecurse", ""},
      {{"scanx"}, 1, "scanMode", ""},
      {{"scanxxxd"}, 1, "scanMode", ""},
      {{"scann"}, 1, "scanMode scanNewOnly", ""},
      {{"scn"}, 0, "", Unknown("scn")},
      // list and listd; any other five letters starting with L are refused.
      {{"list"}, 1, "listMode", ""},
      {{"LISTD"}, 1, "listMode listRecurse", ""},
      {{"listx"}, 0, "", Unknown("listx")},
      {{"lists"}, 0, "", Unknown("lists")},
      // audit: report 1 by default, the digit 1 to 5, anything else no report.
      {{"audit"}, 1, "auditMode auditReport1", ""},
      {{"audit3"}, 1, "auditMode auditReport3", ""},
      {{"audit5"}, 1, "auditMode auditReport5", ""},
      {{"audit9"}, 1, "auditMode", ""},
      {{"auditx"}, 1, "auditMode", ""},
      {{"auditor"}, 0, "", Unknown("auditor")},
      // Single switches, including those the help does not show.
      {{"dirs"}, 1, "sortIntoDirs", ""},
      {{"deep"}, 1, "deepScan", ""},
      {{"quiet"}, 1, "quiet", ""},
      {{"Q"}, 1, "quiet", ""},
      {{"oldformat"}, 1, "oldFormat", ""},
      {{"olde"}, 1, "oldFormat", ""},
      {{"logmsgs"}, 1, "logMessages", ""},
      {{"version"}, 1, "versionOnly", ""},
      {{"NoDb"}, 1, "noDatabase", ""},
      // sepX takes its fourth character as typed; sepn is also scan.
      {{"sep_"}, 1, "separatorSet separatorChar='_'", ""},
      {{"sepn"}, 1, "scanMode separatorSet separatorChar='n'", ""},
      {{"SEPN"}, 1, "scanMode separatorSet separatorChar='N'", ""},
      {{"nosep"}, 1, "separatorSet noSeparator", ""},
      // force63 and forcexbox cancel each other; the later one wins.
      {{"force63"}, 1, "forceJoliet", ""},
      {{"forcexbox"}, 1, "forceXbox", ""},
      {{"force63", "forcexbox"}, 1, "forceXbox", ""},
      {{"forcexbox", "force63"}, 1, "forceJoliet", ""},
      {{"forcex3"}, 1, "forceJoliet", ""},
      {{"FORCE6"}, 0, "", Unknown("FORCE6")},
      // changes and its forms.
      {{"changes"}, 1, "changesLog", ""},
      {{"changes-"}, 1, "changesLog changesReversed", ""},
      {{"changesnew"}, 1, "changesLog changesAll=0", ""},
      {{"changesnew-"}, 1, "changesLog changesReversed changesAll=0", ""},
      {{"changes--"}, 1, "changesLog", ""},
      // move, inplace and the fixed-folder move.
      {{"move"}, 1, "renameMode moveMode", ""},
      {{"MOVEMENT"}, 1, "renameMode moveMode", ""},
      {{"inplace"}, 1, "renameMode inPlace", ""},
      {{"movein"}, 1, "moveMode scanMode scanRecurse fixedFolderMove", ""},
      {{"rename", "movein"}, 1, "moveMode scanMode scanRecurse fixedFolderMove", ""},
      {{"movein", "rename"}, 1, "renameMode moveMode scanMode scanRecurse fixedFolderMove", ""},
      // The MESS export; an M?-shaped word of nine letters is move as well.
      {{"mess_crcs"}, 1, "messExport", ""},
      {{"messcrcfull"}, 1, "messExport messKeepNames", ""},
      {{"moxxxxxxs"}, 1, "renameMode moveMode messExport", ""},
      // Forbidden combinations: messExport = 2.
      {{"nosep", "rename"}, 1, "renameMode separatorSet noSeparator", ""},
      {{"sep_", "nosep"}, 1, "messExport=2 separatorSet separatorChar='_' noSeparator", ""},
      {{"sep ", "nosep"}, 1, "separatorSet noSeparator", ""},  // a blank separator is no separator
      {{"dirs", "inplace"}, 1, "renameMode inPlace sortIntoDirs messExport=2", ""},
      {{"move", "inplace"}, 1, "renameMode moveMode inPlace messExport=2", ""},
      {{"rename", "inplace"}, 1, "renameMode inPlace", ""},
      // The section name: the next non-empty argument, taken whole.
      {{"config", "Turbo"}, 1, "sectionTag=[Turbo]", ""},
      {{"CONFIG", "rename", "scan"}, 1, "scanMode sectionTag=[rename]", ""},
      {{"config", "A", "config", "B"}, 1, "sectionTag=[B]", ""},
      {{"config"}, 0, "", Unknown("config")},
      {{"config", ""}, 0, "", Unknown("config")},
      {{"config", std::string(300, 'x')}, 1, "sectionTag=[" + std::string(300, 'x') + "]", ""},
      // The DAT file: the next non-empty argument, taken whole, as the
      // section name is.
      {{"dat", "pce.dat", "list"}, 1, "listMode datFile=pce.dat", ""},
      {{"DaT", "list"}, 1, "datFile=list", ""},
      {{"dat", "a.dat", "dat", "b.dat"}, 1, "datFile=a.dat datFile=b.dat", ""},
      {{"list", "dat"}, 0, "listMode", Unknown("dat")},
      {{"dat", ""}, 0, "", Unknown("dat")},
      {{"data", "x"}, 0, "", Unknown("data")},
      // trust: five letters, first and fifth T; no other rule takes it.
      {{"list", "trust"}, 1, "listMode trustDirectories", ""},
      {{"TRUST"}, 1, "trustDirectories", ""},
      {{"toast"}, 1, "trustDirectories", ""},
      {{"trusts"}, 0, "", Unknown("trusts")},
      {{"trus"}, 0, "", Unknown("trus")},
      {{"quick"}, 1, "quiet", ""},
      // report (six letters, R first, P third: not rename, which wants N
      // third), fixdat (six, F first, D fourth) and preview (seven, P
      // first, W seventh): each taken by its own rule alone.
      {{"rename", "report"}, 1, "renameMode writeReport", ""},
      {{"REPORT"}, 1, "writeReport", ""},
      {{"rxpxxx"}, 1, "writeReport", ""},
      {{"reports"}, 0, "", Unknown("reports")},
      {{"repo"}, 0, "", Unknown("repo")},
      {{"list", "fixdat"}, 1, "listMode writeFixDat", ""},
      {{"FixDat"}, 1, "writeFixDat", ""},
      {{"fixdats"}, 0, "", Unknown("fixdats")},
      {{"fixed"}, 0, "", Unknown("fixed")},
      {{"rename", "preview"}, 1, "renameMode preview", ""},
      {{"PREVIEW"}, 1, "preview", ""},
      {{"preview_"}, 0, "", Unknown("preview_")},
      {{"prevue"}, 0, "", Unknown("prevue")},
      // fix: three letters, first F and third X, beside a mode that renames
      // or moves; refused beside one that does neither.
      {{"rename", "fix"}, 1, "renameMode fixImages", ""},
      {{"FIX", "inplace"}, 1, "renameMode inPlace fixImages", ""},
      {{"move", "dirs", "fax"}, 1, "renameMode moveMode sortIntoDirs fixImages", ""},
      {{"fix"}, 1, "fixImages", ""},
      {{"list", "Fix"}, 0, "listMode fixImages", FixRefused("Fix")},
      {{"fix", "scan"}, 0, "scanMode fixImages", FixRefused("fix")},
      {{"movein", "fix"}, 0, "moveMode scanMode scanRecurse fixedFolderMove fixImages", FixRefused("fix")},
      {{"fix", "audit", "fix"}, 0, "auditMode auditReport1 fixImages", FixRefused("fix")},
      {{"mess_crcs", "fix"}, 0, "messExport fixImages", FixRefused("fix")},
      {{"fixs"}, 0, "", Unknown("fixs")},
      {{"fx"}, 0, "", Unknown("fx")},
      {{"f"}, 0, "", Unknown("f")},
      // The conversion option is refused, then reported as unknown.
      {{"convert"}, 0, "", refusal + Unknown("convert")},
      // An unknown argument stops the parse; earlier flags stay, and its
      // text is printed as it is.
      {{"rename", "bogus", "scan"}, 0, "renameMode", Unknown("bogus")},
      {{"quiet", "bogus", "scan"}, 0, "quiet", ""},
      {{"%s%n%x"}, 0, "", Unknown("%s%n%x")},
      {{""}, 0, "", Unknown("")},
      // One-letter arguments of every tested first letter read nothing past their end.
      {{"a"}, 0, "", Unknown("a")},
      {{"c"}, 0, "", Unknown("c")},
      {{"m"}, 0, "", Unknown("m")},
      {{"s"}, 0, "", Unknown("s")},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "'" + a.substr(0, 20) + "' ";
    Reset();
    Argv argv(c.args);
    testing::internal::CaptureStdout();
    int result = ParseOptions(argv.argc(), argv.argv());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result) << label;
    EXPECT_EQ(Describe(RunOptions), c.fields) << label;
    EXPECT_EQ(out, c.out) << label;
  }
}

TEST_F(OptionsTest, UnknownOptionReachesTheMessageLogWhenQuiet) {
  Argv argv({"logmsgs", "quiet", "bogus"});
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseOptions(argv.argc(), argv.argv()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  CloseCachedOutputFiles();
  EXPECT_EQ(ReadFile(dir / "PCEMsgs.txt"), Unknown("bogus"));
}

// The help waits for one line and takes at most 15 characters of it.
TEST_F(OptionsTest, HelpTakesAtMostFifteenCharactersOfTheLine) {
  fs::path input = dir / "input";
  WriteFile(input, std::string("0123456789abcdeREST\nnext\n"));
  ASSERT_NE(freopen(input.string().c_str(), "r", stdin), nullptr);
  RunOptions.versionOnly = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  PrintUsage();
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  char rest[32] = {};
  ASSERT_NE(fgets(rest, sizeof rest, stdin), nullptr);
  EXPECT_STREQ(rest, "REST\n");
  ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);

  // versionOnly sends the banner to standard output; the rest is on standard error.
  EXPECT_EQ(out.rfind("DorvPCE: ", 0), 0u) << out;
  EXPECT_EQ(err.rfind("Usage: DorvPCE \t", 0), 0u) << err;
}

}  // namespace
