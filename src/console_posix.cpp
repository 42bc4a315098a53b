// POSIX console, date and end of the process. The console is standard
// output, cleared with the ANSI sequence only when it is a terminal.
#include "platform.h"
#include "vorntal.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

void Plat_Today(DateType *date)
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    date->year = tm.tm_year + 1900;
    date->month = tm.tm_mon + 1;
    date->day = tm.tm_mday;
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
        setvbuf(stdout, ConsoleBuffer, _IOFBF, sizeof ConsoleBuffer);
        ready = true;
    }
}

void Con_Clear()
{
    Con_Setup();
    if (isatty(STDOUT_FILENO))
        fputs("\x1b[2J\x1b[H", stdout);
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
