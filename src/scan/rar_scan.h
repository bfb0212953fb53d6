// Images inside RAR archives.
#pragma once

#include <cstdint>
#include <string>

struct HeldImage;
struct RarExtraction;

void ScanRarFile(const char* name);
// Extracts the entry into ImageBuffer and identifies it under the archive's
// name. With `kept` the archive stays open there for the next entry in
// archive order; without, it is opened for this entry alone and closed
// before identification, so that the rename engine can move it.
// With holdAs, what the extraction gave is held under that key for the
// entries of the same name after it.
void ReadRarImage(const char* entryName, uint32_t size, const char* name, RarExtraction* kept = nullptr,
                  const std::string* holdAs = nullptr);
// An entry whose name came before: what the first entry of the name gave,
// reported and identified as if it were extracted again.
void GiveHeldRarImage(const HeldImage& held, const char* entryName, uint32_t size, const char* name);
// Appends "text name" to the RAR error log and reports the same line.
void LogRarError(const char* text, const char* name);
// The same into the error log of another archive kind: Dorv_<kind>.txt.
void LogArchiveError(const char* kind, const char* text, const char* name);
