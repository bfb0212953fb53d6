// Names that become file names: names from outside made safe, fitted names
// kept one plain name, and UTF-8, the form every name is kept in on both
// systems (Windows turns each byte that is no UTF-8 into U+FFFD, so a name
// holding one is not found again under its own bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Bytes of the UTF-8 character at the start of text (1 to 4), or 0 when the
// text does not start with a whole, shortest-form character of at most
// U+10FFFF that is not a surrogate.
size_t Utf8CharacterLength(std::string_view text);
bool IsValidUtf8(std::string_view text);
// The longest length of at most `limit` bytes that does not end inside a
// character of text.
size_t Utf8CutLength(std::string_view text, size_t limit);
// The first offset at or after `from` at which a character of text starts
// (text.size() when none).
size_t Utf8CharacterStart(std::string_view text, size_t from);

// True when a and b are equal but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

// A name from outside as a safe file name on POSIX and Windows: no path
// separator, no "..", none of : * ? " < > |, no control character, no byte
// that is not UTF-8, no leading or trailing blank or dot, no device name
// (CON, NUL, COM1 ...), at most 200 bytes cut between characters, never
// empty.
std::string SafeFileName(std::string_view name);
// The same as it was before bytes that are not UTF-8 were refused and the
// cut kept to characters: only to find files that were named that way.
std::string SafeFileNameAsBefore(std::string_view name);

// The last step before a fitted name is used: whatever the fitting made of
// it (a separator character, removed characters, a cut), it stays one plain
// name: no path separator, control character or byte that is not UTF-8
// (each becomes "_"), no leading or trailing blank or dot, no device name,
// never empty. A name that is safe already is left as it is.
void KeepPlainName(std::string& name);
