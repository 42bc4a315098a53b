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
// the length set, so that a reader never finds the file empty.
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
static bool Is_Temporary_Of(const char *name, const char *base)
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

// The temporary file's bytes over the target's from its start; their count
// in *length. 0 or the errno of the failure.
static int Copy_Bytes(FILE *from, FILE *to, long long *length)
{
    static char block[1 << 16];
    *length = 0;
    size_t n;
    while ((n = fread(block, 1, sizeof block, from)) > 0) {
        if (fwrite(block, 1, n, to) != n)
            return Errno_Or_EIO();
        *length += (long long)n;
    }
    return ferror(from) ? Errno_Or_EIO() : 0;
}

// The copied file cut to its new length, synced and closed.
static int Finish_Copy(FILE *to, long long length, int error)
{
    if (error == 0 && !Plat_Set_Length(to, length))
        error = Errno_Or_EIO();
    if (error == 0 && !Plat_Sync(to))
        error = Errno_Or_EIO();
    if (fclose(to) != 0 && error == 0)
        error = Errno_Or_EIO();
    return error;
}

// The temporary file over `target` from its start, which keeps its own name,
// links and mode; then its length, and the sync. 0 or the errno of the
// failure, *mixed once the target's first bytes were overwritten.
static int Copy_Into(const char *temporary, const char *target, bool *mixed)
{
    bool not_regular;
    FILE *from = Plat_Open_Regular(temporary, &not_regular);
    if (!from)
        return Errno_Or_EIO();
    FILE *to = Plat_Open_For_Overwrite(target);
    if (!to) {
        int error = Errno_Or_EIO();
        fclose(from);
        return error;
    }
    *mixed = true;
    long long length;
    int error = Copy_Bytes(from, to, &length);
    error = Finish_Copy(to, length, error);
    fclose(from);
    if (error == 0)
        *mixed = false;
    return error;
}

int Replace_By_Temporary(const char *temporary, const char *target, bool replace, bool *mixed)
{
    *mixed = false;
    FileFactsType facts;
    Plat_File_Facts(target, &facts);
    bool copy = replace && facts.links > 1;
    int error = copy ? 0 : Plat_Rename(temporary, target, replace, &copy);
    if (copy)
        error = Copy_Into(temporary, target, mixed);
    if (error != 0 || copy)
        remove(temporary);
    return error;
}
