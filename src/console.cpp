// The console, the date, the start and the end of the process, the same on
// every system: the console is standard output through stdio with one large
// buffer, and the progress display decides when to flush it. A quiet run
// (for a scheduler, which mails whatever a job prints) drops the transcript
// and writes each message on standard error as one line. What differs
// between systems (clearing the screen, binary output, the standard streams
// and the stops from outside) is asked of the platform layer. The fuzz build
// puts its own file in place of this one.
#include "platform.h"
#include "vorntal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

static char ConsoleBuffer[1 << 16];

// Buffering must be set before the first byte goes out.
static void Con_Setup()
{
    static bool ready = false;
    if (!ready) {
        Plat_Binary_Console();
        setvbuf(stdout, ConsoleBuffer, _IOFBF, sizeof ConsoleBuffer);
        ready = true;
    }
}

void Con_Clear()
{
    Con_Setup();
    if (!quiet)
        Plat_Clear_Screen();
}

void Con_Write(const char *text, size_t n)
{
    Con_Setup();
    if (!quiet)
        fwrite(text, 1, n, stdout);
}

void Con_Printf(const char *format, ...)
{
    Con_Setup();
    if (quiet)
        return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}

// In the transcript a message keeps the blank lines that set it apart from
// the progress around it; alone on standard error they would only be blank
// lines in the sysop's mail.
void Con_Message(const char *format, ...)
{
    Con_Setup();
    va_list ap;
    va_start(ap, format);
    if (!quiet) {
        vprintf(format, ap);
        va_end(ap);
        return;
    }
    char text[3 * PathCapacity];    // room for a message naming the log twice
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    const char *start = text;
    while (*start == '\n')
        start++;
    size_t length = strlen(start);
    while (length > 0 && start[length - 1] == '\n')
        length--;
    fprintf(stderr, "%.*s\n", (int)length, start);
}

void Con_Error(const char *format, ...)
{
    Con_Setup();
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

void Con_Flush()
{
    fflush(stdout);
}

void Con_Start_Run()
{
    Plat_Open_Std_Streams();
    Plat_Catch_Stops();
}

void Con_Today(DateType *date)
{
    time_t now = time(nullptr);
    const struct tm *local = localtime(&now);
    date->year = local->tm_year + 1900;
    date->month = local->tm_mon + 1;
    date->day = local->tm_mday;
}

void Con_Exit(int status)
{
    exit(status);
}
