// The XML DAT reader (Logiqx datafiles and MAME software lists) and its
// scanner, the project's own. Input: the file.
#include "dat_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  std::string text(reinterpret_cast<const char*>(data), size);
  DatContents contents;
  DatError error;
  bool parsed = ParseXmlDat(text, contents, error);
  dorvfuzz::CheckDatOutcome(parsed, contents, error);
  return 0;
}
