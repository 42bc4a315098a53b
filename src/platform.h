// The small platform layer: file opening with sharing, file identity,
// memory and the screen (platform_posix.cpp or platform_win.cpp, the only
// file that differs between the POSIX and the Windows build); the console,
// the date and the end of the process (console.cpp, the same everywhere).
#pragma once

#include "bytescan.h"

#include <cstddef>
#include <cstdio>

struct DateType;

// Opens a file in the current directory (or by path) as a binary stream with
// sharing deny-none, unbuffered: the DOS text layer does its own buffering.
FILE *Plat_Open_Shared(const char *name, bool writing);
// Size of an open regular file, or -1 for anything else (device, pipe).
long long Plat_File_Size(FILE *f);
bool Plat_File_Exists(const char *name);
// True when the open file f and the file called name are one and the same.
bool Plat_Same_File(FILE *f, const char *name);
// Zero-filled memory for the file table, or nullptr when there is none.
void *Plat_Alloc_Zeroed(size_t bytes);
void Plat_Free(void *p, size_t bytes);

// Standard output made binary where the system would translate line ends,
// and the screen cleared when standard output is one.
void Plat_Binary_Stdout();
void Plat_Clear_Screen();

// The console, the date and the end of the process (console.cpp).
void Con_Today(DateType *date);
[[noreturn]] void Con_Exit(int status);

void Con_Clear();
void Con_Write(const char *text, size_t n);
void Con_Printf(const char *format, ...) VORNTAL_PRINTF(1, 2);
void Con_Flush();
