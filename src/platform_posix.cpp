// POSIX platform layer. Nothing on POSIX locks a file, so a plain open
// already shares it with the BBS (deny-none); the console is standard
// output, cleared with the ANSI sequence only when it is a terminal.
#include "platform.h"
#include "vorntal.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

FILE *Plat_Open_Shared(const char *name, bool writing)
{
    FILE *f = fopen(name, writing ? "wb" : "rb");
    if (f)
        setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

long long Plat_File_Size(FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return (long long)st.st_size;
}

bool Plat_File_Exists(const char *name)
{
    struct stat st;
    return lstat(name, &st) == 0;
}

bool Plat_Same_File(FILE *f, const char *name)
{
    struct stat a, b;
    if (fstat(fileno(f), &a) != 0 || stat(name, &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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
