// Windows platform layer: files, the lock, the console's stop events,
// memory and the screen. Windows enforces sharing modes, so every file is
// opened deny-none: the BBS may go on appending to its log and showing the
// report while VORNTAL holds them. Windows also refuses to rename over a
// file that any process holds open, which is the usual case while a caller
// views the report; the caller of Plat_Rename is told so and copies
// instead. The console is cleared through the console API, and only when
// standard output is a console (never in a file the nightly event redirects
// it to). Standard output is binary, so that a redirected transcript holds
// the same bytes as on any other system.
#include "platform.h"

#include <cerrno>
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

FILE *Plat_Create(const char *name)
{
    DeleteFileA(name);
    return Unbuffered(_fsopen(name, "wb", _SH_DENYNO));
}

FILE *Plat_Open_Truncated(const char *name)
{
    return Unbuffered(_fsopen(name, "wb", _SH_DENYNO));
}

// A new file takes the folder's permissions, as the old one did.
void Plat_Copy_Mode(FILE *, const char *)
{
}

bool Plat_Sync(FILE *f)
{
    return FlushFileBuffers(Handle_Of(f)) != 0;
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

// Opened for no access at all, so that no sharing mode of another process
// stands in the way.
static HANDLE Open_For_Facts(const char *name)
{
    return CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

int Plat_Rename(const char *from, const char *to, bool replace, bool *held_open)
{
    *held_open = false;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(from, to, flags))
        return 0;
    DWORD error = GetLastError();
    *held_open = replace && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION);
    return Errno_Of(error);
}

// A file is known by its volume and its index on that volume; names cannot
// tell (letter case, short names, "." and ".." in paths all name one file).
static bool Same_Handles(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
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

// One byte locked, past the end of the empty file: nobody reads it.
int Plat_Lock(const char *name)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    LockHandle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (LockHandle == INVALID_HANDLE_VALUE)
        LockHandle = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (LockHandle == INVALID_HANDLE_VALUE)
        return -1;
    OVERLAPPED at = {};
    if (LockFileEx(LockHandle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return 1;
    return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : -1;
}

void Plat_Unlock()
{
    if (LockHandle != INVALID_HANDLE_VALUE)
        CloseHandle(LockHandle);
    LockHandle = INVALID_HANDLE_VALUE;
}

// Closing the handle lets go of a lock it took.
bool Plat_Lock_Held(const char *name)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED at = {};
    bool held = !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
                GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(h);
    return held;
}

// A folder's read-only attribute does not keep new files out on Windows:
// only a missing folder does (permissions are found when the file is made).
int Plat_Create_Error(const char *path)
{
    char folder[MAX_PATH];
    const char *slash = strrchr(path, '/'), *backslash = strrchr(path, '\\');
    if (backslash > slash)
        slash = backslash;
    size_t length = slash ? (size_t)(slash - path) + 1 : 0;
    if (length >= sizeof folder)
        return ENAMETOOLONG;
    memcpy(folder, path, length);
    snprintf(folder + length, sizeof folder - length, ".");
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

void *Plat_Alloc_Zeroed(size_t bytes)
{
    return calloc(1, bytes);
}

void Plat_Free(void *p, size_t)
{
    free(p);
}

void Plat_Binary_Stdout()
{
    _setmode(_fileno(stdout), _O_BINARY);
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
