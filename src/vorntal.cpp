// VORNTAL: reads the BBS's transfer log and writes TOPDOWN, the screen of
// download statistics the BBS shows its callers. No arguments, no questions:
// it runs from the BBS's nightly event and every exit has status 0. This
// file is the run itself, step by step. Only the help and version words are
// answered on the command line; a nightly event may pass other words, and
// they are ignored.
#include "platform.h"
#include "vorntal.h"

#include <cstring>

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
    Check_Log_Read(false);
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
    if (Plat_Lock(LockFileName) == 0) {
        Con_Printf("Another VORNTAL run is working here: nothing done.\n");
        End_Run();
    }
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
