// --check: the run's own steps in a checking mode (`checking`), each looking
// and saying what it finds instead of doing it. This file holds what the
// steps say: one line for each, and last the line that tells whether a run
// would write TOPDOWN, or the line a run would first stop on, in the run's
// order. The check goes on past a stop, so that every setting is seen.
// Nothing is created or written; a lock file that is there is tried for an
// instant, where a run takes it, and let go at once. A limit a run is
// certain to meet (memory, the file-size limit, free space) is foreseen
// from the report that the counting pass alone can give: figures only the
// parsing pass knows are taken at their narrowest, so its size is a lower
// bound, and a stop is foreseen only when even that does not fit.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>

char check_stop[CheckStopCapacity];
bool check_finished;

// What each colour digit shows on the PC's text screen.
static const char *const ColorShown[16] = {
    "black",     "blue",       "green",      "cyan",       "red",       "magenta",
    "brown",     "light grey", "dark grey",  "light blue", "light green", "light cyan",
    "light red", "light magenta", "yellow",  "bright white",
};

static void Note_Stop(const char *line)
{
    if (!check_stop[0])
        snprintf(check_stop, sizeof check_stop, "%s", line);
}

void Check_Lock(const char *lock, const char *line)
{
    if (line && strcmp(line, LockTakenLine) == 0)
        Con_Printf("Lock:     %s is held by a run working here now\n", Visible_Text(lock));
    else if (line)
        Con_Printf("Lock:     %s\n", line);
    else
        Con_Printf("Lock:     no run is working here\n");
    if (line)
        Note_Stop(line);
}

static const char *Source(bool from_file)
{
    return from_file ? ConfigFileName : "default";
}

void Check_Settings(bool existed, bool from_file)
{
    if (from_file)
        Con_Printf("Settings: from %s\n", ConfigFileName);
    else if (existed)
        Con_Printf("Settings: the defaults, as %s cannot be read\n", ConfigFileName);
    else if (int error = Plat_Create_Error(ConfigFileName))
        Con_Printf("Settings: the defaults; %s is not there, and a run would try to write it "
                   "but cannot (%s)\n",
                   ConfigFileName, strerror(error));
    else
        Con_Printf("Settings: the defaults; %s is not there, and a run would write it\n",
                   ConfigFileName);
}

// Build_Colors has said, as in a run, which words are no colour.
void Check_Colors(bool from_file)
{
    for (const ColorSlotType &color : ColorSlots) {
        bool known = (unsigned char)Convert_Color(color.name) != UnknownColor;
        const char *word = known ? color.name : color.default_name;
        char digit = *color.digit;
        int value = digit <= '9' ? digit - '0' : digit - 'A' + 10;
        Con_Printf("Colour:   %-18s %-8s %s, digit %c (%s)\n", color.slot, word,
                   ColorShown[value], digit, known ? Source(from_file) : "default");
    }
}

void Check_Log_Open(const char *line, bool from_file)
{
    Con_Printf("Log:      %s (%s): %s\n", Visible_Text(inputfilename), Source(from_file),
               line ? line : "opens");
    if (line)
        Note_Stop(line);
}

// A report file's line: where it goes, what it holds (`detail`), and its
// refusal, the creation its temporary file would meet (named as a run
// names it: the temporary file, or `created_as`) or what a run would do. The line
// a run would say instead of writing it, or nullptr.
static const char *Check_File(const char *label, const char *detail,
                              const ReportTargetType *target, const char *line,
                              const char *created_as)
{
    char temporary[PathCapacity];
    int error = line || !Report_Temporary_Name(target, temporary, sizeof temporary)
                    ? 0 : Plat_Create_Error(temporary);
    Con_Printf("%s%s", label, Visible_Text(target->name));
    if (strcmp(target->path, target->name) != 0)
        Con_Printf(", which leads to %s", Visible_Text(target->path));
    Con_Printf("%s", detail);
    static char created[PathCapacity + 64];
    if (!line && error) {
        snprintf(created, sizeof created, "Cannot create %s: %s",
                 Visible_Text(created_as ? created_as : temporary), strerror(error));
        line = created;
    }
    if (line) {
        Con_Printf(": %s\n", line);
        return line;
    }
    FileFactsType facts;
    Plat_File_Facts(target->path, &facts);
    Con_Printf(facts.exists ? ": can be replaced\n" : ": not there yet, can be written\n");
    return nullptr;
}

// A run copying into the report by another name holds the file's own
// lock: tried, and let go at once.
void Check_Report(const ReportTargetType *report, const char *line)
{
    if (!line)
        line = Writer_Refusal(report, WriterBusyFormat);
    line = Check_File("Report:   ", "", report, line, nullptr);
    if (line)
        Note_Stop(line);
}

// The counts are the counting pass's, read as a run reads them; a log that
// did not open has none.
void Check_Counts(bool log_open, const char *line)
{
    if (!log_open)
        return;
    if (line)
        Con_Printf("Log:      %s\n", line);
    else
        Con_Printf("Log:      Downloads : %lld, Uploads : %lld\n", NumDnlds, NumUplds);
    if (line)
        Note_Stop(line);
}

void Check_Memory(const char *line)
{
    Con_Printf("Memory:   %s\n", line);
    Note_Stop(line);
}

// The lines are those the report's writer wrote into the counting stream;
// every row is one of them.
void Check_Table(const DosTextType *report, bool from_file)
{
    long long rows = TopDnldSize > 0 ? TopDnldSize : 0, lines = report->lines;
    Con_Printf("Table:    %lld rows (%s); %s will have %lld lines", rows, Source(from_file),
               ReportFileName, lines);
    if (lines > ScreenLines)
        Con_Printf("; %lld rows fit a %d-line screen", rows - (lines - ScreenLines), ScreenLines);
    Con_Printf("\n");
}

// Bytes a file of `bytes` takes on a file system of `block`-byte blocks.
static unsigned long long In_Blocks(long long bytes, unsigned long long block)
{
    unsigned long long b = block ? block : 1;
    return ((unsigned long long)bytes + b - 1) / b * b;
}

// The default VORNTAL.CFG a run would write first takes its room, on the
// report's file system too, when it is written at all.
static int Foreseen_Error(const ReportTargetType *report, long long bytes)
{
    long long limit = Plat_File_Size_Limit();
    if (limit >= 0 && bytes > limit)
        return EFBIG;
    long long config_bytes = Plat_File_Exists(ConfigFileName) ? 0 : Default_Config_Bytes();
    if (limit >= 0 && config_bytes > limit)
        config_bytes = 0;
    SpaceType beside, settings;
    if (!Plat_Space(report->path, true, &beside))
        return 0;
    unsigned long long need = In_Blocks(bytes, beside.block);
    if (config_bytes > 0 && Plat_Space(ConfigFileName, true, &settings) &&
        settings.device == beside.device && (unsigned long long)config_bytes <= settings.free_bytes)
        need += (unsigned long long)config_bytes;
    return need > beside.free_bytes ? ENOSPC : 0;
}

// The line of a limit a run is certain to meet writing `written`'s bytes
// as `target`, said on its own line, or nullptr.
static const char *Writing_Line(const ReportTargetType *target, const DosTextType *written)
{
    int error = Foreseen_Error(target, written->counted);
    if (!error)
        return nullptr;
    static char line[PathCapacity + 64];
    snprintf(line, sizeof line, "Cannot write %s: %s", Visible_Text(target->name),
             strerror(error));
    Con_Printf("Writing:  %s\n", line);
    return line;
}

void Check_Writing(const ReportTargetType *report, const DosTextType *written)
{
    const char *line = Writing_Line(report, written);
    if (line)
        Note_Stop(line);
}

// A file beside TOPDOWN: its own lock is tried as TOPDOWN's is. Its lines
// are those its writer wrote into the counting stream; with no parsing pass
// its figures are at their narrowest. The line a run would say instead of
// writing it, kept in `kept`, or nullptr.
static const char *Check_Extra(const char *label, const char *detail,
                               const ReportTargetType *target, const char *line,
                               const DosTextType *written, char *kept)
{
    if (!line)
        line = Writer_Refusal(target, ExtraBusyFormat);
    line = Check_File(label, detail, target, line, target->name);
    if (!line)
        line = Writing_Line(target, written);
    if (!line)
        return nullptr;
    snprintf(kept, CheckStopCapacity, "%s", line);
    return kept;
}

const char *Check_Callers(const ReportTargetType *bulletin, const char *line,
                          const DosTextType *written)
{
    static char kept[CheckStopCapacity];
    long long rows = TopDnldSize > 0 ? TopDnldSize : 0;
    char detail[64];
    snprintf(detail, sizeof detail, " (%lld rows a table, %lld lines)", rows, written->lines);
    return Check_Extra("Callers:  ", detail, bulletin, line, written, kept);
}

const char *Check_Json(const ReportTargetType *json, const char *line, const DosTextType *written)
{
    static char kept[CheckStopCapacity];
    return Check_Extra("JSON:     ", " (every file ranked)", json, line, written, kept);
}

// The files a run would write, named as given: "TOPDOWN", "TOPDOWN and
// X", "TOPDOWN, X and Y".
static void Say_Files()
{
    const char *beside[2] = {callers_name, json_name};
    int count = 0;
    for (const char *name : beside)
        count += name != nullptr;
    Con_Printf("A run here would write %s", ReportFileName);
    for (const char *name : beside) {
        if (!name)
            continue;
        Con_Printf("%s%s", --count == 0 ? " and " : ", ", Visible_Text(name));
    }
    Con_Printf(".\n");
}

void Check_End(const char *bulletin_line, const char *json_line)
{
    check_finished = true;
    if (check_stop[0])
        Con_Printf("%s\n", check_stop);
    else if (bulletin_line || json_line)
        Con_Printf("%s\n", bulletin_line ? bulletin_line : json_line);
    else
        Say_Files();
    End_Run();
}
