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
// The report and the default configuration are written first under a name
// of the run's own, BASE.<process number>.TMP, beside the file they become;
// the lock file lies beside the file the report becomes.
constexpr const char *ReportTemporaryBase = "TOPDOWN";
constexpr const char *ConfigTemporaryBase = "VORNTAL";
constexpr const char *TemporaryEnding = ".TMP";
constexpr const char *LockFileName = "VORNTAL.LCK";
constexpr size_t PathCapacity = 4096;
// The line a run ends on when another run holds the lock.
constexpr const char *LockTakenLine = "Another VORNTAL run is working here: nothing done.";

// ---------------------------------------------------------------- command line

// Looks at every word before anything is touched: an unknown option is
// refused (status 2), then help, the version and --check are answered and
// the process ends; otherwise it sets quiet for -q and the run goes on.
void Answer_Command_Line(int argc, char **argv);
// --check: tells what a run in this directory would do, changing nothing;
// the exit status, 0 when a run would write TOPDOWN, 1 otherwise.
int Check_Directory();

// ---------------------------------------------------------------- streams and the end of a run

// The configuration, the transfer log and the report (defined in run.cpp,
// which closes them at every exit).
extern DosTextType infile, outfile, config;

// A quiet run (-q, --quiet): the transcript is left out, every other line
// goes to standard error, and the exit status tells whether TOPDOWN was
// replaced.
extern bool quiet;
// Set while --check works: a stop ends it with status 1 too.
extern bool checking;
// Set once the new TOPDOWN stands in its place.
extern bool report_replaced;
// Closes every open stream, removes the temporary file of a file not yet
// put in place, releases the lock, flushes the console and ends the process:
// with status 0, as every exit of a run does, unless the run is quiet (or
// a check) and TOPDOWN was not replaced (status 1).
[[noreturn]] void End_Run();
// Set once a stop can no longer be honoured (the report is being put in
// place, or the run is ending anyway); Stop_If_Asked (dostext.h) honours
// the others.
extern bool stops_held;

// ---------------------------------------------------------------- files replaced whole

// A file is written under a temporary name beside it and put in place only
// when complete, so that whatever stops a run leaves the old file whole.
extern char temporary_path[PathCapacity];   // "" when no temporary file exists
// Where the report's bytes live: TOPDOWN, or the file its link leads to.
extern char report_path[PathCapacity];

// The file called `temporary` in the directory of the file at `path`.
bool Name_Beside(const char *path, const char *temporary, char *out, size_t capacity);
// True when the last name of `path` is one the run gives its temporary files.
bool Is_Temporary_Name(const char *path);
// The k-th name this run tries for its temporary file beside the file at
// `path`: BASE.<process number>.TMP, then BASE.<process number>-k.TMP.
bool Temporary_Name(const char *path, const char *base, int k, char *out, size_t capacity);
// Creates this run's temporary file beside the file at `path`, under a name
// made of `base` that no other file has, after clearing what killed runs
// left there under such names. With `like` an existing file, the temporary
// takes its mode and owner. The name tried last is left in `tried`, for the
// message when none could be made (s->error says why).
bool Create_Whole(DosTextType *s, const char *path, const char *base, const char *like,
                  char *tried, size_t capacity);
// Removes the run's temporary file, if it is still the run's.
void Remove_Temporary();
// Put_In_Place's answer when the temporary file's name no longer leads to
// the file this run wrote.
constexpr int TemporaryChanged = -1;
// Closes the temporary (flushed and synced) and puts it in place as
// `target`, over an existing file when replace is set. 0, TemporaryChanged
// or the errno of the failure; *mixed is set when the failure came while
// the old file was being overwritten by a copy (the one case that cannot
// keep it whole: it holds the new file's first bytes and the old one's
// rest, until the next run).
int Put_In_Place(DosTextType *s, const char *target, bool replace, bool *mixed);
// The same for a complete temporary file already closed (the previewer's):
// by a rename, or by a copy over a target that has other names, that is a
// mount point of its own or that another process holds open. The temporary
// is gone afterwards.
int Replace_By_Temporary(const char *temporary, const char *target, bool replace, bool *mixed);
// Why the lock cannot be had where a run takes it, beside the file TOPDOWN
// leads to (set in report_path, the lock's path in `lock`): the line a run
// ends on, or nullptr. With take the lock is taken and held; without
// (--check) nothing is created and a lock file is only tried. A TOPDOWN
// that leads to a temporary file's name is refused here, before anything
// is written.
const char *Lock_Refusal(bool take, char *lock, size_t capacity);
// Takes the lock, or ends the run with the refusal's line.
void Lock_Report();
// Why TOPDOWN cannot be replaced here, with the log open: the line a run
// ends on, or nullptr when it can. Needs report_path from Lock_Refusal, and
// sets `temporary`, the first name this run would try beside it; touches
// nothing.
const char *Report_Refusal(char *temporary, size_t capacity);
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

// The seven colour words in the file's order: where each word is stored,
// the digit Build_Colors makes of it, what it colours and its default name.
struct ColorSlotType {
    char *name;
    char *digit;
    const char *slot;
    const char *default_name;
};
constexpr size_t ColorSlotCount = 7;
extern const ColorSlotType ColorSlots[ColorSlotCount];

// Reads VORNTAL.CFG into the settings; a missing file is written with the
// defaults first when write_missing is set, and the defaults are used
// otherwise. True when the settings come from the file.
bool Read_Config(bool write_missing);
void Use_Default_Config();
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
// The parsing pass: usual records walked many at a time, or, when exact is
// asked for, every record read by Read_Record's steps.
void Parse_Log_Records(bool exact);
// Opens the log that VORNTAL.CFG names as infile and reads its first block:
// the line a run ends on when it cannot, or nullptr.
const char *Open_Log_File();
// The line a run ends on after a read error of the log, or nullptr.
const char *Log_Read_Error();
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

// The screen the BBS shows TOPDOWN on, and the lines of a report whose
// table has `rows` rows.
constexpr int ScreenLines = 25;
long long Report_Lines(long long rows);
void Write_Report_Heading(DosTextType *out);
void Write_Report_Body(DosTextType *out);
