// The rules of a report file (TOPDOWN): where its name leads, the run's lock
// beside it, what it may not be, and how the new report is opened and put in
// place through the mechanics of replace.cpp. TOPDOWN's symbolic links are
// followed, so that a link into the BBS's display folder keeps working; what
// it leads to must be a regular file or nothing yet, and no temporary file's
// name; a read-only report is kept, and the log may not be the report. Every
// rule takes the report's target, found once, so that a second report file
// is ruled by calling the same functions with its own name.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

bool report_replaced;

void Find_Report_Target(const char *name, const char *base, ReportTargetType *target)
{
    target->name = name;
    target->base = base;
    target->link_error = Plat_Link_Target(name, target->path, sizeof target->path) ? 0 : errno;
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
// that the report is or leads to: that folder must be writable for any run
// to succeed (the BBS's own directory may be read-only, with TOPDOWN a link
// into its display folder), and runs from two node directories whose
// TOPDOWN leads to one display file lock each other out. A report that
// leads to a file named as the run names its temporary files, which would
// be cleared away as a killed run's leftover, is refused before the lock.
static const char *Lock_Path(const ReportTargetType *target, char *lock, size_t capacity)
{
    if (!target->link_error && Is_Temporary_Name(target->path))
        return Refusal("Cannot write %s: it leads to %s, a temporary file's name", target->name,
                       Visible_Text(target->path));
    if (target->link_error || !Name_Beside(target->path, LockFileName, lock, capacity))
        snprintf(lock, capacity, "%s", LockFileName);
    return nullptr;
}

// The line for the lock's answer (Plat_Lock's), or nullptr when it is held.
static const char *Lock_Line(int held, const char *lock, bool not_regular)
{
    if (held == 0)
        return LockTakenLine;
    if (held < 0)
        return Refusal("Cannot lock %s (%s): nothing done.", Visible_Text(lock),
                       not_regular ? "not a regular file" : strerror(errno));
    return nullptr;
}

const char *Take_Lock(const ReportTargetType *target, char *lock, size_t capacity)
{
    const char *line = Lock_Path(target, lock, capacity);
    if (line)
        return line;
    bool not_regular;
    int held = Plat_Lock(lock, &not_regular);
    return Lock_Line(held, lock, not_regular);
}

// A lock file that is not there yet is one the run would have to make.
const char *Try_Lock(const ReportTargetType *target, char *lock, size_t capacity)
{
    const char *line = Lock_Path(target, lock, capacity);
    if (line)
        return line;
    bool not_regular;
    int held = Plat_Try_Lock(lock, &not_regular);
    if (held > 0 && !Plat_File_Exists(lock)) {
        errno = Plat_Create_Error(lock);
        held = errno ? -1 : 1;
    }
    return Lock_Line(held, lock, not_regular);
}

void Lock_Report(const ReportTargetType *target)
{
    char lock[PathCapacity];
    const char *line = checking ? Try_Lock(target, lock, sizeof lock)
                                : Take_Lock(target, lock, sizeof lock);
    if (checking)
        Check_Lock(lock, line);
    else if (line) {
        Con_Message("%s\n", line);
        End_Run();
    }
}

bool Report_Temporary_Name(const ReportTargetType *target, char *out, size_t capacity)
{
    const TemporaryNamesType names = {target->base, TemporaryEnding, false};
    return Temporary_Name(target->path, &names, 0, out, capacity);
}

// A rename next to a device would replace the device node, so what the
// report leads to must be a regular file or nothing yet.
const char *Report_Refusal(const ReportTargetType *target)
{
    if (Plat_Same_Names(target->name, ConfigFileName))
        return Refusal("%s is %s: nothing done.", target->name, ConfigFileName);
    if (target->link_error)
        return Refusal("Cannot write %s: %s", target->name, strerror(target->link_error));
    FileFactsType facts;
    Plat_File_Facts(target->path, &facts);
    if (facts.exists && !facts.regular)
        return Refusal("Cannot write %s: not a regular file", target->name);
    char temporary[PathCapacity];
    if (!Report_Temporary_Name(target, temporary, sizeof temporary))
        return Refusal("Cannot write %s: %s", target->name, strerror(ENAMETOOLONG));
    // A log that is the file the run replaces would be lost.
    if (infile.file && Plat_Same_File(infile.file, target->path))
        return Refusal("%s names %s as the log, but that is the report file %s: nothing done.",
                       ConfigFileName, Visible_Text(inputfilename), target->name);
    // A read-only report is the sysop's to keep, though a rename could
    // replace it.
    if (facts.exists && !facts.writable)
        return Refusal("Cannot create %s: %s", target->name, strerror(EACCES));
    return nullptr;
}

// The report is written to this run's temporary file beside its target;
// the report itself is not touched until that file is complete. A check
// writes it into a counting stream, whatever the rules said, for its size.
void Open_Report(const ReportTargetType *target)
{
    const char *line = Report_Refusal(target);
    if (checking) {
        Check_Report(target, line);
        Dos_Count_To(&outfile);
        return;
    }
    if (line) {
        Con_Message("%s\n", line);
        End_Run();
    }
    FileFactsType facts;
    Plat_File_Facts(target->path, &facts);
    const SparedType spared = {infile.file, {ConfigFileName, inputfilename}};
    char tried[PathCapacity];
    if (!Create_Whole(&outfile, target->path, target->base, facts.exists ? target->path : nullptr,
                      &spared, tried, sizeof tried)) {
        Con_Message("Cannot create %s: %s\n", Visible_Text(tried), strerror(outfile.error));
        End_Run();
    }
}

const char *Writer_Refusal(const ReportTargetType *target)
{
    bool not_regular;
    FILE *f = Plat_Open_Regular(target->path, &not_regular);
    int held = f ? Plat_Lock_Open(f) : 1;
    if (f)
        fclose(f);
    return held == 0 ? Refusal(WriterBusyFormat, target->name) : nullptr;
}

// The line for a report that is not in place, with what TOPDOWN holds.
static const char *Failure_Line(const ReportTargetType *target, ReplaceResultType put)
{
    if (put.kind == REPLACE_BUSY)
        return Refusal(WriterBusyFormat, target->name);
    if (put.error == TemporaryChanged)
        return Refusal("Cannot write %s: %s was changed by another program", target->name,
                       Visible_Text(temporary_path));
    if (put.kind == REPLACE_MIXED)
        return Refusal("Cannot write %s: %s (%s holds the new report's start and the old one's end)",
                       target->name, strerror(put.error), target->name);
    return Refusal("Cannot write %s: %s", target->name, strerror(put.error));
}

// Until it is put in place the report is last night's; "Writing Reports"
// is said only once the new one stands there. A sync that failed after that
// is a warning: the report is there, but may not survive a power cut.
const char *Replace_Report(const ReportTargetType *target)
{
    if (checking) {
        Check_Writing(target, &outfile);
        return nullptr;
    }
    ReplaceResultType put = {REPLACE_KEPT, Close_Whole(&outfile)};
    if (put.error == 0) {
        Hold_Stops();
        put = Put_In_Place(target->path, true);
    }
    if (put.kind == REPLACE_STOPPED)
        End_Stopped();
    if (!Replaced(put.kind)) {
        Con_Message("\n\n%s\n", Failure_Line(target, put));
        End_Run();
    }
    report_replaced = true;
    if (put.kind == REPLACE_UNSYNCED)
        return Refusal("Cannot sync %s: %s (the new report is in place)", target->name,
                       strerror(put.error));
    if (put.kind == REPLACE_FOLDER_UNSYNCED)
        return Refusal("Cannot sync the folder of %s: %s (the new report is in place)",
                       target->name, strerror(put.error));
    return nullptr;
}
