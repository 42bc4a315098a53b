// Windows platform layer: files, memory and the screen. Windows enforces
// sharing modes, so every file is opened deny-none: the BBS may go on
// appending to its log and showing the report while VORNTAL holds them. The
// console is cleared through the console API, and only when standard output
// is a console (never in a file the nightly event redirects it to). Standard
// output is binary, so that a redirected transcript holds the same bytes as
// on any other system.
#include "platform.h"

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

FILE *Plat_Open_Shared(const char *name, bool writing)
{
    FILE *f = _fsopen(name, writing ? "wb" : "rb", _SH_DENYNO);
    if (f)
        setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

static HANDLE Handle_Of(FILE *f)
{
    return (HANDLE)_get_osfhandle(_fileno(f));
}

long long Plat_File_Size(FILE *f)
{
    HANDLE h = Handle_Of(f);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return (long long)(((unsigned long long)info.nFileSizeHigh << 32) | info.nFileSizeLow);
}

bool Plat_File_Exists(const char *name)
{
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

// A file is known by its volume and its index on that volume; names cannot
// tell (letter case, short names, "." and ".." in paths all name one file).
bool Plat_Same_File(FILE *f, const char *name)
{
    HANDLE other = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool known = GetFileInformationByHandle(Handle_Of(f), &a) &&
                 GetFileInformationByHandle(other, &b);
    CloseHandle(other);
    return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

void *Plat_Alloc_Zeroed(size_t bytes)
{
    return calloc(1, bytes);
}

void Plat_Free(void *p, size_t)
{
    free(p);
}

void Plat_Binary_Stdout()
{
    _setmode(_fileno(stdout), _O_BINARY);
}

void Plat_Clear_Screen()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleMode(out, &mode) || !GetConsoleScreenBufferInfo(out, &screen))
        return;
    DWORD cells = (DWORD)screen.dwSize.X * (DWORD)screen.dwSize.Y, done;
    COORD home = {0, 0};
    FillConsoleOutputCharacterA(out, ' ', cells, home, &done);
    FillConsoleOutputAttribute(out, screen.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(out, home);
}
