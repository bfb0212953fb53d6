// The audit reports over lists of names of the tests' own.
#include "sorting/audits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "sorting/sorting_config.h"
#include "support/test_support.h"

using namespace dorvtest;

namespace {

// Drives the audit reports over small lists of made-up names and compares the printed text byte
// for byte. A test writes a configuration with Configure, or leaves the file out, then calls Audit
// for one report or RunOver for the flags already set. The loaded patterns and RunOptions are
// global state, so whatever a test loads or sets stays in force for its later audits.
class AuditsTest : public ::testing::Test {
 protected:
  void SetUp() override { RunOptions.sectionTag = "[PCE-TG16]"; }

  fs::path ConfigPath() const { return dir / "prog" / "DorvInfo.cfg"; }
  std::string CannotOpen() const {
    return "Cannot open " + ConfigPath().string() + ", Using Default Settings\n";
  }
  // Writes the configuration and loads it as the run does at start-up.
  void Configure(const std::string& text) {
    WriteFile(ConfigPath(), text);
    // A loaded configuration turns further loads into no-ops, so without this reset a second
    // Configure in one test would keep the old patterns.
    ResetSortingConfig();
    testing::internal::CaptureStdout();
    LoadSortingConfig();
    testing::internal::GetCapturedStdout();
  }
  // Runs the one audit n (1..5) over names; returns what it printed.
  std::string Audit(int n, const std::vector<std::string>& names) {
    // Assigning all five flags clears the one left by an earlier call, so a test can run different
    // audits in turn.
    RunOptions.auditReport1 = n == 1;
    RunOptions.auditReport2 = n == 2;
    RunOptions.auditReport3 = n == 3;
    RunOptions.auditReport4 = n == 4;
    RunOptions.auditReport5 = n == 5;
    return RunOver(names);
  }
  std::string RunOver(const std::vector<std::string>& names) {
    // The rows point into the strings of names, which must stay alive and unchanged until the
    // audits return.
    std::vector<const char*> rows;
    for (const auto& name : names) rows.push_back(name.c_str());
    testing::internal::CaptureStdout();
    RunAuditsOver(rows.data(), static_cast<int>(rows.size()), 0);
    return testing::internal::GetCapturedStdout();
  }

  ScratchRun run;
  // Initialised from run, so it must stay declared after it.
  const fs::path dir = run.root;
};

TEST_F(AuditsTest, Audit1ReportsNamesLongerThan60) {
  std::string sixty(60, 'a');
  // 4 + 57 = 61 characters, one over the limit; the percent signs show that a name is printed as
  // text, never as a format.
  std::string sixtyOne = "%s%n" + std::string(57, 'b');
  std::string hundred(100, 'c');
  EXPECT_EQ(Audit(1, {sixty, "short"}), "Joliet CD filename length errors:\nNo errors found\n");
  EXPECT_EQ(Audit(1, {sixtyOne, sixty, hundred}),
            "Joliet CD filename length errors:\n"
            "[061] " + sixtyOne + "\n"
            "[100] " + hundred + "\n"
            "\n");
}

TEST_F(AuditsTest, Audit2WithoutPatterns) {
  const std::string head = "Unmatched listings in DorvInfo.cfg\n";
  // No file: the load is tried again and says so again.
  testing::internal::CaptureStdout();
  // This load stands for the failed one at start-up. Its message is dropped, so the one expected
  // below comes from the audit's own retry.
  LoadSortingConfig();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Audit(2, {"Kai (J)"}),
            head + CannotOpen() + "DorvInfo.cfg not found or no entries for [PCE-TG16]\n");

  // Loaded, but the first pattern is empty, or the section is missing.
  for (const char* text : {"[PCE-TG16]\n:Empty\n(J):Japan\n", "[Other]\n(J):Japan\n", ""}) {
    // In the first text the empty pattern ends the list before (J) is reached. The file did load
    // in all three cases, so no "Cannot open" line is expected.
    Configure(text);
    EXPECT_EQ(Audit(2, {"Kai (J)"}), head + "DorvInfo.cfg not found or no entries for [PCE-TG16]\n")
        << text;
  }
  RunOptions.sectionTag = "[%s Mine]";
  Configure("[PCE-TG16]\n(J):Japan\n");
  EXPECT_EQ(Audit(2, {"Kai (J)"}), head + "DorvInfo.cfg not found or no entries for [%s Mine]\n");
}

TEST_F(AuditsTest, Audit2ListsTheNamesNoPatternTakes) {
  const std::string head = "Unmatched listings in DorvInfo.cfg\n";
  std::vector<std::string> names = {"A (J)", "B (U) %s", "C (E)", "D (J) [b1]"};
  Configure("[PCE-TG16]\n(J):Japan\n");
  EXPECT_EQ(Audit(2, names), head + "B (U) %s\nC (E)\n\n");
  Configure("[PCE-TG16]\n*:All\n");
  EXPECT_EQ(Audit(2, names), head + "[None found]\n");

  // A file missing at start-up but there by the audit is loaded by it.
  fs::remove(ConfigPath());
  // Back to the unloaded state; otherwise the audit would go on using the "*" pattern loaded
  // above.
  ResetSortingConfig();
  testing::internal::CaptureStdout();
  LoadSortingConfig();
  testing::internal::GetCapturedStdout();
  WriteFile(ConfigPath(), "[PCE-TG16]\n(U):USA\n(E):Europe\n");
  EXPECT_EQ(Audit(2, names), head + "A (J)\nD (J) [b1]\n\n");
  EXPECT_TRUE(ConfigLoaded);
}

TEST_F(AuditsTest, Audits3And4EchoGroupsAndReportUnbalancedNames) {
  struct Case {
    int audit;
    std::string name;
    std::string out;
  } cases[] = {
      {3, "1941 - Counter Attack (J) (SGX) [a1]", "(J)\n(SGX)\n"},
      {3, "plain", ""},
      {3, "((a)b)", "((a)\nb)\n"},
      {3, "%s (%n)", "(%n)\n"},
      {3, "A (b", "(bunmatched () A (b\n"},
      // Below 0 the depth is not 0: echoed, and reported.
      {3, "a)b(c)", "\nb\nunmatched () a)b(c)\n"},
      {4, "1941 - Counter Attack (J) (SGX) [a1]", "[a1]\n"},
      {4, "Kai (J) [b1][h2]", "[b1]\n[h2]\n"},
      {4, "x [b", "[bunmatched [] x [b\n"},
      {4, "x]", "\nunmatched [] x]\n"},
  };
  // Expected echo of "a)b(c)": the first ")" takes the depth to -1 and gives only a line end, "b"
  // is echoed, "(" returns to 0 so "(c" is silent, and the last ")" gives another line end and
  // leaves -1, hence the report.
  for (const auto& c : cases) EXPECT_EQ(Audit(c.audit, {c.name}), c.out) << c.name;
  // Names follow each other in table order.
  EXPECT_EQ(Audit(3, {"A (b", "B (J)"}), "(bunmatched () A (b\n(J)\n");
}

TEST_F(AuditsTest, QuietSuppressesTheEchoEvenInTheMessageLog) {
  RunOptions.quiet = 1;
  RunOptions.logMessages = 1;
  std::vector<std::string> names = {"A (J) [b1]", "B (b", "C [x"};
  EXPECT_EQ(Audit(3, names), "");
  EXPECT_EQ(Audit(4, names), "");
  // The log is still held open by the run, so it is closed before its contents are read back.
  CloseCachedOutputFiles();
  EXPECT_EQ(ReadFile(dir / "start" / "PCEMsgs.txt"), "unmatched () B (b\nunmatched [] C [x\n");
}

TEST_F(AuditsTest, Audit5CountsTheEntriesEachPatternTakes) {
  const std::string head = "\n Matches  Pattern\n\n";
  std::vector<std::string> names = {"A (J)", "B (J)", "C (U)", "D (E)", "F"};
  // Not loaded: every entry is unmatched.
  EXPECT_EQ(Audit(5, names), head + "\n5 Unmatched Entries (use audit2 to list)\n");

  // Records after an empty pattern are listed, with 0.
  Configure("[PCE-TG16]\n(J):Japan\n(U)%s:USA\n(U):USA\n:Empty\n(E):Europe\n");
  // Matching stops at the empty pattern, so "D (E)" is unmatched along with "F": 2 + 0 + 1 + 0
  // taken and 2 left make the 5 names.
  EXPECT_EQ(Audit(5, names), head +
                                 "    2     (J)\n"
                                 "    0     (U)%s\n"
                                 "    1     (U)\n"
                                 "    0     (E)\n"
                                 "\n2 Unmatched Entries (use audit2 to list)\n");
  Configure("[PCE-TG16]\n(J):Japan\n*:Rest\n");
  // "*" takes what (J) left, C, D and F; with nothing unmatched the closing line is absent.
  EXPECT_EQ(Audit(5, names), head + "    2     (J)\n    3     *\n");
}

TEST_F(AuditsTest, ChosenAuditsRunInTheirOrder) {
  Configure("[PCE-TG16]\n(J):Japan\n");
  // Set directly, since Audit would leave only one flag on.
  RunOptions.auditReport1 = RunOptions.auditReport2 = RunOptions.auditReport3 = 1;
  RunOptions.auditReport4 = RunOptions.auditReport5 = 1;
  EXPECT_EQ(RunOver({"Kai (J) [b1]"}),
            "Joliet CD filename length errors:\nNo errors found\n"
            "Unmatched listings in DorvInfo.cfg\n[None found]\n"
            "(J)\n"
            "[b1]\n"
            "\n Matches  Pattern\n\n    1     (J)\n");
}

}  // namespace
