// The directory of a RAR 5 archive, read by this project for what
// libarchive does not give: each file's CRC-32 as its header records it.
#pragma once

#include "archive/listed_file.h"

// False when the bytes are no RAR 5 archive whose headers this reader
// walks to the end: damaged, headers encrypted as a whole, or past the
// reader's limits.
bool ParseRarFiveDirectory(uint64_t size, DirectoryRead read, void* source, std::vector<ListedFile>& files);
