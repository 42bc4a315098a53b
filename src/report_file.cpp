// The rules of a report file (TOPDOWN): where its name leads, the run's lock
// beside it, what it may not be, and how the new report is opened and put in
// place through the mechanics of replace.cpp. TOPDOWN's symbolic links are
// followed, so that a link into the BBS's display folder keeps working; what
// it leads to must be a regular file or nothing yet, and no temporary file's
// name; a read-only report is kept, and the log may not be the report. Every
// rule takes the report's target, found once, so that a file written beside
// TOPDOWN (the callers' bulletin) is ruled by the same functions with its
// own name; such a file may be none of the run's other files, and a failure
// of its own leaves TOPDOWN standing.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

bool report_replaced, extra_refused;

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
// TOPDOWN leads to one display file lock each other out. A report file that
// leads to a file named as the run names its temporary files (any of them,
// the callers' bulletin's and the JSON's too), which would be cleared away as a killed
// run's leftover, is refused before the lock.
static bool Is_Extra_Temporary(const char *path, const char *extra)
{
    return extra && Is_Temporary_Of(Last_Name(path), Extra_Base(extra));
}

static const char *Temporary_Refusal(const ReportTargetType *target)
{
    bool temporary = Is_Temporary_Name(target->path) ||
                     Is_Extra_Temporary(target->path, callers_name) ||
                     Is_Extra_Temporary(target->path, json_name);
    if (!target->link_error && temporary)
        return Refusal("Cannot write %s: it leads to %s, a temporary file's name", target->name,
                       Visible_Text(target->path));
    return nullptr;
}

static const char *Lock_Path(const ReportTargetType *target, char *lock, size_t capacity)
{
    const char *line = Temporary_Refusal(target);
    if (line)
        return line;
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

// Why the lock cannot be had beside the report's target: the line a run
// ends on, or nullptr; the lock's path is left in `lock`. The run takes the
// lock and holds it until it ends; a check only tries it, creating nothing,
// and lets it go at once (a lock file that is not there yet is one the run
// would have to make).
static const char *Take_Lock(const ReportTargetType *target, char *lock, size_t capacity)
{
    const char *line = Lock_Path(target, lock, capacity);
    if (line)
        return line;
    bool not_regular;
    int held = checking ? Plat_Try_Lock(lock, &not_regular) : Plat_Lock(lock, &not_regular);
    if (checking && held > 0 && !Plat_File_Exists(lock)) {
        errno = Plat_Create_Error(lock);
        held = errno ? -1 : 1;
    }
    return Lock_Line(held, lock, not_regular);
}

void Lock_Report(const ReportTargetType *target)
{
    char lock[PathCapacity];
    const char *line = Take_Lock(target, lock, sizeof lock);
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

// A rename next to a device would replace the device node, so what a
// report file leads to must be a regular file or nothing yet; its
// temporary file's name must fit too.
static const char *Path_Refusal(const ReportTargetType *target, FileFactsType *facts)
{
    if (target->link_error)
        return Refusal("Cannot write %s: %s", target->name, strerror(target->link_error));
    Plat_File_Facts(target->path, facts);
    if (facts->exists && !facts->regular)
        return Refusal("Cannot write %s: not a regular file", target->name);
    char temporary[PathCapacity];
    if (!Report_Temporary_Name(target, temporary, sizeof temporary))
        return Refusal("Cannot write %s: %s", target->name, strerror(ENAMETOOLONG));
    return nullptr;
}

// A read-only report file is the sysop's to keep, though a rename could
// replace it.
static const char *Read_Only_Refusal(const ReportTargetType *target, const FileFactsType *facts)
{
    if (facts->exists && !facts->writable)
        return Refusal("Cannot create %s: %s", target->name, strerror(EACCES));
    return nullptr;
}

static bool Is_Log(const ReportTargetType *target)
{
    return infile.file && Plat_Same_File(infile.file, target->path);
}

const char *Report_Refusal(const ReportTargetType *target)
{
    if (Plat_Same_Names(target->name, ConfigFileName))
        return Refusal("%s is %s: nothing done.", target->name, ConfigFileName);
    FileFactsType facts;
    const char *line = Path_Refusal(target, &facts);
    if (line)
        return line;
    // A log that is the file the run replaces would be lost.
    if (Is_Log(target))
        return Refusal("%s names %s as the log, but that is the report file %s: nothing done.",
                       ConfigFileName, Visible_Text(inputfilename), target->name);
    return Read_Only_Refusal(target, &facts);
}

const char *Extra_Base(const char *name)
{
    return Last_Name(name);
}

const ReportTargetType *Find_Extra(const char *name, ReportTargetType *target)
{
    if (!name)
        return nullptr;
    Find_Report_Target(name, Extra_Base(name), target);
    return target;
}

// One of the run's other files, by what the names lead to or, for a file
// not there yet, by the path.
static bool Is_File(const char *path, const char *other)
{
    return strcmp(path, other) == 0 || Plat_Same_Names(path, other);
}

static bool Is_Earlier(const ReportTargetType *target, const ReportTargetType *earlier)
{
    return earlier && !earlier->link_error && Is_File(target->path, earlier->path);
}

// A rename over the lock file would unlock later runs; over VORNTAL.CFG,
// the log, TOPDOWN or a file written earlier it would lose them.
const char *Extra_Refusal(const ReportTargetType *target, const ReportTargetType *report,
                          const ReportTargetType *earlier)
{
    const char *line = Temporary_Refusal(target);
    FileFactsType facts;
    if (!line)
        line = Path_Refusal(target, &facts);
    if (line)
        return line;
    char lock[PathCapacity] = "";
    Lock_Path(report, lock, sizeof lock);
    const char *other = Is_Log(target)                        ? "the log"
                        : Is_File(target->path, ConfigFileName) ? ConfigFileName
                        : Is_File(target->path, report->path)   ? report->name
                        : Is_File(target->path, lock)           ? LockFileName
                        : Is_Earlier(target, earlier)           ? earlier->name
                                                                : nullptr;
    if (other)
        return Refusal("Cannot write %s: it is %s", target->name, other);
    return Read_Only_Refusal(target, &facts);
}

// A report file is written to this run's temporary file beside its target;
// the file itself is not touched until that one is complete. The sweep
// before it spares the open log and what VORNTAL.CFG and the log's name
// lead to, whatever they are called.
static bool Create_Report_Temporary(const ReportTargetType *target, char *tried, size_t capacity)
{
    FileFactsType facts;
    Plat_File_Facts(target->path, &facts);
    const SparedType spared = {infile.file, {ConfigFileName, inputfilename}};
    return Create_Whole(&outfile, target->path, target->base, facts.exists ? target->path : nullptr,
                        &spared, tried, capacity);
}

// A check writes the report into a counting stream, whatever the rules
// said, for its size.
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
    char tried[PathCapacity];
    if (!Create_Report_Temporary(target, tried, sizeof tried)) {
        Con_Message("Cannot create %s: %s\n", Visible_Text(tried), strerror(outfile.error));
        End_Run();
    }
}

const char *Open_Extra(const ReportTargetType *target, const ReportTargetType *report,
                       const ReportTargetType *earlier)
{
    const char *line = Extra_Refusal(target, report, earlier);
    char tried[PathCapacity];
    if (!line && !Create_Report_Temporary(target, tried, sizeof tried))
        line = Refusal("Cannot create %s: %s", target->name, strerror(outfile.error));
    return line;
}

const char *Writer_Refusal(const ReportTargetType *target, const char *format)
{
    bool not_regular;
    FILE *f = Plat_Open_Regular(target->path, &not_regular);
    int held = f ? Plat_Lock_Open(f) : 1;
    if (f)
        fclose(f);
    return held == 0 ? Refusal(format, target->name) : nullptr;
}

// The line for a report file that is not in place, with what it holds;
// `busy` is the words for a file another run is writing.
static const char *Failure_Line(const ReportTargetType *target, ReplaceResultType put,
                                const char *busy)
{
    if (put.kind == REPLACE_BUSY)
        return Refusal(busy, target->name);
    if (put.error == TemporaryChanged)
        return Refusal("Cannot write %s: %s was changed by another program", target->name,
                       Visible_Text(temporary_path));
    if (put.kind == REPLACE_MIXED)
        return Refusal("Cannot write %s: %s (%s holds the new report's start and the old one's end)",
                       target->name, strerror(put.error), target->name);
    return Refusal("Cannot write %s: %s", target->name, strerror(put.error));
}

// Until it is put in place a report file is last night's. A sync that
// failed after that is a warning: the file is there, but may not survive a
// power cut.
static ReplaceResultType Put_Report(const ReportTargetType *target)
{
    ReplaceResultType put = {REPLACE_KEPT, Close_Whole(&outfile)};
    if (put.error == 0) {
        Hold_Stops();
        put = Put_In_Place(target->path, true);
    }
    return put;
}

static const char *Sync_Warning(const ReportTargetType *target, ReplaceResultType put)
{
    if (put.kind == REPLACE_UNSYNCED)
        return Refusal("Cannot sync %s: %s (the new report is in place)", target->name,
                       strerror(put.error));
    if (put.kind == REPLACE_FOLDER_UNSYNCED)
        return Refusal("Cannot sync the folder of %s: %s (the new report is in place)",
                       target->name, strerror(put.error));
    return nullptr;
}

// "Writing Reports" is said only once the new TOPDOWN stands there.
const char *Replace_Report(const ReportTargetType *target)
{
    if (checking) {
        Check_Writing(target, &outfile);
        return nullptr;
    }
    ReplaceResultType put = Put_Report(target);
    if (put.kind == REPLACE_STOPPED)
        End_Stopped();
    if (!Replaced(put.kind)) {
        Con_Message("\n\n%s\n", Failure_Line(target, put, WriterBusyFormat));
        End_Run();
    }
    report_replaced = true;
    return Sync_Warning(target, put);
}

// TOPDOWN is in place by now, whatever becomes of this file: a stop while
// waiting for another writer of it leaves this one file as it was.
const char *Replace_Extra(const ReportTargetType *target, bool *in_place)
{
    ReplaceResultType put = Put_Report(target);
    *in_place = Replaced(put.kind);
    if (put.kind == REPLACE_STOPPED)
        return Refusal("Run stopped: %s left as it was.", target->name);
    return *in_place ? Sync_Warning(target, put) : Failure_Line(target, put, ExtraBusyFormat);
}
