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
#include <cstdarg>
#include <cstring>

char temporary_path[PathCapacity];
char report_path[PathCapacity];
bool report_replaced;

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

static char refusal[2 * PathCapacity + 160];

static const char *Refusal(const char *format, ...) VORNTAL_PRINTF(1, 2);
static const char *Refusal(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(refusal, sizeof refusal, format, ap);
    va_end(ap);
    return refusal;
}

// The report is written to TOPDOWN.TMP beside the file that TOPDOWN is (or
// leads to, through a symbolic link, so that a link into the BBS's display
// folder keeps working); TOPDOWN itself is not touched until that file is
// complete. What TOPDOWN leads to must be a regular file or nothing yet: a
// rename next to a device would replace the device node.
const char *Report_Refusal(char *temporary, size_t capacity)
{
    if (Plat_Same_Names(ReportFileName, ConfigFileName))
        return Refusal("%s is %s: nothing done.", ReportFileName, ConfigFileName);
    if (!Plat_Link_Target(ReportFileName, report_path, sizeof report_path))
        return Refusal("Cannot write %s: %s", ReportFileName, strerror(errno));
    FileFactsType facts;
    Plat_File_Facts(report_path, &facts);
    if (facts.exists && !facts.regular)
        return Refusal("Cannot write %s: not a regular file", ReportFileName);
    if (!Temporary_Beside(report_path, ReportTemporaryName, temporary, capacity))
        return Refusal("Cannot write %s: %s", ReportFileName, strerror(ENAMETOOLONG));
    // The log is neither the file TOPDOWN leads to nor the file called
    // TOPDOWN.TMP, which is removed to make the new one (a link of that name
    // is removed, not what it leads to). A log that is one of the files the
    // run writes would be lost.
    const char *const written[][2] = {{report_path, ReportFileName},
                                      {temporary, ReportTemporaryName}};
    for (const auto &file : written)
        if (infile.file && Plat_Same_File(infile.file, file[0]))
            return Refusal("%s names %s as the log, but that is the report file %s: nothing done.",
                           ConfigFileName, Visible_Text(inputfilename), file[1]);
    // A read-only TOPDOWN is the sysop's to keep, though a rename could
    // replace it.
    if (facts.exists && !facts.writable)
        return Refusal("Cannot create %s: %s", ReportFileName, strerror(EACCES));
    return nullptr;
}

void Open_Report()
{
    char temporary[PathCapacity];
    const char *line = Report_Refusal(temporary, sizeof temporary);
    if (line) {
        Con_Message("%s\n", line);
        End_Run();
    }
    FileFactsType facts;
    Plat_File_Facts(report_path, &facts);
    if (!Create_Whole(&outfile, temporary, facts.exists ? report_path : nullptr)) {
        Con_Message("Cannot create %s: %s\n", ReportFileName, strerror(outfile.error));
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
        Con_Message("\n\nCannot write %s: %s%s\n", ReportFileName, strerror(error),
                    cut ? " (TOPDOWN is cut short)" : "");
        End_Run();
    }
    report_replaced = true;
}
