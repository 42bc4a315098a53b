// VORNTAL: reads the BBS's transfer log and writes TOPDOWN, the screen of
// download statistics the BBS shows its callers. No questions: it runs from
// the BBS's nightly event, and every exit of a plain run has status 0. This
// file is the run itself, step by step; the words on the command line are
// answered before it starts (command_line.cpp). --check runs these same
// steps with `checking` set: each looks and says what it finds, and none
// does anything.
#include "platform.h"
#include "vorntal.h"

static void Show_Start()
{
    if (checking) {
        Con_Printf("What a run here would do (--check: nothing is changed)\n");
        return;
    }
    Con_Clear();
    Con_Printf("Transfer Tally Maker VORNTAL.EXE v%s \n", VersionText);
    Con_Printf("Download statistics for your callers, written to %s\n", ReportFileName);
}

// True when the settings come from VORNTAL.CFG; a check writes no default
// file.
static bool Load_Settings()
{
    bool existed = Plat_File_Exists(ConfigFileName);
    bool from_file = Read_Config(!checking);
    if (checking)
        Check_Settings(existed, from_file);
    Build_Colors();
    if (checking)
        Check_Colors(from_file);
    return from_file;
}

static void Open_Log(bool from_file)
{
    if (!checking)
        Con_Printf("Opening Stats file....\n");
    const char *line = Open_Log_File();
    if (checking) {
        Check_Log_Open(line, from_file);
        // A log that opened but cannot be read has nothing to count.
        if (line && infile.file)
            Dos_Release(&infile);
    } else if (line) {
        Con_Message("%s\n", line);
        End_Run();
    }
}

// "Writing Reports" is said once TOPDOWN stands in its place, with the
// warning of a sync that failed after that.
static void Say_Written(const char *warning)
{
    if (checking)
        return;
    Con_Printf("\n\nWriting Reports to disk....   ");
    Con_Printf("\n\n");
    if (warning)
        Con_Message("%s\n", warning);
}

// The log stays open until the files beside TOPDOWN are written: none may
// be the log, and the sweep spares it by the open file. The file table and
// the callers' table are kept for the JSON, which is written last.
int main(int argc, char **argv)
{
    Con_Start_Run();
    Answer_Command_Line(argc, argv);
    Show_Start();
    ReportTargetType report;
    Find_Report_Target(ReportFileName, ReportTemporaryBase, &report);
    Lock_Report(&report);
    bool from_file = Load_Settings();
    Open_Log(from_file);
    Open_Report(&report);
    Con_Today(&today);
    Write_Report_Heading(&outfile);
    NumFiles = NumDnlds = NumUplds = 0;
    Start_Callers();
    File_Stats(&outfile);
    if (checking)
        Check_Table(&outfile, from_file);
    Say_Written(Replace_Report(&report));
    ReportTargetType bulletin_target, json_target;
    const ReportTargetType *bulletin = Find_Extra(callers_name, &bulletin_target);
    const char *bulletin_line = Write_Callers_File(&report, bulletin);
    const char *json_line = Write_Json_File(&report, Find_Extra(json_name, &json_target), bulletin);
    Free_Callers();
    Free_File_Table();
    Dos_Close(&infile);
    if (checking)
        Check_End(bulletin_line, json_line);
    End_Run();
}
