// The sorting configuration file DorvInfo.cfg.
#pragma once

#include <string>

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

void LoadSortingConfig();
int MatchSortPattern(int entryIndex);
