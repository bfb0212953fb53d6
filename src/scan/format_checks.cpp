// TEMP-STUB
#include "scan/format_checks.h"
int CheckImageFormat(uint32_t, const unsigned char*) { return 0; }
uint32_t BitSwappedCrc(const unsigned char*, uint32_t) { return 0; }
uint32_t JoinMultipart(const char*, uint32_t length) { return length; }
