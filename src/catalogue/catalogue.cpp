// TEMP-STUB
#include "catalogue/catalogue.h"
uint32_t CatalogueCrc[CatalogueSize];
uint32_t CatalogueSwappedCrc[CatalogueSize];
void ParseCatalogueCrcs() {}
int FindEntryByCrcText(int, const char*) { return -1; }
int FindEntryByCrc(int, uint32_t) { return -1; }
