// TEMP-STUB
#include "sorting/sorting_config.h"
SortPattern SortPatterns[MaxSortPatterns];
int SortPatternCount = 0;
bool ConfigLoaded = false;
std::string ExtensionList = DefaultExtensionList;
void LoadSortingConfig() {}
int MatchSortPattern(int) { return -1; }
