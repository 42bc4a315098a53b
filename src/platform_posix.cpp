// POSIX platform layer: files, the lock, signals, memory and the screen.
// Nothing on POSIX locks a file against others, so a plain open already
// shares it with the BBS (deny-none); the one-run lock is advisory. The
// screen is cleared with the ANSI sequence only when standard output is a
// terminal, never in a file the nightly event redirects it to.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static FILE *Unbuffered(int fd, const char *mode)
{
    FILE *f = fdopen(fd, mode);
    if (!f) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

FILE *Plat_Open_Regular(const char *name, bool *not_regular)
{
    *not_regular = false;
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *not_regular = true;
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return Unbuffered(fd, "rb");
}

// O_EXCL after the removal: a link or a node left under the name is never
// followed or written into.
FILE *Plat_Create(const char *name)
{
    if (unlink(name) != 0 && errno != ENOENT)
        return nullptr;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? nullptr : Unbuffered(fd, "wb");
}

FILE *Plat_Open_Truncated(const char *name)
{
    int fd = open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd < 0 ? nullptr : Unbuffered(fd, "wb");
}

// The owner first: changing it may clear the set-id bits of the mode. A
// file system without owners or modes (FAT) refuses both, harmlessly.
void Plat_Copy_Mode(FILE *f, const char *like)
{
    struct stat st;
    if (stat(like, &st) != 0)
        return;
    if (geteuid() == 0 && fchown(fileno(f), st.st_uid, st.st_gid) != 0)
        errno = 0;
    if (fchmod(fileno(f), st.st_mode & 07777) != 0)
        errno = 0;
}

bool Plat_Sync(FILE *f)
{
    return fsync(fileno(f)) == 0;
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

void Plat_File_Facts(const char *name, FileFactsType *facts)
{
    struct stat st;
    *facts = FileFactsType{};
    if (stat(name, &st) != 0)
        return;
    facts->exists = true;
    facts->regular = S_ISREG(st.st_mode);
    facts->writable = access(name, W_OK) == 0;
    facts->links = (unsigned long)st.st_nlink;
}

// A relative link target is relative to the directory holding the link.
bool Plat_Link_Target(const char *name, char *path, size_t capacity)
{
    if ((size_t)snprintf(path, capacity, "%s", name) >= capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char target[PATH_MAX];
        ssize_t n = readlink(path, target, sizeof target - 1);
        if (n < 0)
            return false;
        target[n] = '\0';
        const char *slash = strrchr(path, '/');
        size_t keep = target[0] == '/' || !slash ? 0 : (size_t)(slash - path) + 1;
        if (keep + (size_t)n >= capacity) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(path + keep, target, (size_t)n + 1);
    }
    errno = ELOOP;
    return false;
}

// Without replacing: renameat2's no-replace where the file system knows it,
// else a hard link (which never replaces either) and the old name removed.
int Plat_Rename(const char *from, const char *to, bool replace, bool *held_open)
{
    *held_open = false;
    if (replace)
        return rename(from, to) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE    // Linux with a C library that offers renameat2
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    if (link(from, to) != 0)
        return errno;
    unlink(from);
    return 0;
}

static bool Same_Stat(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Plat_Same_File(FILE *f, const char *name)
{
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && lstat(name, &b) == 0 && Same_Stat(a, b);
}

bool Plat_Same_Names(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && Same_Stat(sa, sb);
}

static int LockFd = -1;

// A read-only lock file locks as well as a writable one.
int Plat_Lock(const char *name)
{
    LockFd = open(name, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (LockFd < 0)
        LockFd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (LockFd < 0)
        return -1;
    if (flock(LockFd, LOCK_EX | LOCK_NB) == 0)
        return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

void Plat_Unlock()
{
    if (LockFd >= 0)
        close(LockFd);
    LockFd = -1;
}

bool Plat_Lock_Held(const char *name)
{
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// The folder must let us add a name; access() answers for this process's
// own user, as the run would be.
int Plat_Create_Error(const char *path)
{
    char folder[PATH_MAX];
    const char *slash = strrchr(path, '/');
    size_t length = slash ? (size_t)(slash - path) + 1 : 0;
    if (length >= sizeof folder)
        return ENAMETOOLONG;
    memcpy(folder, path, length);
    snprintf(folder + length, sizeof folder - length, ".");
    return access(folder, W_OK | X_OK) == 0 ? 0 : errno;
}

// open() hands out the lowest free descriptor: with 0 to fd - 1 open, the
// null device lands on fd itself.
void Plat_Open_Std_Streams()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) < 0)
            return;
}

static volatile sig_atomic_t StopAsked = 0;

static void Note_Stop(int)
{
    StopAsked = 1;
}

// No SA_RESTART: a console write that blocks (a pipe nobody reads) fails
// with EINTR, and the run notices the stop. A hang-up that nohup told us to
// ignore stays ignored.
void Plat_Catch_Stops()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction noted = {};
    noted.sa_handler = Note_Stop;
    sigemptyset(&noted.sa_mask);
    static const int Stops[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : Stops) {
        struct sigaction old;
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &noted, nullptr);
    }
}

bool Plat_Stop_Asked()
{
    return StopAsked != 0;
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
