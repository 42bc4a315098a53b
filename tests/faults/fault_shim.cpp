// A failure injected under the program, for the fault tests: loaded with
// LD_PRELOAD, it stands in for the C library's calls through which the
// program reads and writes its files: fread and ferror, and fwrite,
// ftruncate, fallocate, fsync and fclose. $VORNTAL_SHIM_CALL names the one
// acted on (fread when it is not set). Its calls on the file whose path
// ends in $VORNTAL_SHIM_FILE (a folder's path taken with a slash at its
// end, so that "/" names every folder) go through until
// $VORNTAL_SHIM_GOOD_CALLS of them have been made; the next one fails with
// $VORNTAL_SHIM_ERRNO (EIO when not set), a failing fwrite having written
// the first $VORNTAL_SHIM_WRITTEN bytes, and a failing fclose having closed
// the file. A failed fread fails every later read of its file, and ferror
// then says so. The file $VORNTAL_SHIM_MARK is created, so that a test can
// tell the shim did fire. With $VORNTAL_SHIM_SIGNAL set, that call instead
// sends the process that signal and then goes through: a stop from outside
// (or a kill) that comes at a known moment of the run.
#include "shim_mark.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static FILE *Failing = nullptr;
static long Good_Calls = -1;

static bool Is_Target(int fd)
{
    const char *wanted = getenv("VORNTAL_SHIM_FILE");
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 2);
    struct stat st;
    if (!wanted || n <= 0 || fstat(fd, &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        path[n++] = '/';
    path[n] = '\0';
    size_t length = strlen(wanted);
    return (size_t)n >= length && strcmp(path + n - length, wanted) == 0;
}

// True when this call of `call` on fd is the one to fail (errno is set
// for it); a stop or a kill is sent here instead, and the call goes on.
static bool Fails(const char *call, int fd)
{
    const char *acted_on = getenv("VORNTAL_SHIM_CALL");
    if (strcmp(acted_on ? acted_on : "fread", call) != 0 || fd < 0 || !Is_Target(fd))
        return false;
    if (Good_Calls < 0) {
        const char *good = getenv("VORNTAL_SHIM_GOOD_CALLS");
        Good_Calls = good ? atol(good) : 1;
    }
    if (Good_Calls-- != 0)
        return false;
    Mark_Fired();
    const char *stop = getenv("VORNTAL_SHIM_SIGNAL");
    if (stop) {
        raise(atoi(stop));
        return false;
    }
    const char *error = getenv("VORNTAL_SHIM_ERRNO");
    errno = error ? atoi(error) : EIO;
    return true;
}

template <typename Call> static Call Real(const char *name)
{
    return (Call)dlsym(RTLD_NEXT, name);
}

extern "C" size_t fread(void *to, size_t size, size_t n, FILE *f)
{
    static auto real = Real<size_t (*)(void *, size_t, size_t, FILE *)>("fread");
    if (f == Failing)
        return errno = EIO, 0;
    if (Fails("fread", fileno(f))) {
        Failing = f;
        return 0;
    }
    return real(to, size, n, f);
}

extern "C" int ferror(FILE *f)
{
    static auto real = Real<int (*)(FILE *)>("ferror");
    return f == Failing ? 1 : real(f);
}

extern "C" size_t fwrite(const void *from, size_t size, size_t n, FILE *f)
{
    static auto real = Real<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
    if (!Fails("fwrite", fileno(f)))
        return real(from, size, n, f);
    int error = errno;
    const char *written = getenv("VORNTAL_SHIM_WRITTEN");
    size_t part = written ? (size_t)atol(written) : 0;
    size_t put = part && size == 1 && part < n ? real(from, 1, part, f) : 0;
    errno = error;
    return put;
}

extern "C" int ftruncate(int fd, off_t length)
{
    static auto real = Real<int (*)(int, off_t)>("ftruncate");
    return Fails("ftruncate", fd) ? -1 : real(fd, length);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static auto real = Real<int (*)(int, int, off_t, off_t)>("fallocate");
    return Fails("fallocate", fd) ? -1 : real(fd, mode, offset, length);
}

extern "C" int fsync(int fd)
{
    static auto real = Real<int (*)(int)>("fsync");
    return Fails("fsync", fd) ? -1 : real(fd);
}

extern "C" int fclose(FILE *f)
{
    static auto real = Real<int (*)(FILE *)>("fclose");
    if (!Fails("fclose", fileno(f)))
        return real(f);
    int error = errno;
    real(f);
    errno = error;
    return EOF;
}
