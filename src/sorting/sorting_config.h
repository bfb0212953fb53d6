// The sorting configuration file DorvInfo.cfg.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct SortPattern {
  std::string pattern;    // words to look for, or "*" and a first-letter set
  std::string folder;     // target folder, always ending in a separator
  std::string extension;  // up to 5 characters, no dot; empty when none
  int countsAsMissing = 1;
};

inline constexpr int MaxSortPatterns = 999;
extern SortPattern SortPatterns[MaxSortPatterns];
extern int SortPatternCount;
extern bool ConfigLoaded;
extern std::string ExtensionList;  // dotted list, default ".pce.sgx.tgx.csc"
inline constexpr const char* DefaultExtensionList = ".pce.sgx.tgx.csc";
// The DAT files the section names with a DAT= line, separated by ";"
// (relative paths joined to the configuration file's folder); empty when
// none.
extern std::vector<std::string> ConfigDatFiles;
inline constexpr const char* ConfigFileName = "DorvInfo.cfg";

void LoadSortingConfig();
int MatchSortPattern(int entryIndex);

// MatchSortPattern for any name (the catalogue's entry names are one case).
int MatchSortPatternName(std::string_view name);

// Back to the state before any load: no patterns, ConfigLoaded clear, the
// default extension list. For tests.
void ResetSortingConfig();
