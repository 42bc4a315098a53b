// Code page 437 (cp437.cpp): what each byte of TOPDOWN shows as Unicode.
#pragma once

#include <cstddef>

// The Unicode character of each byte; 0x00 is a blank cell.
extern const unsigned short Cp437[256];
// The UTF-8 bytes of a character below U+10000 in `out` (room for three):
// their count.
size_t Utf8_Bytes(unsigned code, char *out);
