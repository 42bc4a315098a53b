// The small platform layer: file opening with sharing, file kinds and
// identity, renaming and syncing, the one-run lock, the stops from outside,
// memory and the screen (platform_posix.cpp or platform_win.cpp, the only
// file that differs between the POSIX and the Windows build); the console,
// the date and the end of the process (console.cpp, the same everywhere).
#pragma once

#include "compiler.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct DateType;

// The error of a call that failed: errno, or EIO where the C library set
// none (a short fwrite or a failed fclose need not).
inline int Errno_Or_EIO()
{
    return errno ? errno : EIO;
}

// Every file is opened by name in the current directory (or by path) as a
// binary stream with sharing deny-none, unbuffered: the DOS text layer does
// its own buffering.
// For reading, without waiting (a FIFO would hold the open for ever):
// anything but a regular file is refused, closed again at once, with
// *not_regular set.
FILE *Plat_Open_Regular(const char *name, bool *not_regular);
// For writing a file afresh under a name no file has yet: created
// exclusively, so never through a link, into a node or over another run's
// file (EEXIST when the name is taken), and held by this run until
// Plat_Release_Held, so that no other run takes it for a killed run's
// leftover while this run may still put it in place. A failure after the
// create (no descriptor left for the hold) removes the file again, with
// its own errno.
FILE *Plat_Create(const char *name);
// True while `name` still refers to the file Plat_Create made last.
bool Plat_Held_Is(const char *name);
void Plat_Release_Held();
// This run's process number, for names no other live run uses.
unsigned long Plat_Process_Id();
// Removes `name` when it is what a killed run leaves: a regular file that
// no live run holds, or a symbolic link (never what it leads to). Anything
// else under the name is left alone.
void Plat_Remove_Leftover(const char *name);
// The names in a directory ("" for the current one), one at a time: open,
// then the next name until there is none, then close. One walk at a time.
bool Plat_Open_Directory(const char *directory);
const char *Plat_Next_Name();
void Plat_Close_Directory();
// For writing over an existing file from its start, without truncating it:
// a reader sees the old bytes until the new ones stand over them.
FILE *Plat_Open_For_Overwrite(const char *name);
// Cuts or extends an open file to `length` bytes.
bool Plat_Set_Length(FILE *f, long long length);
// Room for `length` bytes reserved on the disk for the open file, its
// length as readers see it unchanged (no run of NUL bytes shown past the
// old end): 0, or the errno of the failure (ENOSPC on a full disk). A file
// system that cannot reserve room answers 0, and the writes then find out.
// Only for a length beyond the file's own: Windows would cut the file to a
// smaller one.
int Plat_Reserve(FILE *f, long long length);
// The lock of one writer at a time on the open file itself, whatever name
// it was opened by, held until the file is closed: 1 when this process
// holds it (or the file system keeps no locks), 0 when another one does,
// -1 with errno set. Readers are not stopped by it (on Windows it covers a
// byte far past any file's end).
int Plat_Lock_Open(FILE *f);
// A tenth of a second, slept.
void Plat_Pause_A_Tenth();
// Gives the open file the mode of the existing file `like` and, when the
// run may, its owner and group. As far as the file system allows.
void Plat_Copy_Mode(FILE *f, const char *like);
// Writes what the system holds of the file through to the disk.
bool Plat_Sync(FILE *f);
// Starts writing `length` bytes of the file from `offset` to the disk
// without waiting for them, so that a later Plat_Sync has less to wait for;
// where the system offers no such thing, nothing.
void Plat_Start_Writeback(FILE *f, long long offset, long long length);
// Size of an open regular file, or -1 for anything else (device, pipe).
long long Plat_File_Size(FILE *f);
bool Plat_File_Exists(const char *name);
// What a name leads to, symbolic links followed.
struct FileFactsType {
    bool exists, regular, writable;
    unsigned long links;    // names the file has (hard links)
};
void Plat_File_Facts(const char *name, FileFactsType *facts);
// The path that a chain of symbolic links starting at name ends at (name
// itself when it is no link); that path need not exist. False, with errno
// set, when the chain loops or grows too long.
bool Plat_Link_Target(const char *name, char *path, size_t capacity);
// Renames from to to: over an existing file when replace is set, never
// otherwise. 0, or the errno of the failure; *copy_instead is set when the
// system refused a rename that a copy into `to` can stand in for: `to` held
// open by another program (Windows), or a mount point of its own (a
// bind-mounted file).
int Plat_Rename(const char *from, const char *to, bool replace, bool *copy_instead);
// The folder holding `path` written through to the disk, so that a rename
// in it survives a power cut (Windows writes a rename through): 0, or the
// errno of the failure.
int Plat_Sync_Directory_Of(const char *path);
// True when the open file f and the file called name (not what a link of
// that name leads to) are one and the same; Plat_Same_Names the same for
// what two names lead to.
bool Plat_Same_File(FILE *f, const char *name);
bool Plat_Same_Names(const char *a, const char *b);

// The advisory lock that lets one run at a time work on a report: 1 when
// this run holds it, 0 when another run does, -1 with errno set when the
// lock file cannot be opened or locked, *not_regular when it is anything
// but a regular file (a link, a directory, a node), which is never opened.
// Plat_Lock makes the lock file when it is missing, waits up to a second
// for a lock another process holds, and holds the lock until Plat_Unlock;
// the system releases it when the process ends. Plat_Try_Lock (--check)
// makes nothing, tries once and lets a lock it took go at once: a missing
// lock file answers 1.
constexpr int LockTries = 21;
constexpr int LockPauseMilliseconds = 50;
int Plat_Lock(const char *name, bool *not_regular);
int Plat_Try_Lock(const char *name, bool *not_regular);
void Plat_Unlock();
// 0 when a file could be created at `path` (its folder takes new files),
// else the errno its creation would meet. Nothing is made.
int Plat_Create_Error(const char *path);

// Standard input, output and error opened on the null device when they are
// closed, so that no file the run opens takes their place. Then the stops
// from outside: a broken pipe and a file-size limit make writes fail instead
// of ending the process, and an interrupt, a termination, a hang-up, a
// quit, an alarm (real or virtual), a user signal, a power failure (SIGPWR,
// where the system has it) or a CPU-time limit (SIGXCPU) (on Windows Ctrl-C,
// Ctrl-Break and a closed console window) is only noted, for
// Plat_Stop_Asked, so that the run can end through its own clean-up.
void Plat_Open_Std_Streams();
void Plat_Catch_Stops();
bool Plat_Stop_Asked();

// What a file system gives the user running the program, for --check's
// foresight: an id that tells file systems apart, the bytes free to this
// user, and the size of its blocks. For the file system of the folder
// that `path` lies in (folder set), or of `path` itself; false when the
// system cannot tell.
struct SpaceType {
    unsigned long long device, free_bytes, block;
};
bool Plat_Space(const char *path, bool folder, SpaceType *space);
// The largest file this process may write, or -1 for no limit.
long long Plat_File_Size_Limit();

// Zero-filled memory for the file table, or nullptr when there is none.
// Plat_Can_Reserve tells whether such memory could be had, taking it as
// Plat_Alloc_Zeroed does, touching none of it, and letting it go.
void *Plat_Alloc_Zeroed(size_t bytes);
bool Plat_Can_Reserve(size_t bytes);
void Plat_Free(void *p, size_t bytes);

// A count of a steady clock's ticks, different from run to run (the name
// hash's key comes from it), read without the C++ library, which the
// program would otherwise load for this alone.
uint64_t Plat_Clock_Ticks();

// Standard output and error made binary where the system would translate
// line ends, and the screen cleared when standard output is one.
void Plat_Binary_Console();
void Plat_Clear_Screen();
// Standard input and output made binary in the same way, for the
// previewer, which reads and writes screens rather than a transcript; true
// when standard output is a terminal that shows UTF-8 and ANSI colours.
bool Plat_Color_Terminal();

// The switches a Windows user types, in any letter case, besides the
// options that begin with '-': help, a quiet run and a check. And where the
// help sends the user for more: Windows has no manual pages, and its zip
// carries README.TXT instead.
#ifdef _WIN32
constexpr const char *PlatHelpSwitch = "/?";
constexpr const char *PlatQuietSwitch = "/Q";
constexpr const char *PlatCheckSwitch = "/CHECK";
constexpr const char *PlatMoreHelp = "README.TXT";
#else
constexpr const char *PlatHelpSwitch = nullptr;
constexpr const char *PlatQuietSwitch = nullptr;
constexpr const char *PlatCheckSwitch = nullptr;
constexpr const char *PlatMoreHelp = "the manual page vorntal(1) and the README";
#endif

// The console, the date, the start and the end of the process (console.cpp).
// Con_Start_Run comes before anything else of a run.
void Con_Start_Run();
void Con_Today(DateType *date);
[[noreturn]] void Con_Exit(int status);

// The transcript (Con_Clear, Con_Write, Con_Printf) is left out of a quiet
// run. Con_Message is every other line of a run, a warning or the line
// that ends it: in the transcript as it stands, or in a quiet run on
// standard error, one line without the blank lines around it. Con_Error
// writes to standard error always.
void Con_Clear();
void Con_Write(const char *text, size_t n);
void Con_Printf(const char *format, ...) VORNTAL_PRINTF(1, 2);
void Con_Message(const char *format, ...) VORNTAL_PRINTF(1, 2);
void Con_Error(const char *format, ...) VORNTAL_PRINTF(1, 2);
void Con_Flush();
