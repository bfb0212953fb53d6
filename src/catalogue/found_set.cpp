// TEMP-STUB
#include "catalogue/found_set.h"
FoundCountsState FoundCounts;
int PrepareCatalogue() { return 1; }
int LoadFoundSet() { return 0; }
void ReadHaveList() {}
void WriteMissList() {}
void WriteHaveList() {}
