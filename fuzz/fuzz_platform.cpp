// The console, date, start and end of the process of the fuzz build, in
// place of src/console.cpp. Files are the real POSIX layer (each run reads and writes
// real files in the fuzzer's scratch directory); the console goes to
// memory, so that the fuzz target can judge the transcript; the date is
// fixed; and the end of a run jumps back to the fuzz target instead of
// ending the process, so one process runs input after input.
#include "fuzz_platform.h"
#include "platform.h"
#include "vorntal.h"

#include <cstdarg>

std::string Fuzz_Console;
jmp_buf Fuzz_Run_End;
int Fuzz_Exit_Status;

// The fuzzer keeps its own signal handling, and its standard streams are
// open.
void Con_Start_Run()
{
}

void Con_Today(DateType *date)
{
    date->year = 2026;
    date->month = 1;
    date->day = 12;
}

void Con_Exit(int status)
{
    Fuzz_Exit_Status = status;
    longjmp(Fuzz_Run_End, 1);
}

void Con_Clear()
{
}

void Con_Write(const char *text, size_t n)
{
    Fuzz_Console.append(text, n);
}

static void Append(std::string *to, const char *format, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    if (n > 0) {
        size_t at = to->size();
        to->resize(at + (size_t)n + 1);
        vsnprintf(&(*to)[at], (size_t)n + 1, format, again);
        to->resize(at + (size_t)n);
    }
    va_end(again);
}

// The fuzz target runs every input as the nightly event does, with no
// words: every line, a message or not, stands in the transcript.
void Con_Printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    Append(&Fuzz_Console, format, ap);
    va_end(ap);
}

void Con_Message(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    Append(&Fuzz_Console, format, ap);
    va_end(ap);
}

void Con_Error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    Append(&Fuzz_Console, format, ap);
    va_end(ap);
}

void Con_Flush()
{
}
