// TEMP-STUB
#include "catalogue/stats.h"
void PrintCatalogueStats() {}
