// A name from a DAT on its way to a file name: made safe as the load makes
// it, fitted by the words of the command line (force63, forcexbox, sepX,
// nosep), then an identified image renamed to it by the rename engine. The
// image must end as one plain file directly inside PCERen/ (or the start
// folder in place), and nothing may appear anywhere else.
//
// Input: options byte (0x01 inplace, 0x02 force63, 0x04 forcexbox, 0x08
// nosep, 0x10 the row's name is one that rows share, 0x20 the image has no
// extension), separator byte (0: no sepX), then the name.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "run/file_names.h"
#include "run/options.h"
#include "run/run_state.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorvfuzz::FreshRun fresh;
  dorvfuzz::Input in(data, size);
  uint8_t options = in.Byte();
  char separator = static_cast<char>(in.Byte());
  std::string_view datName = in.Rest();

  std::vector<std::string> words = {"DorvPCE", options & 1 ? "inplace" : "rename"};
  if (options & 2) words.push_back("force63");
  if (options & 4) words.push_back("forcexbox");
  if (options & 8) {
    words.push_back("nosep");
  } else if (separator != '\0') {
    words.push_back(std::string("sep") + separator);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  RunOptions.sectionTag = DefaultSectionTag;
  const bool refusable = !(options & 8) && (separator == '/' || separator == '\\' || separator == '.');
  if (!ParseOptions(static_cast<int>(argv.size()), argv.data())) {
    dorvfuzz::Check(refusable, "a command line refused that is fine");
    return 0;
  }
  dorvfuzz::Check(!refusable, "a path separator or a dot taken as the separator");
  if (RunOptions.scanMode) return 0;  // "sepn" is also a scan word: two modes, refused by the run
  RunOptions.noDatabase = 1;

  std::string name = SafeFileName(datName);
  if (options & 0x10) name += " (2)";
  std::vector<CatalogueRow> rows = {{name, 0x12345678u, 0}};
  UseDatCatalogue(rows, "Fuzz", "DorvPCE-Fuzz.db");
  ParseCatalogueCrcs();
  ResetFoundCounts();

  const fs::path start = dorvfuzz::StartPath();
  const std::set<std::string> around = Names(start.parent_path());
  const std::string image = options & 0x20 ? "image" : "image.pce";
  dorvfuzz::WriteFile(image, "x");
  platform::IdentifyPath(image, IdentityOfFileRead);  // as the walk takes it at the read
  RenameIdentifiedEntry(0, image.c_str());

  dorvfuzz::Check(Names(start.parent_path()) == around, "a file beside the start folder");
  std::set<std::string> here = Names(start);
  fs::path folder = start;
  if (!RunOptions.inPlace) {
    dorvfuzz::Check(here == std::set<std::string>{"PCERen"}, "the start folder holds more than PCERen");
    folder /= "PCERen";
    here = Names(folder);
  }
  dorvfuzz::Check(here.size() == 1, "not one file where the image goes");
  const std::string placed = *here.begin();
  dorvfuzz::Check(fs::is_regular_file(fs::symlink_status(folder / placed)), "the image is not a plain file");
  dorvfuzz::Check(placed[0] != '.' && placed.back() != ' ' && placed.back() != '.', "a hidden name or one Windows trims");
  dorvfuzz::Check(IsValidUtf8(placed), "a name that is no UTF-8");
  std::string stem = placed.substr(0, placed.size() - (image.size() - 5));
  std::string again = stem;
  KeepPlainName(again);
  dorvfuzz::Check(again == stem, "a name that is not plain");
  dorvfuzz::Outcome(placed.size());
  return 0;
}
