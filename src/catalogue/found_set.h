// Which catalogue entries the user has: the found set (DorvPCE.db) and the
// Have, Miss and duplicate lists.
#pragma once

#include <cstdint>

#include "catalogue/catalogue.h"

// Copies per entry; wide enough never to wrap.
struct FoundCountsState {
  int64_t total[CatalogueSize];
  int64_t thisRun[CatalogueSize];
};
extern FoundCountsState FoundCounts;

int PrepareCatalogue();
int LoadFoundSet();
void ReadHaveList();
void WriteMissList();
void WriteHaveList();
