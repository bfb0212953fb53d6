// TEMP-STUB
#include "run/options.h"
RunOptionsRecord RunOptions;
int ParseOptions(int, char**) { return 1; }
void PrintUsage() {}
