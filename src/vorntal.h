// The program-wide values, the records and the entry points shared by every
// file of VORNTAL; nothing else. Each value is defined in the file whose role
// sets it, except where the core library (every file but the driver, linked
// by the tests and the benchmarks) needs it defined: `today`, set by the
// driver, is defined in report.cpp, which reads it. The fuzz target runs the
// program many times in one process and resets every program-wide value
// between runs, as the unit tests do, through tests/common/program_state.h:
// a new value must be reset there too.
#pragma once

#include "dostext.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr const char *VersionText = VORNTAL_VERSION;    // the build's project version
constexpr const char *ConfigFileName = "VORNTAL.CFG";
constexpr const char *ReportFileName = "TOPDOWN";
// The report and the default configuration are written under these names
// first, beside the file they become; the lock file stays in the directory.
constexpr const char *ReportTemporaryName = "TOPDOWN.TMP";
constexpr const char *ConfigTemporaryName = "VORNTAL.TMP";
constexpr const char *LockFileName = "VORNTAL.LCK";
constexpr size_t PathCapacity = 4096;

// ---------------------------------------------------------------- streams

// The configuration, the transfer log and the report.
extern DosTextType infile, outfile, config;

// A name for a console message: its bytes below 0x20 and 0x7F shown as '?',
// so that a byte the console would not show (or would act on) is seen. The
// text lives until the next call.
const char *Visible_Text(const char *text);

// Closes every open stream, removes the temporary file of a file not yet
// put in place, releases the lock, flushes the console and ends the process
// with status 0, as every exit of a run does.
[[noreturn]] void End_Run();
// Set once a stop can no longer be honoured (the report is being put in
// place, or the run is ending anyway).
extern bool stops_held;
// Ends the run when a stop was asked from outside and is not held.
void Stop_If_Asked();

// ---------------------------------------------------------------- files replaced whole

// A file is written under a temporary name beside it and put in place only
// when complete, so that whatever stops a run leaves the old file whole.
extern char temporary_path[PathCapacity];   // "" when no temporary file exists
// Where the report's bytes live: TOPDOWN, or the file its link leads to.
extern char report_path[PathCapacity];

// The temporary for a file at `path`: `temporary` in the same directory.
bool Temporary_Beside(const char *path, const char *temporary, char *out, size_t capacity);
// Opens the temporary file for writing; with `like` an existing file, the
// temporary takes its mode and owner.
bool Create_Whole(DosTextType *s, const char *temporary, const char *like);
// Closes the temporary (flushed and synced) and puts it in place as
// `target`, over an existing file when replace is set. 0, or the errno of
// the failure; *cut is set when the failure came while the old file was
// being overwritten by a copy (the one case that cannot keep it whole).
int Put_In_Place(DosTextType *s, const char *target, bool replace, bool *cut);
// Opens TOPDOWN's temporary file as outfile once the checks allow TOPDOWN to
// be replaced; Replace_Report puts it in place. Each ends the run with its
// one-line message when it cannot.
void Open_Report();
void Replace_Report();

// ---------------------------------------------------------------- configuration

// The log name is kept whole: a path may be as long as the system allows.
constexpr size_t LogNameCapacity = 4096;
constexpr size_t ColorNameCapacity = 9;      // "BMAGENTA" plus terminator
constexpr unsigned char UnknownColor = 0xFF;

extern char inputfilename[LogNameCapacity];
extern bool inputfilename_too_long;
extern char string[5];
extern int16_t TopDnldSize;
extern char screen_str[ColorNameCapacity];
extern char borderbg_str[ColorNameCapacity], borderfg_str[ColorNameCapacity];
extern char textbg_str[ColorNameCapacity], textfg_str[ColorNameCapacity];
extern char databg_str[ColorNameCapacity], datafg_str[ColorNameCapacity];
extern char screen_color[5], border_color[5], text_color[5], data_color[5];

void Read_Config();
char Convert_Color(const char *name);
void Build_Colors();

// ---------------------------------------------------------------- transfer log

// One record of the log as the reader consumes it. The comma-ended fields
// have one byte more than they can fill so that a field that reaches its
// limit without a comma still ends; CPS is wide enough for any real speed,
// and a longer speed word leaves in it a text of the same value.
struct DnldRecordType {
    char Type[4];
    char UserName[27];
    char Date[11];
    char Time[6];
    char FileName[14];
    char Protocol;
    char Errors[5];
    char CPS[32];
};

// One entry of the file table: 24 bytes.
struct RawFileData1 {
    char FileName[13];
    int32_t CPS;
    int32_t Num;
};
typedef RawFileData1 FileData;

// The one name order of the table: unsigned bytes, case significant, a
// prefix first.
inline bool Name_Before(const FileData *a, const FileData *b)
{
    return strncmp(a->FileName, b->FileName, sizeof(FileData::FileName)) < 0;
}

extern DnldRecordType DnldRecord;
extern long long NumDnlds, NumUplds, recordcount;
extern float ratio;
extern FileData *RawFileData;

void Read_To_Comma(DosTextType *s, char *field, int m);
void Read_Record(DosTextType *s);
// decimal-value of a speed field as DnldRecord.CPS holds it (eight bytes or
// more, whatever follows the text's end): Decimal_Value's result, faster.
int32_t Speed_Value(const char *text);
void Count_Log_Lines();
void Parse_Log_Records();
void Check_Log_Read(bool mid_line);
void File_Stats(DosTextType *out);

// ---------------------------------------------------------------- statistics

extern long long CPS_SUM, CPS_AVG, NumFiles;

void QuikSort_Files(long long left, long long right);
void QuikSort_Int(long long left, long long right);
// Sorts the recordcount stored entries of the table by name and merges each
// name's downloads into the first NumFiles entries (merge.cpp): by a faster
// method giving the same list, or, when exact is asked for, through
// QuikSort_Files.
void Merge_File_Names(bool exact);
void File_Table_Stats();

// A build with VORNTAL_EXACT_NAME_SORT=1 merges every table through
// QuikSort_Files, for comparing reports against the faster merge.
#ifndef VORNTAL_EXACT_NAME_SORT
#define VORNTAL_EXACT_NAME_SORT 0
#endif
constexpr bool ExactNameSortOnly = VORNTAL_EXACT_NAME_SORT;

// ---------------------------------------------------------------- report

struct DateType {
    int year, day, month;
};
extern DateType today;

void Write_Report_Heading(DosTextType *out);
void Write_Report_Body(DosTextType *out);
