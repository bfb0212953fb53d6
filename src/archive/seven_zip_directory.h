// The directory of a 7z archive, read by this project for what libarchive
// does not give: each file's CRC-32 as the archive records it.
#pragma once

#include "archive/listed_file.h"

// False when the bytes are no 7z archive this reader takes in full:
// damaged, a header coded otherwise than by Copy, LZMA or LZMA2 (an
// encrypted one), or one past the reader's limits.
bool ParseSevenZipDirectory(uint64_t size, DirectoryRead read, void* source, std::vector<ListedFile>& files);
