// VORNTAL: reads the BBS's transfer log and writes TOPDOWN, the screen of
// download statistics the BBS shows its callers. No arguments, no questions:
// it runs from the BBS's nightly event and every exit has status 0. This
// file is the run itself, step by step. Only the help and version words are
// answered on the command line; a nightly event may pass other words, and
// they are ignored.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>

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

static void Open_Log()
{
    Con_Printf("Opening Stats file....\n");
    if (inputfilename_too_long) {
        Con_Printf("The log name in %s is longer than %zu characters!\n", ConfigFileName,
                   LogNameCapacity - 1);
        End_Run();
    }
    if (!Dos_Open(&infile, inputfilename, false)) {
        const char *shown = Visible_Text(inputfilename);
        if (infile.not_regular)
            Con_Printf("Cannot read %s: not a regular file\n", shown);
        else
            Con_Printf("Cannot open %s or %s not found!\n", shown, shown);
        End_Run();
    }
    // A log that opens but cannot be read (a failing disk) is found before
    // anything is written.
    Dos_Refill(&infile);
    Check_Log_Read("");
}

static void Refuse_Report(const char *reason)
{
    Con_Printf("Cannot write %s: %s\n", ReportFileName, reason);
    End_Run();
}

// The lock lies where the report's temporary file goes, beside the file
// that TOPDOWN is or leads to: that folder must be writable for any run to
// succeed (the BBS's own directory may be read-only, with TOPDOWN a link
// into its display folder), and runs from two node directories whose
// TOPDOWN leads to one display file lock each other out. A lock that cannot
// be taken ends the run before anything is written, and so does a TOPDOWN
// that leads to a file named as the run names its temporary files.
static int LinkError;

static void Lock_Report()
{
    LinkError = Plat_Link_Target(ReportFileName, report_path, sizeof report_path) ? 0 : errno;
    // Such a file would be cleared away as a killed run's leftover.
    if (!LinkError && Is_Temporary_Name(report_path)) {
        Con_Printf("Cannot write %s: it leads to %s, a temporary file's name\n", ReportFileName,
                   Visible_Text(report_path));
        End_Run();
    }
    char lock[PathCapacity];
    if (LinkError || !Name_Beside(report_path, LockFileName, lock, sizeof lock))
        snprintf(lock, sizeof lock, "%s", LockFileName);
    bool not_regular;
    int held = Plat_Lock(lock, &not_regular);
    if (held == 0) {
        Con_Printf("Another VORNTAL run is working here: nothing done.\n");
        End_Run();
    }
    if (held < 0) {
        Con_Printf("Cannot lock %s (%s): nothing done.\n", Visible_Text(lock),
                   not_regular ? "not a regular file" : strerror(errno));
        End_Run();
    }
}

// The report is written to this run's temporary file beside the file that
// TOPDOWN is (or leads to, through a symbolic link, so that a link into the
// BBS's display folder keeps working); TOPDOWN itself is not touched until
// that file is complete. What TOPDOWN leads to must be a regular file or
// nothing yet: a rename next to a device would replace the device node.
static void Open_Report()
{
    if (Plat_Same_Names(ReportFileName, ConfigFileName)) {
        Con_Printf("%s is %s: nothing done.\n", ReportFileName, ConfigFileName);
        End_Run();
    }
    if (LinkError)
        Refuse_Report(strerror(LinkError));
    FileFactsType facts;
    Plat_File_Facts(report_path, &facts);
    if (facts.exists && !facts.regular)
        Refuse_Report("not a regular file");
    // The log is not the file TOPDOWN leads to.
    Refuse_Log_That_Is(report_path, ReportFileName);
    // A read-only TOPDOWN is the sysop's to keep, though a rename could
    // replace it.
    if (facts.exists && !facts.writable) {
        Con_Printf("Cannot create %s: %s\n", ReportFileName, strerror(EACCES));
        End_Run();
    }
    char tried[PathCapacity];
    if (!Create_Whole(&outfile, report_path, ReportTemporaryBase,
                      facts.exists ? report_path : nullptr, tried, sizeof tried)) {
        Con_Printf("Cannot create %s: %s\n", Visible_Text(tried), strerror(outfile.error));
        End_Run();
    }
}

// Until the rename TOPDOWN is last night's report; "Writing Reports" is
// said only once the new one stands in its place.
static void Replace_Report()
{
    bool mixed;
    int error = Put_In_Place(&outfile, report_path, true, &mixed);
    if (error == TemporaryChanged) {
        Con_Printf("\n\nCannot write %s: %s was changed by another program\n", ReportFileName,
                   Visible_Text(temporary_path));
        End_Run();
    }
    if (error) {
        Con_Printf("\n\nCannot write %s: %s%s\n", ReportFileName, strerror(error),
                   mixed ? " (TOPDOWN holds the new report's start and the old one's end)" : "");
        End_Run();
    }
}

static bool Is_Word(const char *arg, const char *word)
{
    return word && strcmp(arg, word) == 0;
}

// Answers --help and --version before anything is cleared, read or written.
static void Answer_Command_Line(int argc, char **argv)
{
    for (int k = 1; k < argc; k++) {
        const char *arg = argv[k];
        if (Is_Word(arg, "--version") || Is_Word(arg, "-V")) {
            Con_Printf("VORNTAL %s\n", VersionText);
            End_Run();
        }
        if (Is_Word(arg, "--help") || Is_Word(arg, "-h") || Is_Word(arg, PlatHelpSwitch)) {
            Con_Printf("Usage: vorntal [--help | --version]\n"
                       "Run from the BBS's directory with no arguments, it reads %s there\n"
                       "(written with the defaults when missing) and the transfer log that\n"
                       "%s names (DOWNLOAD.TXT by default), and writes %s there: the\n"
                       "download statistics screen the BBS shows its callers.\n"
                       "  %-15s show this help\n"
                       "  %-15s show the version\n"
                       "Both touch no file. More in the manual page vorntal(1) and the README.\n",
                       ConfigFileName, ConfigFileName, ReportFileName,
                       PlatHelpSwitch ? "-h, --help, /?" : "-h, --help", "-V, --version");
            End_Run();
        }
    }
}

int main(int argc, char **argv)
{
    Con_Start_Run();
    Answer_Command_Line(argc, argv);
    Con_Clear();
    Con_Printf("Transfer Tally Maker VORNTAL.EXE v%s \n", VersionText);
    Con_Printf("Download statistics for your callers, written to %s\n", ReportFileName);
    Lock_Report();
    Read_Config();
    Build_Colors();
    Open_Log();
    Open_Report();
    Con_Today(&today);
    Write_Report_Heading(&outfile);
    NumFiles = NumDnlds = NumUplds = 0;
    File_Stats(&outfile);
    Dos_Close(&infile);
    Replace_Report();
    Con_Printf("\n\nWriting Reports to disk....   ");
    Con_Printf("\n\n");
    End_Run();
}
