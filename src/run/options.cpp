// The command line: RunOptions, ParseOptions and the help text.
//
// Options are not compared as whole words. Each one is known by the length
// of the argument and a letter or two at fixed positions (counted from 1),
// letters upper-cased first, so one argument may satisfy several rules and
// all of them take effect.
#include "run/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "run/messages.h"
#include "run/run_state.h"

RunOptionsRecord RunOptions;

namespace {

// One argument with safe access by position: a position past the end reads
// as '\0', which matches no letter, digit or '-' that a rule tests for.
class Arg {
 public:
  explicit Arg(const char* text) : text_(text), length_(std::strlen(text)) {}

  size_t length() const { return length_; }
  // The character at pos as typed.
  char At(size_t pos) const { return pos >= 1 && pos <= length_ ? text_[pos - 1] : '\0'; }
  // The character at pos upper-cased with the C library's toupper.
  char Up(size_t pos) const {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(At(pos))));
  }

 private:
  const char* text_;
  size_t length_;
};

// oldformat, logmsgs, the banner-only option, list and listd.
bool OutputAndListRules(const Arg& a) {
  bool taken = false;
  size_t n = a.length();
  if (n >= 4 && a.Up(1) == 'O' && a.Up(3) == 'D') {
    RunOptions.oldFormat = 1;
    taken = true;
  }
  if (n == 7 && a.Up(1) == 'L' && a.Up(7) == 'S') {
    RunOptions.logMessages = 1;
    taken = true;
  }
  if (n == 7 && a.Up(1) == 'V' && a.Up(7) == 'N') {
    RunOptions.versionOnly = 1;
    taken = true;
  }
  if (n == 4 && a.Up(1) == 'L') {
    RunOptions.listMode = 1;
    taken = true;
  }
  // Five letters starting with L are listd or nothing.
  if (n == 5 && a.Up(1) == 'L' && a.Up(5) == 'D') {
    RunOptions.listMode = 1;
    RunOptions.listRecurse = 1;
    taken = true;
  }
  return taken;
}

// rename, dirs, deep, scan and its forms, quiet.
bool RenameAndScanRules(const Arg& a) {
  bool taken = false;
  size_t n = a.length();
  if (n >= 3 && n <= 6 && a.Up(1) == 'R' && a.Up(3) == 'N') {
    RunOptions.renameMode = 1;
    taken = true;
  }
  if (n == 4 && a.Up(1) == 'D' && a.Up(4) == 'S') {
    RunOptions.sortIntoDirs = 1;
    taken = true;
  }
  if (n == 4 && a.Up(1) == 'D' && a.Up(4) == 'P') {
    RunOptions.deepScan = 1;
    taken = true;
  }
  if (n >= 4 && a.Up(1) == 'S' && a.Up(4) == 'N') {
    RunOptions.scanMode = 1;
    if (a.Up(5) == 'D') RunOptions.scanRecurse = 1;  // scand
    if (a.Up(5) == 'N') {                            // scannew
      RunOptions.scanNewOnly = 1;
      if (a.Up(8) == 'D') RunOptions.scanRecurse = 1;  // scannewd
    }
    taken = true;
  }
  if (a.Up(1) == 'Q') {
    RunOptions.quiet = 1;
    taken = true;
  }
  return taken;
}

// audit, audit1..audit5, the found-set switch, sepX, nosep, force63, forcexbox.
bool AuditAndNameRules(const Arg& a) {
  bool taken = false;
  size_t n = a.length();
  if (n == 5 && a.Up(1) == 'A' && a.Up(5) == 'T') {
    RunOptions.auditMode = 1;
    RunOptions.auditReport1 = 1;
    taken = true;
  }
  if (n == 6 && a.Up(1) == 'A' && a.Up(5) == 'T') {
    RunOptions.auditMode = 1;
    switch (a.At(6)) {
      case '1': RunOptions.auditReport1 = 1; break;
      case '2': RunOptions.auditReport2 = 1; break;
      case '3': RunOptions.auditReport3 = 1; break;
      case '4': RunOptions.auditReport4 = 1; break;
      case '5': RunOptions.auditReport5 = 1; break;
      default: break;  // audit mode with no report
    }
    taken = true;
  }
  if (n == 4 && a.Up(1) == 'N' && a.Up(4) == 'B') {
    RunOptions.noDatabase = 1;
    taken = true;
  }
  if (n == 4 && a.Up(1) == 'S' && a.Up(3) == 'P') {
    RunOptions.separatorSet = 1;
    RunOptions.separatorChar = a.At(4);
    taken = true;
  }
  if (n == 5 && a.Up(1) == 'N' && a.Up(5) == 'P') {
    RunOptions.separatorSet = 1;
    RunOptions.noSeparator = 1;
    taken = true;
  }
  if (n == 7 && a.Up(1) == 'F' && a.At(7) == '3') {
    RunOptions.forceJoliet = 1;
    RunOptions.forceXbox = 0;
    taken = true;
  }
  if (n == 9 && a.Up(1) == 'F' && a.Up(6) == 'X') {
    RunOptions.forceXbox = 1;
    RunOptions.forceJoliet = 0;
    taken = true;
  }
  return taken;
}

// changes and its forms, move, the fixed-folder move, the MESS export, inplace.
bool ChangesAndMoveRules(const Arg& a) {
  bool taken = false;
  size_t n = a.length();
  if (n >= 7 && a.Up(1) == 'C' && a.Up(7) == 'S') {
    RunOptions.changesLog = 1;
    if (n == 8 && a.At(8) == '-') RunOptions.changesReversed = 1;  // changes-
    if (n >= 8 && a.Up(8) == 'N') {                                // changesnew
      RunOptions.changesAll = 0;
      if (n == 11 && a.At(11) == '-') RunOptions.changesReversed = 1;  // changesnew-
    }
    taken = true;
  }
  if (n >= 4 && a.Up(1) == 'M' && a.Up(2) == 'O') {
    RunOptions.moveMode = 1;
    RunOptions.renameMode = 1;
    taken = true;
  }
  // After move, so that this shape leaves rename mode off whatever came before.
  if (n == 6 && a.Up(1) == 'M' && a.Up(2) == 'O' && a.Up(5) == 'I') {
    RunOptions.fixedFolderMove = 1;
    RunOptions.moveMode = 1;
    RunOptions.scanMode = 1;
    RunOptions.scanRecurse = 1;
    RunOptions.renameMode = 0;
    taken = true;
  }
  if (n == 9 && a.Up(1) == 'M' && a.Up(9) == 'S') {
    RunOptions.messExport = 1;
    taken = true;
  }
  if (n == 11 && a.Up(1) == 'M' && a.Up(5) == 'C') {
    RunOptions.messExport = 1;
    RunOptions.messKeepNames = 1;
    taken = true;
  }
  if (n == 7 && a.Up(1) == 'I' && a.Up(7) == 'E') {
    RunOptions.inPlace = 1;
    RunOptions.renameMode = 1;
    taken = true;
  }
  return taken;
}

// The section-name option takes the next argument, when there is one and it
// is not empty. The name is kept whole, however long: a heading that long
// simply finds no section in the configuration file.
bool SectionNameRule(const Arg& a, const char* next, bool& consumedNext) {
  if (a.length() != 6 || a.Up(1) != 'C' || a.Up(6) != 'G') return false;
  if (next == nullptr || next[0] == '\0') return false;
  RunOptions.sectionTag = "[";
  RunOptions.sectionTag += next;
  RunOptions.sectionTag += "]";
  consumedNext = true;
  return true;
}

// The DAT option takes the next argument as the path of a DAT file, as the
// section-name option takes its name: only when there is one and it is not
// empty. Each one given adds a DAT.
bool DatFileRule(const Arg& a, const char* next, bool& consumedNext) {
  if (a.length() != 3 || a.Up(1) != 'D' || a.Up(2) != 'A' || a.Up(3) != 'T') return false;
  if (next == nullptr || next[0] == '\0') return false;
  RunOptions.datFiles.emplace_back(next);
  consumedNext = true;
  return true;
}

// trust: list and scan runs identify an archive entry by the CRC-32 and size
// its archive's directory gives, where they name a row. No rule of the
// other words takes a first letter T.
bool TrustRule(const Arg& a) {
  if (a.length() != 5 || a.Up(1) != 'T' || a.Up(5) != 'T') return false;
  RunOptions.trustDirectories = 1;
  return true;
}

// The words that say what a run did or would do: report (six letters,
// first R, third P: rename's rule wants N third), fixdat (six letters,
// first F, fourth D: force63 and forcexbox are longer) and preview (seven
// letters, first P, seventh W: no other rule takes a first P).
bool ReportingRules(const Arg& a) {
  bool taken = false;
  size_t n = a.length();
  if (n == 6 && a.Up(1) == 'R' && a.Up(3) == 'P') {
    RunOptions.writeReport = 1;
    taken = true;
  }
  if (n == 6 && a.Up(1) == 'F' && a.Up(4) == 'D') {
    RunOptions.writeFixDat = 1;
    taken = true;
  }
  if (n == 7 && a.Up(1) == 'P' && a.Up(7) == 'W') {
    RunOptions.preview = 1;
    taken = true;
  }
  return taken;
}

// fix: the modes that rename or move write an image whose bytes differ
// from its row's (a copier's header, the bits of each byte reversed, an
// archive around it) out as the row's bytes. Three letters, first F and
// third X: no other rule takes a first letter F of that length.
bool FixRule(const Arg& a) {
  if (a.length() != 3 || a.Up(1) != 'F' || a.Up(3) != 'X') return false;
  RunOptions.fixImages = 1;
  return true;
}

// The conversion option of the other Dorv tools: refused, and not counted
// as recognised.
void ConversionRefusal(const Arg& a) {
  if (a.length() == 7 && a.Up(1) == 'C' && a.Up(7) == 'T')
    LogMessage("Cannot convert this system to other formats\n");
}

// Every rule on one argument; true when at least one took it.
bool ApplyRules(const char* text, const char* next, bool& consumedNext) {
  Arg a(text);
  bool taken = OutputAndListRules(a);
  taken = RenameAndScanRules(a) || taken;
  taken = AuditAndNameRules(a) || taken;
  taken = ChangesAndMoveRules(a) || taken;
  taken = SectionNameRule(a, next, consumedNext) || taken;
  taken = DatFileRule(a, next, consumedNext) || taken;
  taken = TrustRule(a) || taken;
  taken = ReportingRules(a) || taken;
  taken = FixRule(a) || taken;
  ConversionRefusal(a);
  return taken;
}

// The words every command-line tool is expected to know, as typed. None of
// the tool's own words begins with "-", so they take nothing from them.
bool ConventionalWord(const char* text) {
  if (std::strcmp(text, "--help") == 0 || std::strcmp(text, "-h") == 0) {
    RunOptions.helpAsked = 1;
    return true;
  }
  if (std::strcmp(text, "--version") == 0) {
    RunOptions.versionAsked = 1;
    return true;
  }
  return false;
}

// Combinations the tool refuses; the run driver sees messExport == 2 as a
// mode conflict.
void MarkForbiddenCombinations() {
  if (RunOptions.separatorChar != ' ' && RunOptions.noSeparator) RunOptions.messExport = 2;
  if (RunOptions.sortIntoDirs && RunOptions.inPlace) RunOptions.messExport = 2;
  if (RunOptions.moveMode && RunOptions.inPlace) RunOptions.messExport = 2;
}

// fix beside a mode that neither renames nor moves would do nothing; said
// rather than ignored. (With no mode at all the help says what to give.)
bool FixWithoutMoves() {
  return RunOptions.fixImages && (RunOptions.listMode || RunOptions.scanMode || RunOptions.auditMode ||
                                  RunOptions.messExport || RunOptions.versionOnly);
}

}  // namespace

void ResetOptions() { RunOptions = RunOptionsRecord{}; }

int ParseOptions(int argc, char** argv) {
  const char* fixWord = nullptr;  // as typed, for the refusal
  for (int i = 1; i < argc; ++i) {
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    bool consumedNext = false;
    if (ConventionalWord(argv[i])) continue;
    int32_t fixBefore = RunOptions.fixImages;
    if (!ApplyRules(argv[i], next, consumedNext)) {
      LogMessage("\n\nOption '%s' is unknown\n\n", argv[i]);
      return 0;
    }
    // A blank made a path separator or a dot would put a name into folders
    // or make ".." of it.
    char separator = RunOptions.separatorChar;
    if (separator == '/' || separator == '\\' || separator == '.') {
      LogMessage("\n\nOption '%s' is refused: '%c' cannot stand for a blank in a file name\n\n", argv[i], separator);
      return 0;
    }
    if (!fixBefore && RunOptions.fixImages) fixWord = argv[i];
    if (consumedNext) ++i;
  }
  if (FixWithoutMoves()) {
    LogMessage("\n\nOption '%s' is refused: it repairs images only in the modes that rename or move them "
               "(rename, move, inplace)\n\n",
               fixWord);
    return 0;
  }
  MarkForbiddenCombinations();
  return 1;
}

namespace {

const char* const HelpLines[] = {
    "rename     = Rename files\n",
    "move       = Move files\n",
    "scan       = Generate listing of all files [w/dirs]\n",
    "scannew    = Generate listing of unknown files [w/dirs]\n",
    "list       = Lists files you have/need without renaming [w/dirs]\n",
    "audit      = Various reports (audit1 audit2 etc)\n",
    "inplace    = Renames files in same dir, not making 'Ren' dir\n",
    "changes    = Log rename/move operations (- reverses)\n",
    "changesnew = Log rename/move operations that change a filename\n",
    "dirs       = Rename/move to dirs using Dorvinfo.cfg info\n",
    "quiet      = Suppress most non-error messages\n",
    "sepX       = Replaces space in filenames with char X ('nosep' removes spaces)\n",
    "deep       = Adds more detail to SCAN + SCAN known files\n",
    "force63    = Force all filenames into Joliet CD format\n",
    "forcexbox  = Force all filenames into XBOX FATX format\n",
    "logmsgs    = Log all msgs to file\n",
    "oldformat  = Use old file format (Quillshell compatibility)\n",
    // The words added since, each after the lines above so that those stay
    // where users and scripts know them.
    "dat FILE   = Identify by the DAT file FILE instead of the built-in table;\n"
    "             give it again for more DATs, or name a folder of DATs\n",
    "fix        = Write headered, bit-reversed or archived images as the row's\n"
    "             bytes; the originals go to PCEOrig\n",
    "trust      = list, scannew: take an archive's own CRCs without decoding\n",
    "report     = Also write PCEReport.csv, a row per file and archive entry\n",
    "fixdat     = Also write the ROMs you are missing as a DAT, PCEFix.dat\n",
    "preview    = Show the moves a rename or move would make; change nothing\n",
    "--help, -h = Print this help without waiting for Enter\n",
    "--version  = Print the version line\n",
};

// Waits for one line on standard input; at most 15 characters are taken and
// the end of input counts as the line.
void WaitForEnter() {
  fflush(stdout);
  char line[16];
  if (fgets(line, sizeof line, stdin) == nullptr) clearerr(stdin);
}

void PrintOutputFiles(FILE* out) {
  const std::string dbName = std::string(ProgramName) + ".db";
  fprintf(out, "%-13s= database of scanned ROMs\n", dbName.c_str());
  fprintf(out, "%-13s= ROMs missing (if in rename/move/list mode)\n", OutputFileName("Miss").c_str());
  fprintf(out, "%-13s= ROMS present (if in rename/move/list mode)\n", OutputFileName("Have").c_str());
  fprintf(out, "%-13s= log of 'scan' and 'scannew'\n", OutputFileName("Scan").c_str());
  fprintf(out, "%-13s= log of 'changes' and 'changesnew'\n", OutputFileName("Log").c_str());
  fprintf(out, "%-13s= log of all program msgs\n", OutputFileName("Msgs").c_str());
  fprintf(out, "%-13s= log of ZIP errors\n", "Dorv_ZIP");
  fprintf(out, "%-13s= log of RAR errors\n", "Dorv_RAR");
  fprintf(out, "%-13s= what happened to each file (with 'report')\n", OutputFileName("Report").c_str());
  fprintf(out, "%-13s= the ROMs missing as a DAT (with 'fixdat')\n", OutputFileName("Fix").c_str());
  fprintf(out, "%-13s= originals of repaired images (with 'fix')\n", "PCEOrig");
  // Scripts tell a failed run from a good one by this.
  fprintf(out, "%-13s= 0 done, 1 part of the work failed, 2 command line not understood\n", "exit status");
  fputs("\n", out);
}

// The usage line and the words, before the wait.
void PrintWords(FILE* out) {
  fprintf(out,
          "Usage: %-8.8s\t[rename|move|scan[d]|scannew[d]|list[d]|audit[1|2|3|4|5]%s\n"
          "\t\t[changes[-]][changesnew[-]][quiet][dirs|inplace][deep][sepX]",
          ProgramName, "");
  fputs("\n\n", out);
  for (const char* line : HelpLines) fputs(line, out);
}

void PrintFilesHeading(FILE* out) {
  fputs("Several output files are created (depending on selected options:)\n", out);
  fputs("\n", out);
  PrintOutputFiles(out);
}

}  // namespace

void PrintUsage() {
  PrintBanner(RunOptions.versionOnly ? stdout : stderr);
  PrintWords(stderr);
  fputs("Hit ENTER to continue ", stderr);
  WaitForEnter();
  fputs("\n", stderr);
  PrintFilesHeading(stderr);
}

void PrintHelp() {
  PrintBanner(stdout);
  PrintWords(stdout);
  fputs("\n", stdout);
  PrintFilesHeading(stdout);
}

void PrintVersionLine() { fprintf(stdout, "%s %s\n", ProgramName, ProgramVersion); }
