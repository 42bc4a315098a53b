// Files replaced whole: the mechanics. A file is written to a temporary file
// beside the file it becomes, synced, and only then put in place by a rename
// (after which the directory is synced too), so that a kill, a full disk, a
// read error or a stop from outside leaves the old file byte for byte as it
// was and a BBS showing the report never sees half of one. Each temporary
// file has a name of its own, made exclusively and held while it exists, so
// that no run ever writes, renames or removes another live run's file: only
// what killed runs left is cleared. Where the rename cannot serve (the file
// has more than one hard link, it is a mount point of its own, or the system
// refuses to rename over a file another process holds open), the complete
// temporary file is copied over the old one from its start, and only then is
// the length set, so that a reader never finds the file empty. The copy is
// the one write that two names can bring to one file (two node folders whose
// TOPDOWN is one display file by hard links, two containers that bind-mount
// it), so it is done under the file's own lock, on the descriptor that
// writes; and it reserves its room first, so that a full disk fails before
// the old file is touched. A kill or a power cut during the copy can still
// leave the new file's start over the old one's end, until the next run
// writes it again; never an empty file.
#include "replace.h"
#include "platform.h"

#include <cerrno>
#include <cstring>

bool Name_Beside(const char *path, const char *name, char *out, size_t capacity)
{
    const char *slash = strrchr(path, '/');
    int directory = slash ? (int)(slash - path) + 1 : 0;
    return (size_t)snprintf(out, capacity, "%.*s%s", directory, path, name) < capacity;
}

const char *Last_Name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// BASE.<digits and hyphens>.TMP, for `base` or, when base is null, for
// either of the run's bases.
bool Is_Temporary_Of(const char *name, const char *base)
{
    if (!base)
        return Is_Temporary_Of(name, ReportTemporaryBase) ||
               Is_Temporary_Of(name, ConfigTemporaryBase);
    size_t n = strlen(base), ending = strlen(TemporaryEnding), length = strlen(name);
    if (length <= n + 1 + ending || strncmp(name, base, n) != 0 || name[n] != '.' ||
        strcmp(name + length - ending, TemporaryEnding) != 0)
        return false;
    for (size_t k = n + 1; k < length - ending; k++)
        if (!(name[k] >= '0' && name[k] <= '9') && name[k] != '-')
            return false;
    return true;
}

bool Is_Temporary_Name(const char *path)
{
    return Is_Temporary_Of(Last_Name(path), nullptr);
}

// A leftover that is a symbolic link is the link's own: removing it leaves
// what it leads to.
static bool Is_Spared(const char *leftover, const SparedType *spared)
{
    char target[PathCapacity];
    if (!Plat_Link_Target(leftover, target, sizeof target) || strcmp(target, leftover) != 0)
        return false;
    if (spared->open && Plat_Same_File(spared->open, leftover))
        return true;
    for (const char *name : spared->names)
        if (name && Plat_Same_Names(name, leftover))
            return true;
    return false;
}

void Clear_Leftovers(const char *path, const char *base, const SparedType *spared)
{
    char directory[PathCapacity], leftover[PathCapacity];
    snprintf(directory, sizeof directory, "%.*s", (int)(Last_Name(path) - path), path);
    if (!Plat_Open_Directory(directory))
        return;
    while (const char *name = Plat_Next_Name())
        if (Is_Temporary_Of(name, base) &&
            (size_t)snprintf(leftover, sizeof leftover, "%s%s", directory, name) < sizeof leftover &&
            !Is_Spared(leftover, spared))
            Plat_Remove_Leftover(leftover);
    Plat_Close_Directory();
}

// The process number makes the name; a name another process took (a run in
// another container may have the same number) or that something else stands
// under is passed over for the next: try k of TemporaryTries.
constexpr int TemporaryTries = 100;

bool Temporary_Name(const char *path, const TemporaryNamesType *names, int k, char *out,
                    size_t capacity)
{
    char name[PathCapacity];
    int n = k == 0 && !names->numbered
                ? snprintf(name, sizeof name, "%s.%lu%s", names->base, Plat_Process_Id(),
                           names->ending)
                : snprintf(name, sizeof name, "%s.%lu-%d%s", names->base, Plat_Process_Id(), k,
                           names->ending);
    return (size_t)n < sizeof name && Name_Beside(path, name, out, capacity);
}

FILE *Create_Beside(const char *path, const TemporaryNamesType *names, const char *like,
                    char *made, size_t capacity)
{
    for (int k = 0; k < TemporaryTries; k++) {
        if (!Temporary_Name(path, names, k, made, capacity)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        FILE *f = Plat_Create(made);
        if (f) {
            if (like)
                Plat_Copy_Mode(f, like);
            return f;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

ReplaceKind Wait_For_Writer(FILE *f, int tenths, int *error)
{
    for (int waited = 0;; waited++) {
        int held = Plat_Lock_Open(f);
        if (held > 0)
            return REPLACE_DONE;
        if (held < 0) {
            *error = Errno_Or_EIO();
            return REPLACE_KEPT;
        }
        if (Plat_Stop_Asked())
            return REPLACE_STOPPED;
        if (waited == tenths)
            return REPLACE_BUSY;
        Plat_Pause_A_Tenth();
    }
}

// A whole report of the largest table fits, and goes out in one write;
// anything larger goes in blocks of this size.
constexpr size_t CopyBlock = 4 << 20;

// What the target holds after a copy that ended on `error`: counted, not
// assumed. Old bytes are left only past what was written, and past the
// new length only when it could not be set.
static ReplaceKind Copy_Outcome(int error, long long written, long long length,
                                long long old_length, bool length_set)
{
    if (error == 0)
        return REPLACE_DONE;
    if (written == 0)
        return REPLACE_KEPT;
    if (written < length || (!length_set && old_length > length))
        return REPLACE_MIXED;
    return REPLACE_UNSYNCED;
}

// The temporary file from `from`, whose first `n` bytes are already in
// `block`, over the locked target from its start. Room for the new length is
// reserved first without changing the visible length, so that a full disk
// fails before the old report is touched; then the bytes, the length and
// the sync. The target is closed, which lets its lock go.
static ReplaceResultType Write_Copy(FILE *from, char *block, size_t n, long long length, FILE *to)
{
    long long old_length = Plat_File_Size(to), written = 0;
    int error = length > old_length ? Plat_Reserve(to, length) : 0;
    while (error == 0 && n > 0) {
        size_t put = fwrite(block, 1, n, to);
        written += (long long)put;
        if (put != n)
            error = Errno_Or_EIO();
        else if ((n = fread(block, 1, CopyBlock, from)) == 0 && ferror(from))
            error = Errno_Or_EIO();
    }
    if (error == 0 && written != length)
        error = EIO;    // the temporary file changed its length under us
    bool length_set = error == 0 && Plat_Set_Length(to, length);
    if (error == 0 && !length_set)
        error = Errno_Or_EIO();
    if (error == 0 && !Plat_Sync(to))
        error = Errno_Or_EIO();
    if (fclose(to) != 0 && error == 0)
        error = Errno_Or_EIO();
    return {Copy_Outcome(error, written, length, old_length, length_set), error};
}

// The temporary file over `target` from its start, which keeps its own
// name, links and mode. Its first block is read before the target is
// opened, so that a read error there leaves the old file whole.
static ReplaceResultType Copy_Into(const char *temporary, const char *target)
{
    bool not_regular;
    FILE *from = Plat_Open_Regular(temporary, &not_regular);
    if (!from)
        return {REPLACE_KEPT, Errno_Or_EIO()};
    static char block[CopyBlock];
    long long length = Plat_File_Size(from);
    size_t n = fread(block, 1, CopyBlock, from);
    FILE *to = ferror(from) ? nullptr : Plat_Open_For_Overwrite(target);
    ReplaceResultType result = {REPLACE_KEPT, to ? 0 : Errno_Or_EIO()};
    if (to)
        result.kind = Wait_For_Writer(to, CopyWaitTenths, &result.error);
    if (result.kind == REPLACE_DONE)
        result = Write_Copy(from, block, n, length, to);
    else if (to)
        fclose(to);
    fclose(from);
    return result;
}

// A rename that stands is the new file in place, whatever the folder's sync
// then says.
static ReplaceResultType Rename_Into(const char *temporary, const char *target, bool replace,
                                     bool *copy)
{
    int error = Plat_Rename(temporary, target, replace, copy);
    if (error)
        return {REPLACE_KEPT, error};
    error = Plat_Sync_Directory_Of(target);
    return {error ? REPLACE_FOLDER_UNSYNCED : REPLACE_DONE, error};
}

ReplaceResultType Replace_By_Temporary(const char *temporary, const char *target, bool replace)
{
    FileFactsType facts;
    Plat_File_Facts(target, &facts);
    bool copy = replace && facts.links > 1;
    ReplaceResultType result = {REPLACE_DONE, 0};
    if (!copy)
        result = Rename_Into(temporary, target, replace, &copy);
    if (copy)
        result = Copy_Into(temporary, target);
    if (copy || !Replaced(result.kind))
        remove(temporary);
    return result;
}
