// Files replaced whole: the rules and the mechanics. The report and the
// default configuration are written to a temporary file beside the file they
// become, synced, and only then put in place by a rename (after which the
// directory is synced too), so that a kill, a full disk, a read error or a
// stop from outside leaves the old file byte for byte as it was and a BBS
// showing the report never sees half of one. Each run's temporary file has
// a name of its own, made exclusively and held while it exists, so that no
// run ever writes, renames or removes another live run's file: only what
// killed runs left is cleared. Where the rename cannot serve (the report has
// more than one hard link, it is a mount point of its own, or the system
// refuses to rename over a file another process holds open), the complete
// temporary file is copied over the old one from its start, and only then
// is the length set, so that a reader never finds the report empty. The
// report's rules: the lock lies beside the file TOPDOWN leads to, TOPDOWN's
// symbolic links are followed, what it leads to must be a regular file or
// nothing yet and no temporary file's name, a read-only TOPDOWN is kept, and
// the log may not be the report.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

char temporary_path[PathCapacity];
char report_path[PathCapacity];
bool report_replaced;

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
// run's file is held, and stays. So does the log, whatever its name.
static void Clear_Leftovers(const char *path, const char *base)
{
    char directory[PathCapacity], leftover[PathCapacity];
    snprintf(directory, sizeof directory, "%.*s", (int)(Last_Name(path) - path), path);
    if (!Plat_Open_Directory(directory))
        return;
    while (const char *name = Plat_Next_Name())
        if (Is_Temporary_Of(name, base) &&
            (size_t)snprintf(leftover, sizeof leftover, "%s%s", directory, name) < sizeof leftover &&
            !(infile.file && Plat_Same_File(infile.file, leftover)))
            Plat_Remove_Leftover(leftover);
    Plat_Close_Directory();
}

// The run's process number makes the name; a name another run took (a run
// in another container may have the same number) or that something else
// stands under is passed over for the next: try k of TemporaryTries.
constexpr int TemporaryTries = 100;

bool Temporary_Name(const char *path, const char *base, int k, char *out, size_t capacity)
{
    char name[64];
    if (k == 0)
        snprintf(name, sizeof name, "%s.%lu%s", base, Plat_Process_Id(), TemporaryEnding);
    else
        snprintf(name, sizeof name, "%s.%lu-%d%s", base, Plat_Process_Id(), k, TemporaryEnding);
    return Name_Beside(path, name, out, capacity);
}

bool Create_Whole(DosTextType *s, const char *path, const char *base, const char *like,
                  char *tried, size_t capacity)
{
    Clear_Leftovers(path, base);
    for (int k = 0; k < TemporaryTries; k++) {
        if (!Temporary_Name(path, base, k, tried, capacity)) {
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

void Remove_Temporary()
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
        return Errno_Or_EIO();
    FILE *to = Plat_Open_For_Overwrite(target);
    if (!to) {
        int error = Errno_Or_EIO();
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
            error = Errno_Or_EIO();
        length += (long long)n;
    }
    if (error == 0 && ferror(from))
        error = Errno_Or_EIO();
    if (error == 0 && !Plat_Set_Length(to, length))
        error = Errno_Or_EIO();
    if (error == 0 && !Plat_Sync(to))
        error = Errno_Or_EIO();
    if (fclose(to) != 0 && error == 0)
        error = Errno_Or_EIO();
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

// The name stays for the message when it no longer leads to the run's
// file, which is then not the run's to remove.
int Put_In_Place(DosTextType *s, const char *target, bool replace, bool *mixed)
{
    *mixed = false;
    if (!Dos_Close(s)) {
        Remove_Temporary();
        return s->error;
    }
    Stop_If_Asked();
    if (!Plat_Held_Is(temporary_path)) {
        Plat_Release_Held();
        return TemporaryChanged;
    }
    if (replace)
        stops_held = true;
    int error = Replace_By_Temporary(temporary_path, target, replace, mixed);
    temporary_path[0] = '\0';
    Plat_Release_Held();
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

// The lock lies where the report's temporary file goes, beside the file
// that TOPDOWN is or leads to: that folder must be writable for any run to
// succeed (the BBS's own directory may be read-only, with TOPDOWN a link
// into its display folder), and runs from two node directories whose
// TOPDOWN leads to one display file lock each other out. A lock that cannot
// be taken ends the run before anything is written, and so does a TOPDOWN
// that leads to a file named as the run names its temporary files, which
// would be cleared away as a killed run's leftover.
static int LinkError;

const char *Lock_Refusal(bool take, char *lock, size_t capacity)
{
    LinkError = Plat_Link_Target(ReportFileName, report_path, sizeof report_path) ? 0 : errno;
    if (!LinkError && Is_Temporary_Name(report_path))
        return Refusal("Cannot write %s: it leads to %s, a temporary file's name", ReportFileName,
                       Visible_Text(report_path));
    if (LinkError || !Name_Beside(report_path, LockFileName, lock, capacity))
        snprintf(lock, capacity, "%s", LockFileName);
    bool not_regular;
    int held = Plat_Lock(lock, !take, &not_regular);
    // Only tried: a lock file that is not there yet is one the run would
    // have to make.
    if (held > 0 && !take && !Plat_File_Exists(lock)) {
        errno = Plat_Create_Error(lock);
        held = errno ? -1 : 1;
    }
    if (held == 0)
        return LockTakenLine;
    if (held < 0)
        return Refusal("Cannot lock %s (%s): nothing done.", Visible_Text(lock),
                       not_regular ? "not a regular file" : strerror(errno));
    return nullptr;
}

void Lock_Report()
{
    char lock[PathCapacity];
    const char *line = Lock_Refusal(true, lock, sizeof lock);
    if (line) {
        Con_Message("%s\n", line);
        End_Run();
    }
}

// The report is written to this run's temporary file beside the file that
// TOPDOWN is (or leads to, through a symbolic link, so that a link into the
// BBS's display folder keeps working); TOPDOWN itself is not touched until
// that file is complete. What TOPDOWN leads to must be a regular file or
// nothing yet: a rename next to a device would replace the device node.
const char *Report_Refusal(char *temporary, size_t capacity)
{
    if (Plat_Same_Names(ReportFileName, ConfigFileName))
        return Refusal("%s is %s: nothing done.", ReportFileName, ConfigFileName);
    if (LinkError)
        return Refusal("Cannot write %s: %s", ReportFileName, strerror(LinkError));
    FileFactsType facts;
    Plat_File_Facts(report_path, &facts);
    if (facts.exists && !facts.regular)
        return Refusal("Cannot write %s: not a regular file", ReportFileName);
    if (!Temporary_Name(report_path, ReportTemporaryBase, 0, temporary, capacity))
        return Refusal("Cannot write %s: %s", ReportFileName, strerror(ENAMETOOLONG));
    // A log that is the file the run replaces would be lost.
    if (infile.file && Plat_Same_File(infile.file, report_path))
        return Refusal("%s names %s as the log, but that is the report file %s: nothing done.",
                       ConfigFileName, Visible_Text(inputfilename), ReportFileName);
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
    char tried[PathCapacity];
    if (!Create_Whole(&outfile, report_path, ReportTemporaryBase,
                      facts.exists ? report_path : nullptr, tried, sizeof tried)) {
        Con_Message("Cannot create %s: %s\n", Visible_Text(tried), strerror(outfile.error));
        End_Run();
    }
}

// Until the rename TOPDOWN is last night's report; "Writing Reports" is
// said only once the new one stands in its place.
void Replace_Report()
{
    bool mixed;
    int error = Put_In_Place(&outfile, report_path, true, &mixed);
    if (error == TemporaryChanged) {
        Con_Message("\n\nCannot write %s: %s was changed by another program\n", ReportFileName,
                    Visible_Text(temporary_path));
        End_Run();
    }
    if (error) {
        Con_Message("\n\nCannot write %s: %s%s\n", ReportFileName, strerror(error),
                    mixed ? " (TOPDOWN holds the new report's start and the old one's end)" : "");
        End_Run();
    }
    report_replaced = true;
}
