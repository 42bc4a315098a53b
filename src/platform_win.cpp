// Windows platform layer: files, the lock, the console's stop events,
// memory and the screen. Windows enforces sharing modes, so every file is
// opened deny-none: the BBS may go on appending to its log and showing the
// report while VORNTAL holds them; a run's temporary file alone cannot be
// deleted while the run has it open, which is how a run holds it. Windows
// also refuses to rename over a file that any process holds open, which is
// the usual case while a caller views the report; the rename is tried again
// for a moment, and then the caller of Plat_Rename is told to copy
// instead. The console is cleared through the console API, and only when
// standard output is a console (never in a file the nightly event redirects
// it to). Standard output is binary, so that a redirected transcript holds
// the same bytes as on any other system.
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

static HANDLE Handle_Of(FILE *f)
{
    return (HANDLE)_get_osfhandle(_fileno(f));
}

// The C library's errno for a system error, for the run's messages.
static int Errno_Of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

static FILE *Unbuffered(FILE *f)
{
    if (f)
        setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// Opened for no access at all, so that no sharing mode of another process
// stands in the way.
static HANDLE Open_For_Facts(const char *name)
{
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A directory cannot be opened as a stream at all; anything else that is
// no disk file (a device, a pipe) is found once it is open.
FILE *Plat_Open_Regular(const char *name, bool *not_regular)
{
    *not_regular = false;
    DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *not_regular = true;
        return nullptr;
    }
    FILE *f = _fsopen(name, "rb", _SH_DENYNO);
    if (f && GetFileType(Handle_Of(f)) != FILE_TYPE_DISK) {
        fclose(f);
        *not_regular = true;
        return nullptr;
    }
    return Unbuffered(f);
}

static FILE *Stream_Of(HANDLE h, int flags, const char *mode)
{
    int fd = _open_osfhandle((intptr_t)h, flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EIO;
        return nullptr;
    }
    FILE *f = _fdopen(fd, mode);
    if (!f)
        _close(fd);
    return Unbuffered(f);
}

// The file is known by its volume and its index on that volume.
struct FileKeyType {
    DWORD volume, high, low;
};

static bool File_Id(HANDLE h, FileKeyType *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    *id = FileKeyType{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

static bool Same_Ids(const FileKeyType &a, const FileKeyType &b)
{
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

static bool Held = false;
static FileKeyType HeldId;

// Shared for reading and writing but not for deleting: while the run has
// it open, no other run can remove it (and between its close and its
// rename the run holds the lock of its folder). A file made for a stream
// the C library then cannot give (its descriptors used up) is removed again.
FILE *Plat_Create(const char *name)
{
    Held = false;
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        errno = error == ERROR_ACCESS_DENIED && GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES
                    ? EEXIST
                    : Errno_Of(error);
        return nullptr;
    }
    Held = File_Id(h, &HeldId);
    FILE *f = Stream_Of(h, _O_WRONLY, "wb");
    if (!f) {
        int error = Errno_Or_EIO();
        if (Plat_Held_Is(name))
            DeleteFileA(name);
        Held = false;
        errno = error;
    }
    return f;
}

bool Plat_Held_Is(const char *name)
{
    HANDLE h = Open_For_Facts(name);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FileKeyType id;
    bool same = Held && File_Id(h, &id) && Same_Ids(id, HeldId);
    CloseHandle(h);
    return same;
}

void Plat_Release_Held()
{
    Held = false;
}

unsigned long Plat_Process_Id()
{
    return (unsigned long)GetCurrentProcessId();
}

// A live run's file is open without delete sharing, so it cannot be
// deleted; neither can a folder.
void Plat_Remove_Leftover(const char *name)
{
    DeleteFileA(name);
}

static HANDLE Walk = INVALID_HANDLE_VALUE;
static WIN32_FIND_DATAA Found;
static bool FoundWaiting = false;

bool Plat_Open_Directory(const char *directory)
{
    Plat_Close_Directory();
    char pattern[MAX_PATH + 2];
    if ((size_t)snprintf(pattern, sizeof pattern, "%s*", directory) >= sizeof pattern)
        return false;
    Walk = FindFirstFileA(pattern, &Found);
    FoundWaiting = Walk != INVALID_HANDLE_VALUE;
    return FoundWaiting;
}

const char *Plat_Next_Name()
{
    if (!FoundWaiting && (Walk == INVALID_HANDLE_VALUE || !FindNextFileA(Walk, &Found)))
        return nullptr;
    FoundWaiting = false;
    return Found.cFileName;
}

void Plat_Close_Directory()
{
    if (Walk != INVALID_HANDLE_VALUE)
        FindClose(Walk);
    Walk = INVALID_HANDLE_VALUE;
    FoundWaiting = false;
}

FILE *Plat_Open_For_Overwrite(const char *name)
{
    return Unbuffered(_fsopen(name, "r+b", _SH_DENYNO));
}

bool Plat_Set_Length(FILE *f, long long length)
{
    return _chsize_s(_fileno(f), length) == 0;
}

// The allocation size, never the end of file. A file system that keeps no
// allocation size refuses harmlessly.
int Plat_Reserve(FILE *f, long long length)
{
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = length;
    if (SetFileInformationByHandle(Handle_Of(f), FileAllocationInfo, &room, sizeof room))
        return 0;
    int error = Errno_Of(GetLastError());
    return error == ENOSPC ? error : 0;
}

// A new file takes the folder's permissions, as the old one did.
void Plat_Copy_Mode(FILE *, const char *)
{
}

bool Plat_Sync(FILE *f)
{
    return FlushFileBuffers(Handle_Of(f)) != 0;
}

// Windows writes a file's cached bytes out by itself; FlushFileBuffers waits
// for them all at the close.
void Plat_Start_Writeback(FILE *, long long, long long)
{
}

long long Plat_File_Size(FILE *f)
{
    HANDLE h = Handle_Of(f);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return (long long)(((unsigned long long)info.nFileSizeHigh << 32) | info.nFileSizeLow);
}

// A device or a pipe has no attributes, but it opens.
bool Plat_File_Exists(const char *name)
{
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES)
        return true;
    HANDLE h = Open_For_Facts(name);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

void Plat_File_Facts(const char *name, FileFactsType *facts)
{
    *facts = FileFactsType{};
    HANDLE h = Open_For_Facts(name);
    if (h == INVALID_HANDLE_VALUE) {
        facts->exists = GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
        return;
    }
    facts->exists = true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        facts->regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        facts->writable = !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
        facts->links = info.nNumberOfLinks;
    }
    CloseHandle(h);
}

// The BBS's folders hold no symbolic links here: the report is TOPDOWN.
bool Plat_Link_Target(const char *name, char *path, size_t capacity)
{
    if ((size_t)snprintf(path, capacity, "%s", name) >= capacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// A caller viewing the report holds it open for a few seconds at a time:
// the rename is tried for about a second before the copy stands in for it,
// so that the copy serves only a report that stays held.
int Plat_Rename(const char *from, const char *to, bool replace, bool *copy_instead)
{
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    DWORD error = 0;
    for (int tries = 0; tries < 10; tries++) {
        if (tries > 0)
            Plat_Pause_A_Tenth();
        if (MoveFileExA(from, to, flags))
            return *copy_instead = false, 0;
        error = GetLastError();
        if (!replace || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            break;
    }
    *copy_instead = replace && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION);
    return Errno_Of(error);
}

// MoveFileEx wrote the rename through.
int Plat_Sync_Directory_Of(const char *)
{
    return 0;
}

// Names cannot tell one file from another (letter case, short names, "."
// and ".." in paths all name one file).
static bool Same_Handles(HANDLE a, HANDLE b)
{
    FileKeyType ia, ib;
    return File_Id(a, &ia) && File_Id(b, &ib) && Same_Ids(ia, ib);
}

bool Plat_Same_File(FILE *f, const char *name)
{
    HANDLE other = Open_For_Facts(name);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    bool same = Same_Handles(Handle_Of(f), other);
    CloseHandle(other);
    return same;
}

bool Plat_Same_Names(const char *a, const char *b)
{
    HANDLE ha = Open_For_Facts(a), hb = Open_For_Facts(b);
    bool same = ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE && Same_Handles(ha, hb);
    if (ha != INVALID_HANDLE_VALUE)
        CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE)
        CloseHandle(hb);
    return same;
}

static HANDLE LockHandle = INVALID_HANDLE_VALUE;

// One byte locked, past the end of the empty file: nobody reads it. A
// folder or a link (a reparse point) under the name is never opened.
// Closing the handle lets go of a lock it took.

// True, with *not_regular set, for a folder or a link under the name;
// *there when anything is there.
static bool Refused_Lock_Name(const char *name, bool *there, bool *not_regular)
{
    DWORD attributes = GetFileAttributesA(name);
    *there = attributes != INVALID_FILE_ATTRIBUTES;
    *not_regular = *there && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    return *not_regular;
}

// Read-only where the run may not write the lock file: it locks as well.
static HANDLE Open_Lock_File(const char *name, bool create)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = create ? CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_ALWAYS, flags, nullptr)
                      : INVALID_HANDLE_VALUE;
    if (!create || (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED))
        h = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        errno = Errno_Of(GetLastError());
    return h;
}

// The byte at `high` times 4 GiB locked: 1, 0 when another process holds
// it, -1 with errno set.
static int Lock_Byte(HANDLE h, DWORD high)
{
    OVERLAPPED at = {};
    at.OffsetHigh = high;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 1;
    DWORD error = GetLastError();
    errno = Errno_Of(error);
    return error == ERROR_LOCK_VIOLATION ? 0 : -1;
}

// As on POSIX, a run waits a second for a lock held in the instant it
// starts.
static int Lock_Handle(HANDLE h, bool *not_regular, int tries)
{
    *not_regular = GetFileType(h) != FILE_TYPE_DISK;
    if (*not_regular)
        return -1;
    for (int k = 1;; k++) {
        int held = Lock_Byte(h, 0);
        if (held != 0 || k == tries)
            return held;
        Sleep(LockPauseMilliseconds);
    }
}

// A locked byte is one no other process may read, so the report's lock
// lies far past any report's end, where the BBS never reads.
int Plat_Lock_Open(FILE *f)
{
    return Lock_Byte(Handle_Of(f), 0x7FFFFFFF);
}

void Plat_Pause_A_Tenth()
{
    Sleep(100);
}

int Plat_Lock(const char *name, bool *not_regular)
{
    bool there;
    if (Refused_Lock_Name(name, &there, not_regular))
        return -1;
    HANDLE h = Open_Lock_File(name, true);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    LockHandle = h;
    return Lock_Handle(h, not_regular, LockTries);
}

int Plat_Try_Lock(const char *name, bool *not_regular)
{
    bool there;
    if (Refused_Lock_Name(name, &there, not_regular))
        return -1;
    if (!there)
        return 1;
    HANDLE h = Open_Lock_File(name, false);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    int held = Lock_Handle(h, not_regular, 1);
    CloseHandle(h);
    return held;
}

void Plat_Unlock()
{
    if (LockHandle != INVALID_HANDLE_VALUE)
        CloseHandle(LockHandle);
    LockHandle = INVALID_HANDLE_VALUE;
}

// A folder's read-only attribute does not keep new files out on Windows:
// only a missing folder does (permissions are found when the file is made).
// The folder a path's file lies in, as a path of its own ("dir\\." or ".").
static bool Folder_Of(const char *path, char *folder, size_t capacity)
{
    const char *slash = strrchr(path, '/'), *backslash = strrchr(path, '\\');
    if (backslash > slash)
        slash = backslash;
    size_t length = slash ? (size_t)(slash - path) + 1 : 0;
    if (length + 2 > capacity)
        return false;
    memcpy(folder, path, length);
    snprintf(folder + length, capacity - length, ".");
    return true;
}

int Plat_Create_Error(const char *path)
{
    char folder[MAX_PATH];
    if (!Folder_Of(path, folder, sizeof folder))
        return ENAMETOOLONG;
    DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ENOENT;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : ENOTDIR;
}

static void Open_On_Null(DWORD which, FILE *stream, const char *mode)
{
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        (void)!freopen("NUL", mode, stream);
}

void Plat_Open_Std_Streams()
{
    Open_On_Null(STD_INPUT_HANDLE, stdin, "rb");
    Open_On_Null(STD_OUTPUT_HANDLE, stdout, "wb");
    Open_On_Null(STD_ERROR_HANDLE, stderr, "wb");
}

static volatile LONG StopAsked = 0;

// Runs in a thread of its own. Once it returns from a closed console
// window (or a logoff or shutdown) the system ends the process, so it waits
// there: the run ends the process itself, through its clean-up, at its next
// block or before the report's rename.
static BOOL WINAPI Note_Stop(DWORD event)
{
    InterlockedExchange(&StopAsked, 1);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// A broken pipe and a file-size limit do not end a process on Windows:
// writes fail, as the run expects.
void Plat_Catch_Stops()
{
    SetConsoleCtrlHandler(Note_Stop, TRUE);
}

bool Plat_Stop_Asked()
{
    return InterlockedCompareExchange(&StopAsked, 0, 0) != 0;
}

uint64_t Plat_Clock_Ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (uint64_t)now.QuadPart;
}

void *Plat_Alloc_Zeroed(size_t bytes)
{
    return calloc(1, bytes);
}

// Committed as a large calloc is, but no page is touched.
bool Plat_Can_Reserve(size_t bytes)
{
    void *p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p)
        return false;
    VirtualFree(p, 0, MEM_RELEASE);
    return true;
}

// The volume's path tells file systems apart (its serial number would ask
// the device, which may refuse); what the quota leaves the user is what
// GetDiskFreeSpaceEx calls available.
bool Plat_Space(const char *path, bool folder, SpaceType *space)
{
    char name[MAX_PATH], volume[MAX_PATH];
    if (!folder)
        snprintf(name, sizeof name, "%s", path);
    else if (!Folder_Of(path, name, sizeof name))
        return false;
    ULARGE_INTEGER available;
    DWORD sectors, bytes, free_clusters, clusters;
    if (!GetDiskFreeSpaceExA(name, &available, nullptr, nullptr) ||
        !GetVolumePathNameA(name, volume, sizeof volume) ||
        !GetDiskFreeSpaceA(volume, &sectors, &bytes, &free_clusters, &clusters))
        return false;
    space->device = 14695981039346656037ULL;    // FNV-1a over the volume's path
    for (const char *c = volume; *c; c++)
        space->device = (space->device ^ (unsigned char)*c) * 1099511628211ULL;
    space->block = (unsigned long long)sectors * bytes;
    space->free_bytes = available.QuadPart;
    return true;
}

// Windows sets no limit on the size of the files a process writes.
long long Plat_File_Size_Limit()
{
    return -1;
}

void Plat_Free(void *p, size_t)
{
    free(p);
}

void Plat_Binary_Console()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void Plat_Clear_Screen()
{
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

// A console shows UTF-8 and ANSI colours once it is asked to (one older
// than Windows 10 refuses); whatever is not a console is a file or a pipe,
// NUL included.
bool Plat_Color_Terminal()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(console, &mode))
        return false;
    SetConsoleOutputCP(CP_UTF8);
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
