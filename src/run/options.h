// The command line: RunOptions, ParseOptions and the help text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunOptionsRecord {
  int32_t renameMode = 0;
  int32_t moveMode = 0;
  int32_t inPlace = 0;
  int32_t sortIntoDirs = 0;
  int32_t listMode = 0;
  int32_t listRecurse = 0;
  int32_t scanMode = 0;
  int32_t scanNewOnly = 0;
  int32_t scanRecurse = 0;
  int32_t deepScan = 0;
  int32_t auditMode = 0;
  int32_t auditReport1 = 0;
  int32_t auditReport2 = 0;
  int32_t auditReport3 = 0;
  int32_t auditReport4 = 0;
  int32_t auditReport5 = 0;
  int32_t messExport = 0;  // 0, 1, or 2 for a forbidden combination
  int32_t messKeepNames = 0;
  int32_t oldFormat = 0;
  int32_t quiet = 0;
  int32_t logMessages = 0;
  int32_t changesLog = 0;
  int32_t changesReversed = 0;
  int32_t changesAll = 1;
  int32_t separatorSet = 0;
  char separatorChar = ' ';
  int32_t noSeparator = 0;
  int32_t noDatabase = 0;
  int32_t forceJoliet = 0;
  int32_t forceXbox = 0;
  int32_t versionOnly = 0;
  int32_t fixedFolderMove = 0;
  int32_t trustDirectories = 0;  // trust: list and scan runs take an archive's directory at its word
  int32_t writeReport = 0;   // report: PCEReport.csv, a row per file and archive entry looked at
  int32_t writeFixDat = 0;   // fixdat: PCEFix.dat, the missing rows as a DAT
  int32_t preview = 0;       // preview: say what the run would do; move, make and write nothing but the report
  int32_t fixImages = 0;  // fix: an image whose bytes are not its row's is written out as the row's bytes
  int32_t helpAsked = 0;     // --help or -h: the help on standard output, no wait
  int32_t versionAsked = 0;  // --version: the version line on standard output
  std::string sectionTag;  // "[PCE-TG16]" unless the command line names another
  // DAT files (or folders of them) to identify against instead of the
  // built-in table, in the order given.
  std::vector<std::string> datFiles;
};

// The process-wide options of this run.
extern RunOptionsRecord RunOptions;

// Back to the options of a fresh process (every field at its default).
void ResetOptions();

// Fills RunOptions from the process arguments (argv[0] is skipped).
// Returns 1 on success, 0 after reporting an unknown option.
int ParseOptions(int argc, char** argv);

// Banner, help text, one line from standard input, list of output files.
void PrintUsage();
// The same for --help: all of it on standard output, without the wait.
void PrintHelp();
// The version line for --version, on standard output.
void PrintVersionLine();
