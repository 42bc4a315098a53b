// What the compilers differ in that the program's declarations use: the
// check of a printf-like function's arguments against its format (the
// console's and the streams' printf).
#pragma once

// The format is argument number `place`, the arguments to print start at
// `first`. MinGW's "printf" archetype is the old Windows runtime's; the C99
// formats (%zu, %lld) are what the Windows build prints with.
#ifdef __MINGW32__
#define VORNTAL_PRINTF(place, first) __attribute__((format(gnu_printf, place, first)))
#else
#define VORNTAL_PRINTF(place, first) __attribute__((format(printf, place, first)))
#endif
