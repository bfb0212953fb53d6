// The folder walk, the choice of reader and identification.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

void WalkFolder(const char* folder);
bool NoScanMarkerPresent();
void DispatchFile(const char* name);
void ScanPlainFile(const char* name);
// True when the walk hands the listed entry on: a file, not one of this
// run's own outputs in the start folder, and in the second walk a parked one.
bool HandedFile(const platform::FolderEntry& entry, bool startFolder);
// True when DispatchFile opens a file of that name to read it.
bool ReadByDispatch(const char* name);
// Tells the system that the entry at `index` of a folder's listing will be
// read soon (a file HandedFile and ReadByDispatch take), so that the disk
// reads it while the files before it are worked on.
void AnnounceListedFile(const std::vector<platform::FolderEntry>& entries, size_t index);
bool ExtensionInList(const char* list, const char* name);

// The image is the first `size` bytes of ImageBuffer.
void IdentifyImage(uint64_t size, const char* name);

// Sizes of the identification window.
inline constexpr uint32_t MinImageSize = 12000;
inline constexpr uint32_t MaxImageSize = 3146752;
