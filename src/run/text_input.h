// Reading text files line by line as the C library reads a Windows text
// stream with fgets.
#pragma once

#include <cstdio>
#include <string>

// Reads the next piece of a line: up to maxLength characters, with its "\n"
// when the line ends within them; CR LF reads as one "\n". Every byte read
// is kept, NUL bytes included. False when nothing was left to read (end of
// file or a read error).
bool ReadTextPiece(FILE* file, size_t maxLength, std::string& piece);
