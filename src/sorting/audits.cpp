// TEMP-STUB
#include "sorting/audits.h"
void RunAudits() {}
void PrintPatternMatchCounts() {}
