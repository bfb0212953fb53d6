// The clrmamepro text DAT reader, the project's own tokeniser. Input: the
// file.
#include "dat_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DatContents contents;
  DatError error;
  bool parsed = ParseClrMameProDat(text, contents, error);
  dorvfuzz::CheckDatOutcome(parsed, contents, error);
  return 0;
}
