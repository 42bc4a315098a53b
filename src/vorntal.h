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
#include "replace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr const char *VersionText = VORNTAL_VERSION;    // the build's project version
constexpr const char *ConfigFileName = "VORNTAL.CFG";
constexpr const char *ReportFileName = "TOPDOWN";
// The lock file lies beside the file the report becomes.
constexpr const char *LockFileName = "VORNTAL.LCK";
// The line a run ends on when another run holds the lock.
constexpr const char *LockTakenLine = "Another VORNTAL run is working here: nothing done.";
// How the line goes when another run is writing the report file itself
// (reached by another name), with the name this run reached it by.
constexpr const char *WriterBusyFormat = "Another VORNTAL run is writing %s: nothing done.";
// The same for a file written beside TOPDOWN, which is written by then.
constexpr const char *ExtraBusyFormat = "Cannot write %s: another VORNTAL run is writing it";

// ---------------------------------------------------------------- command line

// Looks at every word before anything is touched: an unknown option is
// refused (status 2), then help and the version are answered and the
// process ends; otherwise it sets quiet for -q, or checking for --check,
// and the run goes on.
void Answer_Command_Line(int argc, char **argv);

// ---------------------------------------------------------------- --check

// Set for --check: the run's steps look and say what they find, and do
// nothing (set in command_line.cpp).
extern bool checking;
// The line a run here would first stop on, "" while there is none; set
// once the check has said its last line.
constexpr size_t CheckStopCapacity = 2 * PathCapacity + 160;
extern char check_stop[CheckStopCapacity];
extern bool check_finished;
// Each step's line (check.cpp), in the run's order; a stop among them is
// kept for the last line when it is the first.
void Check_Lock(const char *lock, const char *line);
void Check_Settings(bool existed, bool from_file);
void Check_Colors(bool from_file);
void Check_Log_Open(const char *line, bool from_file);
struct ReportTargetType;
void Check_Report(const ReportTargetType *report, const char *line);
void Check_Counts(bool log_open, const char *line);
void Check_Memory(const char *line);
void Check_Table(const DosTextType *report, bool from_file);
// The limits a run is certain to meet putting `written`'s bytes in place.
void Check_Writing(const ReportTargetType *report, const DosTextType *written);
// The callers' bulletin's line, after TOPDOWN's steps: `line` is its
// refusal or nullptr, `written` the bulletin in a counting stream. The line
// a run would say instead of writing it, kept apart from the stops (a run
// would write TOPDOWN all the same), or nullptr.
const char *Check_Callers(const ReportTargetType *bulletin, const char *line,
                          const DosTextType *written);
// The JSON's line, after the bulletin's, in the same way.
const char *Check_Json(const ReportTargetType *json, const char *line, const DosTextType *written);
// The last line, then the end: status 0 when a run would write TOPDOWN and
// every file asked for beside it; `bulletin_line` and `json_line` are
// Check_Callers' and Check_Json's answers.
[[noreturn]] void Check_End(const char *bulletin_line, const char *json_line);

// --callers FILE: the callers' bulletin's name as given, or nullptr when
// not asked for; --exclude NAME: the callers it leaves out, as given.
extern const char *callers_name;
constexpr int ExcludedCapacity = 1000;
extern const char *excluded[ExcludedCapacity];
extern int excluded_count;
// --json FILE: the JSON's name as given, or nullptr when not asked for.
extern const char *json_name;

// ---------------------------------------------------------------- streams and the end of a run

// The configuration, the transfer log and the report (defined in run.cpp,
// which closes them at every exit).
extern DosTextType infile, outfile, config;

// A quiet run (-q, --quiet): the transcript is left out, every other line
// goes to standard error, and the exit status tells whether TOPDOWN was
// replaced (set in command_line.cpp).
extern bool quiet;
// Set once the new TOPDOWN stands in its place; extra_refused once a file
// written beside it (the callers' bulletin, the JSON) is refused or fails, or a check
// foresees that it would be.
extern bool report_replaced, extra_refused;
// Closes every open stream, removes the temporary file of a file not yet
// put in place, releases the lock, flushes the console and ends the process:
// with status 0, as every exit of a plain run does; a quiet run ends with 1
// when TOPDOWN was not replaced or a file beside it was refused, and a check
// when it foresaw either, or was stopped before its last line.
[[noreturn]] void End_Run();
// Set once a stop can no longer be honoured (the report is being put in
// place, or the run is ending anyway); Stop_If_Asked (dostext.h) honours
// the others. Only run.cpp sets it.
extern bool stops_held;
// Honours a stop asked so far, then holds every later one: from here the
// run finishes, but for the wait for another writer of the report, which
// ends the run through End_Stopped.
void Hold_Stops();
// Ends the run on the line of a stop, with last night's report kept.
[[noreturn]] void End_Stopped();

// ---------------------------------------------------------------- the run's temporary file

// The run's one temporary file at a time, as a DOS text stream.
extern char temporary_path[PathCapacity];   // "" when no temporary file exists
// Clears the leftovers of `base` beside `path` (but `spared`) and creates
// the run's temporary file there as the writing stream s (s->error says why
// not, and `tried` holds the name tried last).
bool Create_Whole(DosTextType *s, const char *path, const char *base, const char *like,
                  const SparedType *spared, char *tried, size_t capacity);
// Removes the run's temporary file, if it is still the run's.
void Remove_Temporary();
// Closes the temporary file (flushed and synced): 0, or the errno of the
// failure, and the temporary file is removed.
int Close_Whole(DosTextType *s);
// Puts the closed temporary file in place as `target`, as
// Replace_By_Temporary does, or answers TemporaryChanged; the name stays in
// temporary_path for the message then, as the file is not the run's to
// remove.
ReplaceResultType Put_In_Place(const char *target, bool replace);

// ---------------------------------------------------------------- the report file

// What a report's name leads to: the file its symbolic links end at, where
// its bytes live, or the errno of a chain that cannot be followed. `base`
// names its temporary files.
struct ReportTargetType {
    const char *name;
    const char *base;
    char path[PathCapacity];
    int link_error;
};
void Find_Report_Target(const char *name, const char *base, ReportTargetType *target);
// Takes the lock beside the report's target (a check only tries it and
// says what it found), or ends the run with the refusal's line. A report
// that leads to a temporary file's name is refused here, before anything is
// written.
void Lock_Report(const ReportTargetType *target);
// Why the report cannot be replaced, with the log open: the line a run ends
// on, or nullptr when it can. Touches nothing.
const char *Report_Refusal(const ReportTargetType *target);
// The first name this run tries for the report's temporary file; false when
// it does not fit.
bool Report_Temporary_Name(const ReportTargetType *target, char *out, size_t capacity);
// Opens the report's temporary file as outfile once the rules allow it to
// be replaced; Replace_Report puts it in place. Each ends the run with its
// one-line message when it cannot; Replace_Report answers the warning to
// print once the run says the report is written (the new report is in
// place but may not be on the disk), or nullptr.
void Open_Report(const ReportTargetType *target);
const char *Replace_Report(const ReportTargetType *target);
// The line when another run holds the report file's own lock (--check
// tries it), in `format`'s words with the file's name, or nullptr.
const char *Writer_Refusal(const ReportTargetType *target, const char *format);
// A file written beside TOPDOWN (the callers' bulletin, the JSON), by
// TOPDOWN's rules: Find_Extra finds the target of `name` in `target` and
// answers it, or nullptr when the file is not asked for. Extra_Refusal is
// why it cannot be (it may be none of the run's other files), or nullptr,
// with the log open, `report` the run's TOPDOWN and `earlier` a file
// written before it beside TOPDOWN, or nullptr. Extra_Base names its
// temporary files after the file's own name.
const ReportTargetType *Find_Extra(const char *name, ReportTargetType *target);
const char *Extra_Base(const char *name);
const char *Extra_Refusal(const ReportTargetType *target, const ReportTargetType *report,
                          const ReportTargetType *earlier);
// Opens its temporary file as outfile: the line that says why not (the file
// is then left as it was), or nullptr. Replace_Extra puts it in place and
// answers the line to print, a failure's or a sync's warning, or nullptr;
// in_place says whether the new file stands there.
const char *Open_Extra(const ReportTargetType *target, const ReportTargetType *report,
                       const ReportTargetType *earlier);
const char *Replace_Extra(const ReportTargetType *target, bool *in_place);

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

// What a message shows of a colour word that is no colour: its first bytes
// as VORNTAL.CFG has them, and "..." after them when it is longer.
constexpr size_t ColorWordShown = 20;

// The seven colour words in the file's order: where each word is stored
// (empty when it cannot be a colour name), the word as the file has it for
// a message, the digit Build_Colors makes of it, what it colours and its
// default name.
struct ColorSlotType {
    char *name;
    char *shown;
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
// The length of the default VORNTAL.CFG a run writes.
long long Default_Config_Bytes();
char Convert_Color(const char *name);
// Whole-name match without regard to letter case (ASCII letters only, so the
// result does not depend on the locale).
bool Same_Name(const char *a, const char *b);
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
// The line a run ends on when the file table cannot be had.
constexpr const char *NoMemoryLine = "Insufficient main memory!";
// Counts and reads the log into the file table, ranks it and writes the
// report's body; the table and its ranking are kept for the JSON until
// Free_File_Table.
void File_Stats(DosTextType *out);
void Free_File_Table();

// ---------------------------------------------------------------- statistics

extern long long CPS_SUM, CPS_AVG, NumFiles;

void QuikSort_Files(long long left, long long right);
void QuikSort_Int(long long left, long long right);
// A file's place in the whole ranking (the JSON's): its count and where its
// entry stands in the table. FileRanking holds NumFiles of them in ranked
// order, or is nullptr when the table itself is in that order.
struct FileRankType {
    int32_t Num;
    uint32_t place;
};
extern FileRankType *FileRanking;
// The k-th file of the ranking.
inline const FileData *Ranked_File(long long k)
{
    return FileRanking ? &RawFileData[FileRanking[k].place] : &RawFileData[k];
}
void Free_File_Ranking();
// The merge of each name's downloads into one entry of the first NumFiles
// (merge.cpp). The reference: QuikSort_Files over the recordcount stored
// entries, then Merge_Same_Names, which folds each run of equal names into
// one entry with its count. Merge_Stored_Downloads gives the same list from
// the stored entries in any order, faster, and is what a run uses.
void Merge_Same_Names();
void Merge_Stored_Downloads();
// Averages the speeds, merges the names and ranks the files by count: as
// far as the report's rows, or with the JSON every file, into FileRanking
// when it can be had.
void File_Table_Stats();

// A build with VORNTAL_EXACT_NAME_SORT=1 merges every table by the reference,
// for comparing reports against the faster merge.
#ifndef VORNTAL_EXACT_NAME_SORT
#define VORNTAL_EXACT_NAME_SORT 0
#endif
constexpr bool ExactNameSortOnly = VORNTAL_EXACT_NAME_SORT;

// ---------------------------------------------------------------- callers

// The rows a table can have: line 2 of VORNTAL.CFG holds four characters.
constexpr int MaxTableRows = 9999;
// The callers' two kinds of transfer, as their tables are indexed.
constexpr int DownloadKind = 0, UploadKind = 1;
// A caller as the callers' table holds it, in the order of first records:
// the trimmed name as the caller's first record writes it, zeros after it
// (names are compared with their ASCII letters folded); the transfers of
// each kind; for each kind, the order of the caller's first transfer of it
// among the callers' (what breaks a tie); and whether --exclude leaves it
// out. 64 bytes, so that a caller is one cache line.
typedef char CallerNameType[32];
struct CallerType {
    CallerNameType name;
    int64_t count[2];
    uint32_t first[2];
    bool excluded;
};
static_assert(sizeof(CallerType) == 64, "a caller is one cache line");
// A slot of the callers' hash: the top 32 bits of the name's hash, and the
// caller's number plus one (0 in an empty slot). A slot is found from the
// top bits of the tag, so that the slots keep the order of their tags and a
// table twice the size is filled front to back from the old one.
struct CallerSlotType {
    uint32_t tag, caller;
};
// A record's caller on its way into the table: its transfer's kind (-1 for
// neither), its name and the name's hash, and whether it has a name. The
// parsing pass hands the records' callers over in batches of CallerBatch,
// and each batch waits for two to come after it, so that its slots, then
// its callers, are fetched from memory while the next ones are read.
constexpr unsigned CallerBatch = 16, PendingBatches = 3;
struct PendingCallerType {
    bool named;
    int kind;
    uint64_t hash;
    CallerNameType name;
};
// The callers lie in blocks of CallerBlock, which never move as the table
// grows; `block` has room for `blocks` of them.
constexpr uint32_t CallerBlock = 1 << 15;
// The callers' table, gathered by the parsing pass when --callers is asked
// for: the slots of the hash (linear probing, at most three in four taken)
// and the callers in the order of their first record; the records handed
// over last, waiting; the totals; then, ranked, the numbers of the top
// callers of each kind.
struct CallersType {
    bool gathering, out_of_memory;
    CallerSlotType *slot;
    size_t slots;
    int slot_bits;                         // slots is 1 << slot_bits
    CallerType **block;
    size_t blocks;
    uint32_t count;
    alignas(16) uint32_t secret[8];        // the names' hash's key, made afresh each run
    PendingCallerType pending[PendingBatches * CallerBatch];
    unsigned batch, filled;                // the batch being filled, and its records
    uint32_t firsts[2];
    long long transfers[2];
    long long shown;                       // callers with a transfer, less the excluded
    uint32_t ranked[2][MaxTableRows];
    int ranked_count[2];
};
extern CallersType callers;

// The caller numbered `number` in the order of first records.
inline CallerType *Caller(uint32_t number)
{
    return &callers.block[number / CallerBlock][number % CallerBlock];
}

// Makes the empty table and starts the gathering (for the parsing pass)
// when --callers asks for the bulletin.
void Start_Callers();
// The parsing pass's hooks: DnldRecord's caller, and whether its download
// was stored in the file table; after the last record, the one still
// waiting. Without room for a new caller the gathering stops, with
// out_of_memory set, and the table is let go.
void Count_Caller(bool stored);
void Settle_Callers();
// The same for a record's type character and user name of `length` bytes
// as the record reader leaves them (the parsing pass's walk reads them from
// the block; 32 bytes are read from the name's start).
void Count_Caller_Of(char type, const char *user_name, size_t length, bool stored);
// Marks the excluded callers, counts the others with a transfer and ranks
// the top TopDnldSize of each kind; Free_Callers lets the table go.
void Rank_Callers();
void Free_Callers();
// Every caller with a transfer of the kind, less the excluded, ranked as
// the bulletin ranks them, as their numbers in `order` (room for every
// caller): their count.
int Rank_All_Callers(int kind, uint32_t *order);

// ---------------------------------------------------------------- report

struct DateType {
    int year, day, month;
};
extern DateType today;

// The screen the BBS shows TOPDOWN on.
constexpr int ScreenLines = 25;
void Write_Report_Heading(DosTextType *out);
void Write_Report_Body(DosTextType *out);

// The pieces of TOPDOWN's layout that the callers' bulletin shares with it
// (report.cpp): the heading for "<subject> Stats"; a line of a box between
// a margin and a tail; the frame of a box; the totals box's edges and
// lines; a caller's text made safe to show, cut to `limit` characters.
struct FrameType {
    char left, fill;
    int run;
    char joint;
    int run2;
    char right;
};
// Code page 437 box-drawing bytes.
constexpr char TopLeft = '\xC9', TopRight = '\xBB', BottomLeft = '\xC8', BottomRight = '\xBC',
               Double = '\xCD', Single = '\xC4', SingleLeft = '\xC7', SingleRight = '\xB6',
               SingleJoint = '\xD2', CrossLeft = '\xCC', CrossRight = '\xB9', Cross = '\xCE',
               BottomJoint = '\xCA';
void Write_Screen_Heading(DosTextType *out, const char *subject);
void Write_Box_Line(DosTextType *out, const char *margin, const char *inside, const char *tail);
// The frame's bytes and a terminator in `frame` (room for both runs and
// four more); its length.
size_t Frame_Text(char *frame, const FrameType &f);
void Write_Totals_Edge(DosTextType *out, bool top);
void Write_Total(DosTextType *out, const char *label, long long value);
void Displayable_Text(char *shown, const char *text, size_t limit);
void Write_Blank_Line(DosTextType *out);

// The callers' bulletin (bulletin.cpp): its heading and body from the
// ranked callers.
void Write_Bulletin(DosTextType *out);
// The bulletin that --callers names (`target`, nullptr when not asked for),
// written once TOPDOWN is in place (a check looks instead): a refusal or a
// failure is said in one line, the file is left as it was, and that line
// is the answer; nullptr when the bulletin is in place or not asked for.
const char *Write_Callers_File(const ReportTargetType *report, const ReportTargetType *target);
// The line of a file that needs the callers' table when the parsing pass
// had no room for it (`out_of_memory`), or nullptr.
const char *Callers_Refusal(const ReportTargetType *target, bool out_of_memory);

// ---------------------------------------------------------------- the JSON

// The JSON (json.cpp): the figures, the files ranked and, with --callers,
// the callers ranked, from `order`, which has room for every caller or is
// nullptr when there are none.
void Write_Json(DosTextType *out, uint32_t *order);
// The JSON that --json names (`target`, nullptr when not asked for),
// written after the bulletin (`bulletin`, nullptr when not asked for), as
// Write_Callers_File writes the bulletin.
const char *Write_Json_File(const ReportTargetType *report, const ReportTargetType *target,
                            const ReportTargetType *bulletin);
