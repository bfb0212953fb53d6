// Images inside archives read through libarchive: 7z archives, RAR 5
// archives, and the entries of RAR archives that the project's own 2.0
// decompressor cannot decode.
#pragma once

#include <cstddef>
#include <cstdint>

// A 7z archive, by the rules of the ZIP container.
void ScanSevenZipFile(const char* name);
// A RAR 5 archive (ScanRarFile hands it on), by the rules of the RAR
// container.
void ScanRarFiveFile(const char* name);

// Reads the entry at `place` among the file entries of the RAR archive
// `name` (counted from 0 in archive order, as both readers list them) into
// ImageBuffer, which holds `size` bytes. The place, not the name, finds it:
// the project's reader keeps a name as the archive's OEM bytes, libarchive
// gives the Unicode form. True when the entry has that size and decodes
// whole. With keepOpen the archive stays open for the next entry in archive
// order, until CloseLaterRarArchive; without, it is closed on return.
bool ReadLaterRarEntry(size_t place, uint32_t size, const char* name, bool keepOpen);
void CloseLaterRarArchive();
