// Is this an image of the system, the bit-reversed CRC, split images.
#pragma once

#include <cstdint>

int CheckImageFormat(uint32_t length, const unsigned char* data);

// CRC-32 of data with the bits of every byte reversed, computed without a
// reversed copy.
uint32_t BitSwappedCrc(const unsigned char* data, uint32_t length);

// Appends the following parts of a split image to ImageBuffer (which holds
// the `length` bytes of the first part, `name`), writes the joined ".smd"
// file and returns the new length. ImageBuffer grows as needed, up to
// JoinCeiling.
uint32_t JoinMultipart(const char* name, uint32_t length);
inline constexpr uint32_t JoinCeiling = 64u * 1024u * 1024u;
