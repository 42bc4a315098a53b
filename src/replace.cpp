// Files replaced whole: the rules and the mechanics. The report and the
// default configuration are written to a temporary file beside the file they
// become, synced, and only then put in place by a rename, so that a kill, a
// full disk, a read error or a stop from outside leaves the old file byte for
// byte as it was and a BBS showing the report never sees half of one. Where
// the rename cannot serve (the report has more than one hard link, or the
// system refuses to rename over a file another process holds open), the
// complete temporary file is copied into the old one. The report's rules:
// TOPDOWN's symbolic links are followed, what it leads to must be a regular
// file or nothing yet, a read-only TOPDOWN is kept, and the log may be
// neither the report nor its temporary file.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>

char temporary_path[PathCapacity];
char report_path[PathCapacity];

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
        return Errno_Or_EIO();
    FILE *to = Plat_Open_Truncated(target);
    if (!to) {
        int error = Errno_Or_EIO();
        fclose(from);
        return error;
    }
    *cut = true;
    static char block[1 << 16];
    int error = 0;
    size_t n;
    while (error == 0 && (n = fread(block, 1, sizeof block, from)) > 0)
        if (fwrite(block, 1, n, to) != n)
            error = Errno_Or_EIO();
    if (error == 0 && ferror(from))
        error = Errno_Or_EIO();
    if (error == 0 && !Plat_Sync(to))
        error = Errno_Or_EIO();
    if (fclose(to) != 0 && error == 0)
        error = Errno_Or_EIO();
    fclose(from);
    if (error == 0)
        *cut = false;
    return error;
}

int Replace_By_Temporary(const char *temporary, const char *target, bool replace, bool *cut)
{
    *cut = false;
    FileFactsType facts;
    Plat_File_Facts(target, &facts);
    bool copy = replace && facts.links > 1, held_open = false;
    int error = copy ? 0 : Plat_Rename(temporary, target, replace, &held_open);
    if (copy || held_open)
        error = Copy_Into(temporary, target, cut);
    if (error != 0 || copy || held_open)
        remove(temporary);
    return error;
}

void Remove_Temporary()
{
    if (temporary_path[0])
        remove(temporary_path);
    temporary_path[0] = '\0';
}

int Put_In_Place(DosTextType *s, const char *target, bool replace, bool *cut)
{
    *cut = false;
    if (!Dos_Close(s)) {
        Remove_Temporary();
        return s->error;
    }
    Stop_If_Asked();
    if (replace)
        stops_held = true;
    int error = Replace_By_Temporary(temporary_path, target, replace, cut);
    temporary_path[0] = '\0';
    return error;
}

// A log that is one of the files the run writes would be lost: the file at
// `path`, called `name` in the message.
static void Refuse_Log_That_Is(const char *path, const char *name)
{
    if (!Plat_Same_File(infile.file, path))
        return;
    Con_Printf("%s names %s as the log, but that is the report file %s: nothing done.\n",
               ConfigFileName, Visible_Text(inputfilename), name);
    End_Run();
}

static void Refuse_Report(const char *reason)
{
    Con_Printf("Cannot write %s: %s\n", ReportFileName, reason);
    End_Run();
}

// The report is written to TOPDOWN.TMP beside the file that TOPDOWN is (or
// leads to, through a symbolic link, so that a link into the BBS's display
// folder keeps working); TOPDOWN itself is not touched until that file is
// complete. What TOPDOWN leads to must be a regular file or nothing yet: a
// rename next to a device would replace the device node.
void Open_Report()
{
    if (Plat_Same_Names(ReportFileName, ConfigFileName)) {
        Con_Printf("%s is %s: nothing done.\n", ReportFileName, ConfigFileName);
        End_Run();
    }
    if (!Plat_Link_Target(ReportFileName, report_path, sizeof report_path))
        Refuse_Report(strerror(errno));
    FileFactsType facts;
    Plat_File_Facts(report_path, &facts);
    if (facts.exists && !facts.regular)
        Refuse_Report("not a regular file");
    char temporary[PathCapacity];
    if (!Temporary_Beside(report_path, ReportTemporaryName, temporary, sizeof temporary))
        Refuse_Report(strerror(ENAMETOOLONG));
    // The log is neither the file TOPDOWN leads to nor the file called
    // TOPDOWN.TMP, which is removed to make the new one (a link of that name
    // is removed, not what it leads to).
    Refuse_Log_That_Is(report_path, ReportFileName);
    Refuse_Log_That_Is(temporary, ReportTemporaryName);
    // A read-only TOPDOWN is the sysop's to keep, though a rename could
    // replace it.
    int error = facts.exists && !facts.writable ? EACCES : 0;
    if (error == 0 && !Create_Whole(&outfile, temporary, facts.exists ? report_path : nullptr))
        error = outfile.error;
    if (error) {
        Con_Printf("Cannot create %s: %s\n", ReportFileName, strerror(error));
        End_Run();
    }
}

// Until the rename TOPDOWN is last night's report; "Writing Reports" is
// said only once the new one stands in its place.
void Replace_Report()
{
    bool cut;
    int error = Put_In_Place(&outfile, report_path, true, &cut);
    if (error) {
        Con_Printf("\n\nCannot write %s: %s%s\n", ReportFileName, strerror(error),
                   cut ? " (TOPDOWN is cut short)" : "");
        End_Run();
    }
}
