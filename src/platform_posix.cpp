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
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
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

static int HeldFd = -1;
static struct stat HeldStat;

static bool Same_Stat(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The new file given up after a failure that followed its create: removed
// when `remove` is set and the name still leads to it (the reason stays in
// errno), or left to the other run that holds or removed it, the name then
// counting as taken.
static FILE *Give_Up_Created(const char *name, int fd, int held, bool remove)
{
    int error = remove ? Errno_Or_EIO() : EEXIST;
    struct stat opened, named;
    if (remove && fstat(fd, &opened) == 0 && lstat(name, &named) == 0 && Same_Stat(opened, named))
        unlink(name);
    if (held >= 0)
        close(held);
    close(fd);
    errno = error;
    return nullptr;
}

// The lock is taken on a descriptor of its own, which stays open when the
// stream is closed, so that the file is held until it is put in place.
// Between the exclusive create and the lock another run may take the new
// file for a leftover: then the lock is refused or the name no longer
// leads here, and the name counts as taken. Any other failure (no
// descriptor left, no memory) is this run's own, and so is the file it
// made.
FILE *Plat_Create(const char *name)
{
    Plat_Release_Held();
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0 || fstat(held, &HeldStat) != 0)
        return Give_Up_Created(name, fd, held, true);
    if (flock(held, LOCK_EX | LOCK_NB) != 0)
        return Give_Up_Created(name, fd, held, errno != EWOULDBLOCK);
    struct stat named;
    if (lstat(name, &named) != 0 || !Same_Stat(HeldStat, named))
        return Give_Up_Created(name, fd, held, false);
    FILE *f = fdopen(fd, "wb");
    if (!f)
        return Give_Up_Created(name, fd, held, true);
    setvbuf(f, nullptr, _IONBF, 0);
    HeldFd = held;
    return f;
}

bool Plat_Held_Is(const char *name)
{
    struct stat named;
    return HeldFd >= 0 && lstat(name, &named) == 0 && Same_Stat(HeldStat, named);
}

void Plat_Release_Held()
{
    if (HeldFd >= 0)
        close(HeldFd);
    HeldFd = -1;
}

unsigned long Plat_Process_Id()
{
    return (unsigned long)getpid();
}

// A live run holds its file locked; the name is checked again under the
// lock, since the file may have been put in place meanwhile and the name
// given to another.
void Plat_Remove_Leftover(const char *name)
{
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        if (errno == ELOOP && lstat(name, &st) == 0 && S_ISLNK(st.st_mode))
            unlink(name);
        return;
    }
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(name, &named) == 0 && Same_Stat(opened, named))
        unlink(name);
    close(fd);
}

static DIR *Walked = nullptr;

bool Plat_Open_Directory(const char *directory)
{
    Plat_Close_Directory();
    Walked = opendir(directory[0] ? directory : ".");
    return Walked != nullptr;
}

const char *Plat_Next_Name()
{
    struct dirent *entry = Walked ? readdir(Walked) : nullptr;
    return entry ? entry->d_name : nullptr;
}

void Plat_Close_Directory()
{
    if (Walked)
        closedir(Walked);
    Walked = nullptr;
}

// O_NONBLOCK: what the caller found a regular file may have become a FIFO.
FILE *Plat_Open_For_Overwrite(const char *name)
{
    int fd = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    return fd < 0 ? nullptr : Unbuffered(fd, "wb");
}

bool Plat_Set_Length(FILE *f, long long length)
{
    return ftruncate(fileno(f), (off_t)length) == 0;
}

// Linux keeps the size as it is (FALLOC_FL_KEEP_SIZE): growing the file
// here, as ftruncate or posix_fallocate would, would show a reader last
// night's report followed by NUL bytes.
int Plat_Reserve(FILE *f, long long length)
{
#ifdef FALLOC_FL_KEEP_SIZE
    if (fallocate(fileno(f), FALLOC_FL_KEEP_SIZE, 0, (off_t)length) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
#else
    (void)f;
    (void)length;
#endif
    return 0;
}

// flock's lock belongs to the open file, which every hard link and bind
// mount of it shares, and it stops no reader. A file system that keeps no
// such locks lets the copy go on as it would without them.
int Plat_Lock_Open(FILE *f)
{
    if (flock(fileno(f), LOCK_EX | LOCK_NB) == 0)
        return 1;
    if (errno == EWOULDBLOCK)
        return 0;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS ? 1 : -1;
}

static void Pause_Milliseconds(long milliseconds)
{
    const struct timespec pause = {milliseconds / 1000, milliseconds % 1000 * 1000000L};
    nanosleep(&pause, nullptr);
}

void Plat_Pause_A_Tenth()
{
    Pause_Milliseconds(100);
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

// Only a hint: what fails here, the sync finds again.
void Plat_Start_Writeback(FILE *f, long long offset, long long length)
{
#ifdef SYNC_FILE_RANGE_WRITE    // Linux
    int saved = errno;
    if (sync_file_range(fileno(f), offset, length, SYNC_FILE_RANGE_WRITE) != 0)
        errno = saved;
#else
    (void)f, (void)offset, (void)length;
#endif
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
// As many links are followed as Linux follows in one path.
constexpr int MaxLinksFollowed = 40;

bool Plat_Link_Target(const char *name, char *path, size_t capacity)
{
    if ((size_t)snprintf(path, capacity, "%s", name) >= capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        if (hops == MaxLinksFollowed)
            break;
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

// The folder a path's file lies in, as a path of its own ("dir/." or ".").
static bool Folder_Of(const char *path, char *folder, size_t capacity)
{
    const char *slash = strrchr(path, '/');
    size_t length = slash ? (size_t)(slash - path) + 1 : 0;
    if (length + 2 > capacity)
        return false;
    memcpy(folder, path, length);
    snprintf(folder + length, capacity - length, ".");
    return true;
}

// A file system that cannot sync a directory (EINVAL) keeps its renames
// some other way.
int Plat_Sync_Directory_Of(const char *path)
{
    char directory[PATH_MAX];
    if (!Folder_Of(path, directory, sizeof directory))
        return ENAMETOOLONG;
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return error;
}

// Without replacing: renameat2's no-replace where the file system knows it,
// else a hard link (which never replaces either) and the old name removed.
static int Rename_Only(const char *from, const char *to, bool replace)
{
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

int Plat_Rename(const char *from, const char *to, bool replace, bool *copy_instead)
{
    int error = Rename_Only(from, to, replace);
    *copy_instead = replace && (error == EBUSY || error == EXDEV);
    return error;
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

// Never through a link and never into a node: what stands under the name
// is looked at first, and what was opened is looked at again.

// The lock file as lstat finds it: true, with *not_regular set, for
// anything but a regular file or nothing; *there when something is there.
static bool Refused_Lock_Name(const char *name, bool *there, bool *not_regular)
{
    struct stat st;
    *there = lstat(name, &st) == 0;
    *not_regular = *there && !S_ISREG(st.st_mode);
    return *not_regular;
}

// Read-only where the run may not write the lock file: a read-only lock
// file locks as well as a writable one.
static int Open_Lock_File(const char *name, bool create, bool *not_regular)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = create ? open(name, O_RDWR | O_CREAT | flags, 0666) : -1;
    if (!create || (fd < 0 && errno == EACCES)) {
        fd = open(name, O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT)
            errno = EACCES;
    }
    if (fd < 0)
        *not_regular = errno == ELOOP;
    return fd;
}

// A run that starts in the instant another run, or a --check, holds the
// lock waits for it rather than lose its night: LockTries tries, LockPause
// apart, a second in all.
static int Lock_Descriptor(int fd, bool *not_regular, int tries)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    *not_regular = !S_ISREG(st.st_mode);
    if (*not_regular)
        return -1;
    for (int k = 1;; k++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 1;
        if (errno != EWOULDBLOCK)
            return -1;
        if (k == tries)
            return 0;
        Pause_Milliseconds(LockPauseMilliseconds);
    }
}

int Plat_Lock(const char *name, bool *not_regular)
{
    bool there;
    if (Refused_Lock_Name(name, &there, not_regular))
        return -1;
    int fd = Open_Lock_File(name, true, not_regular);
    if (fd < 0)
        return -1;
    LockFd = fd;
    return Lock_Descriptor(fd, not_regular, LockTries);
}

int Plat_Try_Lock(const char *name, bool *not_regular)
{
    bool there;
    if (Refused_Lock_Name(name, &there, not_regular))
        return -1;
    if (!there)
        return 1;
    int fd = Open_Lock_File(name, false, not_regular);
    if (fd < 0)
        return -1;
    int held = Lock_Descriptor(fd, not_regular, 1);
    int error = errno;
    close(fd);
    errno = error;
    return held;
}

void Plat_Unlock()
{
    if (LockFd >= 0)
        close(LockFd);
    LockFd = -1;
}

// The folder must let us add a name; access() answers for this process's
// own user, as the run would be.
int Plat_Create_Error(const char *path)
{
    char folder[PATH_MAX];
    if (!Folder_Of(path, folder, sizeof folder))
        return ENAMETOOLONG;
    return access(folder, W_OK | X_OK) == 0 ? 0 : errno;
}

// Root may fill the blocks a file system keeps back from other users.
bool Plat_Space(const char *path, bool folder, SpaceType *space)
{
    char name[PATH_MAX];
    if (!folder)
        snprintf(name, sizeof name, "%s", path);
    else if (!Folder_Of(path, name, sizeof name))
        return false;
    struct statvfs fs;
    struct stat st;
    if (statvfs(name, &fs) != 0 || stat(name, &st) != 0)
        return false;
    unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    space->device = (unsigned long long)st.st_dev;
    space->block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    space->free_bytes = blocks * space->block;
    return true;
}

long long Plat_File_Size_Limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return (long long)limit.rlim_cur;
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
// ignore stays ignored. A CPU-time limit warns first (SIGXCPU at the soft
// limit), which leaves the run time to clean up before the hard one kills.
// What the faults send (SEGV, BUS, ABRT, SYS, TRAP) still kills, and
// SIGPROF is the profilers'.
void Plat_Catch_Stops()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction noted = {};
    noted.sa_handler = Note_Stop;
    sigemptyset(&noted.sa_mask);
    static const int Stops[] = {
        SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
#ifdef SIGPWR    // Linux: a UPS asking for a shutdown
        SIGPWR,
#endif
    };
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
// is touched once. Linux fills it in whole as it is mapped (MAP_POPULATE),
// which measured steadier than letting the parsing pass fault it in, with
// huge pages or without: a huge page waits for the kernel to find or make
// 2 MiB of free memory, which on a machine whose memory the page cache has
// used took from nothing to more than the rest of the run. Fresh anonymous
// pages are zero-filled.
void *Plat_Alloc_Zeroed(size_t bytes)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Mapped as Plat_Alloc_Zeroed maps the table, but no page is touched.
bool Plat_Can_Reserve(size_t bytes)
{
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    munmap(p, bytes);
    return true;
}

void Plat_Free(void *p, size_t bytes)
{
    if (p)
        munmap(p, bytes);
}

uint64_t Plat_Clock_Ticks()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

void Plat_Binary_Console()
{
}

void Plat_Clear_Screen()
{
    if (isatty(STDOUT_FILENO))
        fputs("\x1b[2J\x1b[H", stdout);
}

bool Plat_Color_Terminal()
{
    return isatty(STDOUT_FILENO) != 0;
}
