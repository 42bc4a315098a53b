// POSIX platform layer: files, memory and the screen. Nothing on POSIX locks
// a file, so a plain open already shares it with the BBS (deny-none). The
// screen is cleared with the ANSI sequence only when standard output is a
// terminal, never in a file the nightly event redirects it to.
#include "platform.h"

#include <sys/mman.h>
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

// The file table is as large as the log has downloads, and every page of it
// is touched once: huge pages make that a few hundred page faults instead of
// tens of thousands. Fresh anonymous pages are zero-filled.
void *Plat_Alloc_Zeroed(size_t bytes)
{
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

void Plat_Free(void *p, size_t bytes)
{
    if (p)
        munmap(p, bytes);
}

void Plat_Binary_Stdout()
{
}

void Plat_Clear_Screen()
{
    if (isatty(STDOUT_FILENO))
        fputs("\x1b[2J\x1b[H", stdout);
}
