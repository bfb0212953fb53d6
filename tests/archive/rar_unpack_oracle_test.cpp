// Every kind of stream the test encoder makes is extracted by an
// independent RAR extractor (unar) to exactly the bytes it stands for, so
// the encoder, and with it the decoder tests, speak the real format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "archive/rar_stream_cases.h"
#include "support/rar_writer.h"
#include "support/test_support.h"

namespace {

using rartest::Bytes;

TEST(RarUnpackOracle, UnarExtractsEveryEncoderStream) {
  if (!rartest::HaveUnar())
    GTEST_SKIP() << "unar is not installed, so the encoder cannot be checked against it";
  for (const rartest::StreamCase& c : rartest::StreamCases()) {
    if (c.trailingTables) continue;  // unar does not read them
    SCOPED_TRACE(c.name);
    rartest::RarEncoder e;
    c.build(e);
    std::vector<Bytes> packed = e.Finish();
    ASSERT_EQ(e.error, "");
    std::vector<rartest::RarFile> files;
    for (size_t i = 0; i < packed.size(); ++i)
      files.push_back(
          rartest::CompressedFile("entry" + std::to_string(i) + ".bin", packed[i], e.Expected()[i]));
    dorvtest::TempFolder dir;
    Bytes archive = rartest::BuildRar(rartest::ArchiveOf(files, packed.size() > 1));
    dorvtest::WriteFile(dir.path() / "stream.rar", archive);
    std::string command = "unar -q -f -D -o '" + (dir.path() / "out").string() + "' '" +
                          (dir.path() / "stream.rar").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    for (size_t i = 0; i < packed.size(); ++i) {
      std::string text = dorvtest::ReadFile(dir.path() / "out" / ("entry" + std::to_string(i) + ".bin"));
      Bytes got(text.begin(), text.end());
      const Bytes& want = e.Expected()[i];
      EXPECT_TRUE(got == want)
          << "entry " << i << ": unar gave " << got.size() << " of " << want.size() << " bytes";
    }
  }
}

}  // namespace
