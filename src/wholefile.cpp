// Files written whole. The report and the default configuration are written
// to a temporary file beside the file they become, synced, and only then
// put in place by a rename (after which the directory is synced too), so
// that a kill, a full disk, a read error or a stop from outside leaves the
// old file byte for byte as it was and a BBS showing the report never sees
// half of one. Each run's temporary file has a name of its own, made
// exclusively and held while it exists, so that no run ever writes, renames
// or removes another live run's file: only what killed runs left is
// cleared. Where the rename cannot serve (the report has more than one hard
// link, it is a mount point of its own, or the system refuses to rename
// over a file another process holds open), the complete temporary file is
// copied over the old one from its start, and only then is the length set,
// so that a reader never finds the report empty. A stop from outside is
// honoured at the next block read or written and before a file is put in
// place; from the report's rename on it is held, so that a run past that
// point finishes.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>

char temporary_path[PathCapacity];
char report_path[PathCapacity];
bool stops_held;

static int Error_Or_EIO()
{
    return errno ? errno : EIO;
}

bool Name_Beside(const char *path, const char *temporary, char *out, size_t capacity)
{
    const char *slash = strrchr(path, '/');
    int directory = slash ? (int)(slash - path) + 1 : 0;
    return (size_t)snprintf(out, capacity, "%.*s%s", directory, path, temporary) < capacity;
}

static const char *Last_Name(const char *path)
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

// What killed runs left beside `path` under `base`'s temporary names; a live
// run's file is held, and stays.
static void Clear_Leftovers(const char *path, const char *base)
{
    char directory[PathCapacity], leftover[PathCapacity];
    snprintf(directory, sizeof directory, "%.*s", (int)(Last_Name(path) - path), path);
    if (!Plat_Open_Directory(directory))
        return;
    while (const char *name = Plat_Next_Name())
        if (Is_Temporary_Of(name, base) &&
            (size_t)snprintf(leftover, sizeof leftover, "%s%s", directory, name) < sizeof leftover)
            Plat_Remove_Leftover(leftover);
    Plat_Close_Directory();
}

// The run's process number makes the name; a name another run took (a run
// in another container may have the same number) or that something else
// stands under is passed over for the next.
constexpr int TemporaryTries = 100;

bool Create_Whole(DosTextType *s, const char *path, const char *base, const char *like,
                  char *tried, size_t capacity)
{
    Clear_Leftovers(path, base);
    for (int k = 0; k < TemporaryTries; k++) {
        char name[64];
        if (k == 0)
            snprintf(name, sizeof name, "%s.%lu%s", base, Plat_Process_Id(), TemporaryEnding);
        else
            snprintf(name, sizeof name, "%s.%lu-%d%s", base, Plat_Process_Id(), k, TemporaryEnding);
        if (!Name_Beside(path, name, tried, capacity)) {
            s->error = ENAMETOOLONG;
            return false;
        }
        if (Dos_Open(s, tried, true)) {
            snprintf(temporary_path, sizeof temporary_path, "%s", tried);
            if (like)
                Plat_Copy_Mode(s->file, like);
            return true;
        }
        if (s->error != EEXIST)
            return false;
    }
    return false;
}

void Drop_Temporary()
{
    if (temporary_path[0] && Plat_Held_Is(temporary_path))
        remove(temporary_path);
    temporary_path[0] = '\0';
    Plat_Release_Held();
}

// The temporary file's bytes over `target` from its start, which keeps its
// own name, links and mode; then its length, and the sync. 0 or the errno of
// the failure, *mixed once the target's first bytes were overwritten.
static int Copy_Into(const char *temporary, const char *target, bool *mixed)
{
    bool not_regular;
    FILE *from = Plat_Open_Regular(temporary, &not_regular);
    if (!from)
        return Error_Or_EIO();
    FILE *to = Plat_Open_For_Overwrite(target);
    if (!to) {
        int error = Error_Or_EIO();
        fclose(from);
        return error;
    }
    *mixed = true;
    static char block[1 << 16];
    int error = 0;
    long long length = 0;
    size_t n;
    while (error == 0 && (n = fread(block, 1, sizeof block, from)) > 0) {
        if (fwrite(block, 1, n, to) != n)
            error = Error_Or_EIO();
        length += (long long)n;
    }
    if (error == 0 && ferror(from))
        error = Error_Or_EIO();
    if (error == 0 && !Plat_Set_Length(to, length))
        error = Error_Or_EIO();
    if (error == 0 && !Plat_Sync(to))
        error = Error_Or_EIO();
    if (fclose(to) != 0 && error == 0)
        error = Error_Or_EIO();
    fclose(from);
    if (error == 0)
        *mixed = false;
    return error;
}

int Put_In_Place(DosTextType *s, const char *target, bool replace, bool *mixed)
{
    *mixed = false;
    if (!Dos_Close(s)) {
        Drop_Temporary();
        return s->error;
    }
    Stop_If_Asked();
    // The name stays for the message; the file under it is not this run's.
    if (!Plat_Held_Is(temporary_path)) {
        Plat_Release_Held();
        return TemporaryChanged;
    }
    if (replace)
        stops_held = true;
    FileFactsType facts;
    Plat_File_Facts(target, &facts);
    bool copy = replace && facts.links > 1;
    int error = copy ? 0 : Plat_Rename(temporary_path, target, replace, &copy);
    if (copy)
        error = Copy_Into(temporary_path, target, mixed);
    if (error != 0 || copy)
        Drop_Temporary();
    temporary_path[0] = '\0';
    Plat_Release_Held();
    return error;
}

void Stop_If_Asked()
{
    if (stops_held || !Plat_Stop_Asked())
        return;
    stops_held = true;
    Con_Printf("\n\nRun stopped: %s left as it was.\n", ReportFileName);
    End_Run();
}
