// VORNTAL: reads the BBS's transfer log and writes TOPDOWN, the screen of
// download statistics the BBS shows its callers. No questions: it runs from
// the BBS's nightly event, and every exit of a plain run has status 0. This
// file is the run itself, step by step; the words on the command line are
// answered before it starts (command_line.cpp).
#include "platform.h"
#include "vorntal.h"

static void Open_Log()
{
    Con_Printf("Opening Stats file....\n");
    const char *line = Open_Log_File();
    if (line) {
        Con_Message("%s\n", line);
        End_Run();
    }
}

int main(int argc, char **argv)
{
    Con_Start_Run();
    Answer_Command_Line(argc, argv);
    Con_Clear();
    Con_Printf("Transfer Tally Maker VORNTAL.EXE v%s \n", VersionText);
    Con_Printf("Download statistics for your callers, written to %s\n", ReportFileName);
    ReportTargetType report;
    Find_Report_Target(ReportFileName, ReportTemporaryBase, &report);
    Lock_Report(&report);
    Read_Config(true);
    Build_Colors();
    Open_Log();
    Open_Report(&report);
    Con_Today(&today);
    Write_Report_Heading(&outfile);
    NumFiles = NumDnlds = NumUplds = 0;
    File_Stats(&outfile);
    Dos_Close(&infile);
    const char *warning = Replace_Report(&report);
    Con_Printf("\n\nWriting Reports to disk....   ");
    Con_Printf("\n\n");
    if (warning)
        Con_Message("%s\n", warning);
    End_Run();
}
