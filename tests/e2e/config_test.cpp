// A sorting configuration that is wrong as a run reports it: one line each,
// naming the file and the line, before anything is scanned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace dorvtest;

namespace {

TEST(ConfigRun, EachErrorNamesTheFileAndTheLine) {
  const int zipang = EntryIndexByName("Zipang (J)");
  ASSERT_GE(zipang, 0);
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string said;  // after the path: what the run begins with
    std::string sortedTo;
  } cases[] = {
      {"a heading without its ]", "[PCE-TG16\r\n(J):Japan\r\n", {"rename", "dirs"},
       "Section heading \"[PCE-TG16\" lacks its \"]\" (@, line 1)\nNo section [PCE-TG16] found in @\n",
       "PCERen/Zipang (J).pce"},
      {"a line that is no pattern", "# Japanese games\n[PCE-TG16]\nEXT=.pce\nJapan only\r\n(J):Japan\n",
       {"rename", "dirs"}, "Cannot interpret \"Japan only\" (@, line 4)\n", "PCERen/Japan/Zipang (J).pce"},
      {"no section for the system", "[SNES]\n(J):Japan\n", {"rename", "dirs"},
       "No section [PCE-TG16] found in @\n", "PCERen/Zipang (J).pce"},
      // Without dirs the section is not needed; a run that does not sort is
      // not told about it.
      {"no section, no sorting", "[SNES]\n(J):Japan\n", {"rename"}, "Unable to open DorvPCE.db\n",
       "PCERen/Zipang (J).pce"},
  };
  for (const Case& c : cases) {
    World w;
    WriteFile(w.bin / "DorvInfo.cfg", c.file);
    WriteFile(w.start / "z.pce", MakeCatalogueImage(zipang));
    RunResult r = w.Run(c.args);
    std::string said = c.said;
    const std::string path = (w.bin / "DorvInfo.cfg").string();
    for (size_t at = said.find('@'); at != std::string::npos; at = said.find('@', at + path.size()))
      said.replace(at, 1, path);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out.rfind(said, 0), 0u) << c.what << ": " << r.out;
    EXPECT_TRUE(Exists(w.start / U8(Native(c.sortedTo)))) << c.what << ": " << r.out;
  }
}

// A file that is there and cannot be read is not used, and the run says why
// and fails in part; a file that is not there is the usual case.
TEST(ConfigRun, AFileThatCannotBeReadSaysWhy) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file without POSIX read rights and a root without its bypass";
#else
  World w;
  WriteFile(w.bin / "DorvInfo.cfg", "[PCE-TG16]\nEXT=.x\n");
  fs::permissions(w.bin / "DorvInfo.cfg", fs::perms::none);
  RunSettings noBypass;
  noBypass.withoutRootBypass = true;
  RunResult r = w.Run({"scan"}, noBypass);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Cannot open " + (w.bin / "DorvInfo.cfg").string() +
                            " (Permission denied), Using Default Settings\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("Scanning ./*.pce.sgx.tgx.csc\n"), std::string::npos) << r.out;
#endif
}

}  // namespace
