// A read error injected under the program, for the fault tests: loaded with
// LD_PRELOAD, it stands in for the C library's fread and ferror, the calls
// through which the DOS text streams read. Reads of the file whose name
// ends in $VORNTAL_SHIM_FILE go through until $VORNTAL_SHIM_GOOD_READS of
// them have been made; every later one fails with EIO, ferror then says so,
// and the file $VORNTAL_SHIM_MARK is created, so that a test can tell the
// shim did fire. With $VORNTAL_SHIM_SIGNAL set, the next read instead sends
// the process that signal and then goes through: a stop from outside that
// comes at a known moment of the run.
#include "shim_mark.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

using Fread = size_t (*)(void *, size_t, size_t, FILE *);
using Ferror = int (*)(FILE *);

static FILE *Failing = nullptr;
static long Good_Reads = -1;

static bool Is_Target(FILE *f)
{
    const char *wanted = getenv("VORNTAL_SHIM_FILE");
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(f));
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (!wanted || n <= 0)
        return false;
    path[n] = '\0';
    size_t length = strlen(wanted);
    return (size_t)n >= length && strcmp(path + n - length, wanted) == 0;
}

extern "C" size_t fread(void *to, size_t size, size_t n, FILE *f)
{
    static Fread real = (Fread)dlsym(RTLD_NEXT, "fread");
    if (Good_Reads < 0) {
        const char *good = getenv("VORNTAL_SHIM_GOOD_READS");
        Good_Reads = good ? atol(good) : 1;
    }
    if (f == Failing || (Is_Target(f) && Good_Reads-- == 0)) {
        const char *stop = getenv("VORNTAL_SHIM_SIGNAL");
        if (stop) {
            Mark_Fired();
            raise(atoi(stop));
            return real(to, size, n, f);
        }
        Failing = f;
        Mark_Fired();
        errno = EIO;
        return 0;
    }
    return real(to, size, n, f);
}

extern "C" int ferror(FILE *f)
{
    static Ferror real = (Ferror)dlsym(RTLD_NEXT, "ferror");
    return f == Failing ? 1 : real(f);
}
