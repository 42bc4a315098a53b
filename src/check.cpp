// --check: what a run in this directory would do, doing nothing. The lock,
// VORNTAL.CFG, the log and TOPDOWN are looked at in the order a run meets
// them and through the same code; nothing is created, written or locked (a
// lock file that is there is only tried, where a run takes it, and let go
// at once). One line for each, and last the line that tells whether a run
// would write TOPDOWN or the line a run would end on: the first refusal met
// in the run's order.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>

// What each colour digit shows on the PC's text screen.
static const char *const ColorShown[16] = {
    "black",     "blue",       "green",      "cyan",       "red",       "magenta",
    "brown",     "light grey", "dark grey",  "light blue", "light green", "light cyan",
    "light red", "light magenta", "yellow",  "bright white",
};

static char first_refusal[2 * PathCapacity + 160];

static void Note_Refusal(const char *line)
{
    if (!first_refusal[0])
        snprintf(first_refusal, sizeof first_refusal, "%s", line);
}

// Tried where a run takes it, beside the file TOPDOWN leads to.
static void Check_Lock(const ReportTargetType *report)
{
    char lock[PathCapacity];
    const char *line = Try_Lock(report, lock, sizeof lock);
    if (line && strcmp(line, LockTakenLine) == 0)
        Con_Printf("Lock:     %s is held by a run working here now\n", Visible_Text(lock));
    else if (line)
        Con_Printf("Lock:     %s\n", line);
    else
        Con_Printf("Lock:     no run is working here\n");
    if (line)
        Note_Refusal(line);
}

static const char *Source(bool from_file)
{
    return from_file ? ConfigFileName : "default";
}

static bool Check_Config()
{
    bool exists = Plat_File_Exists(ConfigFileName);
    bool from_file = Read_Config(false);
    if (from_file)
        Con_Printf("Settings: from %s\n", ConfigFileName);
    else if (exists)
        Con_Printf("Settings: the defaults, as %s cannot be read\n", ConfigFileName);
    else
        Con_Printf("Settings: the defaults; %s is not there, and a run would write it\n",
                   ConfigFileName);
    return from_file;
}

// The counts are the counting pass's, read as a run reads them.
static void Check_Log(bool from_file)
{
    Con_Printf("Log:      %s (%s): ", Visible_Text(inputfilename), Source(from_file));
    const char *line = Open_Log_File();
    if (!line) {
        Count_Log_Lines();
        line = Log_Read_Error();
    }
    if (line) {
        Con_Printf("%s\n", line);
        Note_Refusal(line);
        return;
    }
    Con_Printf("opens; Downloads : %lld, Uploads : %lld\n", NumDnlds, NumUplds);
}

static void Check_Table(bool from_file)
{
    long long rows = TopDnldSize > 0 ? TopDnldSize : 0, lines = Report_Lines(rows);
    Con_Printf("Table:    %lld rows (%s); %s will have %lld lines", rows, Source(from_file),
               ReportFileName, lines);
    if (lines > ScreenLines)
        Con_Printf("; %lld rows fit a %d-line screen", ScreenLines - Report_Lines(0), ScreenLines);
    Con_Printf("\n");
}

// Build_Colors says, as in a run, which words are no colour.
static void Check_Colors(bool from_file)
{
    Build_Colors();
    for (const ColorSlotType &color : ColorSlots) {
        bool known = (unsigned char)Convert_Color(color.name) != UnknownColor;
        const char *word = known ? color.name : color.default_name;
        char digit = *color.digit;
        int value = digit <= '9' ? digit - '0' : digit - 'A' + 10;
        Con_Printf("Colour:   %-18s %-8s %s, digit %c (%s)\n", color.slot, word,
                   ColorShown[value], digit, known ? Source(from_file) : "default");
    }
}

static void Check_Report(const ReportTargetType *report)
{
    char temporary[PathCapacity];
    const char *line = Report_Refusal(report);
    // A run copying into the report by another name holds the file's own
    // lock: tried, and let go at once.
    if (!line)
        line = Writer_Refusal(report);
    int error = line || !Report_Temporary_Name(report, temporary, sizeof temporary)
                    ? 0 : Plat_Create_Error(temporary);
    Con_Printf("Report:   %s", report->name);
    if (strcmp(report->path, report->name) != 0)
        Con_Printf(", which leads to %s", Visible_Text(report->path));
    char created[PathCapacity + 64];
    if (!line && error) {
        snprintf(created, sizeof created, "Cannot create %s: %s", Visible_Text(temporary),
                 strerror(error));
        line = created;
    }
    if (line) {
        Con_Printf(": %s\n", line);
        Note_Refusal(line);
        return;
    }
    FileFactsType facts;
    Plat_File_Facts(report->path, &facts);
    Con_Printf(facts.exists ? ": can be replaced\n" : ": not there yet, can be written\n");
}

int Check_Directory()
{
    Con_Printf("What a run here would do (--check: nothing is changed)\n");
    ReportTargetType report;
    Find_Report_Target(ReportFileName, ReportTemporaryBase, &report);
    Check_Lock(&report);
    bool from_file = Check_Config();
    Check_Log(from_file);
    Check_Table(from_file);
    Check_Colors(from_file);
    Check_Report(&report);
    if (infile.file)
        Dos_Release(&infile);
    if (first_refusal[0]) {
        Con_Printf("%s\n", first_refusal);
        return 1;
    }
    Con_Printf("A run here would write %s.\n", ReportFileName);
    return 0;
}
