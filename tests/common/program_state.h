// Every program-wide value of VORNTAL back to what a fresh process starts
// with, for the unit tests that call the program's functions and for the fuzz
// target, which runs the whole program once per input in one process. A new
// program-wide value in src/vorntal.h is reset here too.
#pragma once

#include "vorntal.h"

#include <cstring>

inline void Reset_Program_Values()
{
    memset(&infile, 0, sizeof infile);
    memset(&outfile, 0, sizeof outfile);
    memset(&config, 0, sizeof config);
    memset(inputfilename, 0, sizeof inputfilename);
    inputfilename_too_long = false;
    memset(string, 0, sizeof string);
    TopDnldSize = 0;
    for (char *name : {screen_str, borderbg_str, borderfg_str, textbg_str, textfg_str,
                       databg_str, datafg_str})
        memset(name, 0, ColorNameCapacity);
    for (char *code : {screen_color, border_color, text_color, data_color})
        memset(code, 0, 5);
    memset(&DnldRecord, 0, sizeof DnldRecord);
    NumDnlds = NumUplds = recordcount = 0;
    ratio = 0;
    RawFileData = nullptr;
    FileRanking = nullptr;
    CPS_SUM = CPS_AVG = NumFiles = 0;
    today = DateType{};
    memset(temporary_path, 0, sizeof temporary_path);
    stops_held = false;
    quiet = checking = false;
    memset(check_stop, 0, sizeof check_stop);
    check_finished = false;
    report_replaced = extra_refused = false;
    callers_name = json_name = nullptr;
    memset(excluded, 0, sizeof excluded);
    excluded_count = 0;
    memset(&callers, 0, sizeof callers);
}
