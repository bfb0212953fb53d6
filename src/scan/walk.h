// The folder walk, the choice of reader and identification.
#pragma once

#include <cstdint>

void WalkFolder(const char* folder);
bool NoScanMarkerPresent();
void DispatchFile(const char* name, uint64_t size);
void ScanPlainFile(const char* name, uint64_t size);
bool ExtensionInList(const char* list, const char* name);

// The image is the first `size` bytes of ImageBuffer.
void IdentifyImage(uint64_t size, const char* name);

// Sizes of the identification window.
inline constexpr uint32_t MinImageSize = 12000;
inline constexpr uint32_t MaxImageSize = 3146752;
