// VORNTAL: reads the BBS's transfer log and writes TOPDOWN, the screen of
// download statistics the BBS shows its callers. No arguments, no questions:
// it runs from the BBS's nightly event and every exit has status 0. This
// file is the run itself, step by step.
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
        Con_Printf("Cannot open %s or %s not found!\n", inputfilename, inputfilename);
        End_Run();
    }
    // Opening the report truncates it: a log that is the report would be lost.
    if (Plat_Same_File(infile.file, ReportFileName)) {
        Con_Printf("%s names %s as the log, but that is the report file %s: nothing done.\n",
                   ConfigFileName, inputfilename, ReportFileName);
        End_Run();
    }
    // A log that opens but cannot be read (a directory, a failing disk) is
    // found before TOPDOWN is truncated, so last night's report survives.
    Dos_Refill(&infile);
    Check_Log_Read("");
}

static void Open_Report()
{
    if (!Dos_Open(&outfile, ReportFileName, true)) {
        Con_Printf("Cannot create %s: %s\n", ReportFileName, strerror(outfile.error));
        End_Run();
    }
}

int main()
{
    Con_Clear();
    Con_Printf("Transfer Tally Maker VORNTAL.EXE v%s \n", VersionText);
    Con_Printf("Download statistics for your callers, written to %s\n", ReportFileName);
    Read_Config();
    Build_Colors();
    Open_Log();
    Open_Report();
    Con_Today(&today);
    Write_Report_Heading(&outfile);
    NumFiles = NumDnlds = NumUplds = 0;
    File_Stats(&outfile);
    Dos_Close(&infile);
    if (!Dos_Close(&outfile)) {
        Con_Printf("\n\nCannot write %s: %s\n", ReportFileName, strerror(outfile.error));
        End_Run();
    }
    Con_Printf("\n\nWriting Reports to disk....   ");
    Con_Printf("\n\n");
    End_Run();
}
