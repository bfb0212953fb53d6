// The folder walk and the choice of reader.
#pragma once

#include <cstdint>

#include "scan/identify.h"
#include "scan/image_rules.h"

void WalkFolder(const char* folder);
bool NoScanMarkerPresent();
void DispatchFile(const char* name, uint64_t size);
void ScanPlainFile(const char* name, uint64_t size);
