// The folder walk, the choice of reader and identification.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "scan/identify.h"
#include "scan/image_rules.h"

void WalkFolder(const char* folder);
bool NoScanMarkerPresent();
void DispatchFile(const char* name);
void ScanPlainFile(const char* name);
// True when the walk hands the listed entry on: a file, not one of this
// run's own outputs in the start folder, and in the second walk a parked one.
bool WalkTakesEntry(const platform::FolderEntry& entry, bool startFolder);
// True when DispatchFile hands a file of that name to an archive's reader
// (ZIP, RAR, gzip, and 7z where libarchive is built in).
bool IsContainerName(const char* name);
// True when DispatchFile opens a file of that name to read it.
bool ReadByDispatch(const char* name);
// Tells the system that the entry at `index` of a folder's listing will be
// read soon (a file WalkTakesEntry and ReadByDispatch take), so that the disk
// reads it while the files before it are worked on.
void AnnounceListedFile(const std::vector<platform::FolderEntry>& entries, size_t index);
