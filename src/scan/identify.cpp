// TEMP-STUB
#include "scan/walk.h"
void IdentifyImage(uint64_t, const char*) {}
