// Images inside RAR archives.
#pragma once

#include <cstdint>

struct RarExtraction;

void ScanRarFile(const char* name);
// Extracts the entry into ImageBuffer and identifies it under the archive's
// name. With `kept` the archive stays open there for the next entry in
// archive order; without, it is opened for this entry alone and closed
// before identification, so that the rename engine can move it.
void ReadRarImage(const char* entryName, uint32_t size, const char* name, RarExtraction* kept = nullptr);
// Appends "text name" to the RAR error log and reports the same line.
void LogRarError(const char* text, const char* name);
// The same into the error log of another archive kind: Dorv_<kind>.txt.
void LogArchiveError(const char* kind, const char* text, const char* name);
