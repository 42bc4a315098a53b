// Files written whole. The report and the default configuration are written
// to a temporary file beside the file they become, synced, and only then
// put in place by a rename, so that a kill, a full disk, a read error or a
// stop from outside leaves the old file byte for byte as it was and a BBS
// showing the report never sees half of one. Where the rename cannot serve
// (the report has more than one hard link, or the system refuses to rename
// over a file another process holds open), the complete temporary file is
// copied into the old one. A stop from outside is honoured at the next
// block read or written and before a file is put in place; from the
// report's rename on it is held, so that a run past that point finishes.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>

char temporary_path[PathCapacity];
char report_path[PathCapacity];
bool stops_held;

bool Temporary_Beside(const char *path, const char *temporary, char *out, size_t capacity)
{
    const char *slash = strrchr(path, '/');
    int directory = slash ? (int)(slash - path) + 1 : 0;
    return (size_t)snprintf(out, capacity, "%.*s%s", directory, path, temporary) < capacity;
}

bool Create_Whole(DosTextType *s, const char *temporary, const char *like)
{
    snprintf(temporary_path, sizeof temporary_path, "%s", temporary);
    if (!Dos_Open(s, temporary, true)) {
        temporary_path[0] = '\0';
        return false;
    }
    if (like)
        Plat_Copy_Mode(s->file, like);
    return true;
}

// The temporary file's bytes into `target`, which keeps its own name, links
// and mode; 0 or the errno of the failure, *cut once the target was
// truncated.
static int Copy_Into(const char *temporary, const char *target, bool *cut)
{
    bool not_regular;
    FILE *from = Plat_Open_Regular(temporary, &not_regular);
    if (!from)
        return errno ? errno : EIO;
    FILE *to = Plat_Open_Truncated(target);
    if (!to) {
        int error = errno ? errno : EIO;
        fclose(from);
        return error;
    }
    *cut = true;
    static char block[1 << 16];
    int error = 0;
    size_t n;
    while (error == 0 && (n = fread(block, 1, sizeof block, from)) > 0)
        if (fwrite(block, 1, n, to) != n)
            error = errno ? errno : EIO;
    if (error == 0 && ferror(from))
        error = errno ? errno : EIO;
    if (error == 0 && !Plat_Sync(to))
        error = errno ? errno : EIO;
    if (fclose(to) != 0 && error == 0)
        error = errno ? errno : EIO;
    fclose(from);
    if (error == 0)
        *cut = false;
    return error;
}

int Put_In_Place(DosTextType *s, const char *target, bool replace, bool *cut)
{
    *cut = false;
    if (!Dos_Close(s)) {
        remove(temporary_path);
        temporary_path[0] = '\0';
        return s->error;
    }
    Stop_If_Asked();
    if (replace)
        stops_held = true;
    FileFactsType facts;
    Plat_File_Facts(target, &facts);
    bool copy = replace && facts.links > 1, held_open = false;
    int error = copy ? 0 : Plat_Rename(temporary_path, target, replace, &held_open);
    if (copy || held_open)
        error = Copy_Into(temporary_path, target, cut);
    if (error != 0 || copy || held_open)
        remove(temporary_path);
    temporary_path[0] = '\0';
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
