// Windows console, date and end of the process. The console is cleared
// through the console API, and only when standard output is a console (never
// in a file the nightly event redirects it to). Standard output is binary, so
// that a redirected transcript holds the same bytes as on any other system.
#include "platform.h"
#include "vorntal.h"

#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

void Plat_Today(DateType *date)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    date->year = now.wYear;
    date->month = now.wMonth;
    date->day = now.wDay;
}

void Plat_Exit(int status)
{
    exit(status);
}

// The console is written through stdio with one large buffer; the progress
// display decides when to flush.
static char ConsoleBuffer[1 << 16];

static void Con_Setup()
{
    static bool ready = false;
    if (!ready) {
        _setmode(_fileno(stdout), _O_BINARY);
        setvbuf(stdout, ConsoleBuffer, _IOFBF, sizeof ConsoleBuffer);
        ready = true;
    }
}

void Con_Clear()
{
    Con_Setup();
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

void Con_Write(const char *text, size_t n)
{
    Con_Setup();
    fwrite(text, 1, n, stdout);
}

void Con_Printf(const char *format, ...)
{
    Con_Setup();
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}

void Con_Flush()
{
    fflush(stdout);
}
