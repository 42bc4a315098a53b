// The transfer log: the record reader, the two passes and File_Stats, the
// step main hands the log and the report to (it counts, reads, has the
// statistics made and writes the report's body). The counting pass sizes the
// file table from the first characters of each line; the parsing pass reads
// every record field by field, by position, and stores the downloads.
// Malformed lines go through the same steps as good ones, and the log may
// grow or shrink while we read it (the BBS appends to it), so nothing here
// trusts the two passes to agree.
#include "linecount.h"
#include "platform.h"
#include "recordwalk.h"
#include "vorntal.h"

#include <cerrno>
#include <climits>
#include <cstring>

DnldRecordType DnldRecord;
long long NumDnlds, NumUplds, recordcount;
float ratio;
FileData *RawFileData;

// read-to-comma: at most m characters; a comma ends the field and is
// consumed. A field that fills up leaves the next character (often its
// comma) for the next step. The end of the data ends the field too.
void Read_To_Comma(DosTextType *s, char *field, int m)
{
    int k = 0;
    while (k < m) {
        int c = Dos_Read_Char(s);
        if (c == EndOfData || c == ',')
            break;
        field[k++] = (char)c;
    }
    field[k] = '\0';
}

// One record, step by step: the record's layout. Lines shorter than the
// fixed widths pull the next line in; the separators are skipped whatever
// they are. The parsing pass's walk (recordwalk.h) reads the same fields in
// the same order and must change with these steps
// (tests/test_record_paths.cpp compares the two over damaged logs).
void Read_Record(DosTextType *s)
{
    DnldRecordType *r = &DnldRecord;
    Dos_Read_Part(s, r->Type, sizeof r->Type);
    Dos_Read_Char(s);
    Read_To_Comma(s, r->UserName, sizeof r->UserName - 1);
    Dos_Read_Part(s, r->Date, sizeof r->Date);
    Dos_Read_Char(s);
    Dos_Read_Part(s, r->Time, sizeof r->Time);
    Dos_Read_Char(s);
    Read_To_Comma(s, r->FileName, sizeof r->FileName - 1);
    int protocol = Dos_Read_Char(s);
    if (protocol != EndOfData)
        r->Protocol = (char)protocol;
    Dos_Read_Char(s);
    Read_To_Comma(s, r->Errors, sizeof r->Errors - 1);
    Dos_Read_Number(s, r->CPS, sizeof r->CPS);
}

// Counting pass. A line whose first characters already hold the newline (a
// line of fewer than three characters) has the following line skipped too,
// unseen: the count is of what this procedure meets, not of lines. Usual
// lines are counted many at a time (linecount.h); these steps take the
// others, and tests/test_record_paths.cpp checks that both count alike.
void Count_Log_Lines()
{
    char filetype[4];
    long long lines = 0, downloads = 0;
    Dos_Rewind(&infile);
    while (!Dos_At_End(&infile)) {
        if (Count_Usual_Lines(&infile, &lines, &downloads))
            continue;
        if (!Dos_Read_Part(&infile, filetype, sizeof filetype))
            break;
        // Counted without a branch: downloads and uploads come in no order
        // that a guess could follow.
        lines++;
        downloads += filetype[1] == 'D';
        Dos_Skip_Line(&infile);
    }
    NumDnlds += downloads;
    NumUplds += lines - downloads;
    Dos_Rewind(&infile);
}

// The last progress figure written in this parsing pass, and the stored
// count at which the next one is due (no division for each record).
static long long shown_percent;
static bool percent_shown;
static long long next_figure_count;

static void Write_Figure(long long percent_complete)
{
    char text[32];
    int length = snprintf(text, sizeof text, "\b\b\b\b%.3lld%%", percent_complete);
    Con_Write(text, (size_t)length);
    Con_Flush();
    shown_percent = percent_complete;
    percent_shown = true;
}

static bool Full_Figure_Shown()
{
    return percent_shown && shown_percent == 100;
}

// The progress figure counts stored downloads against NumDnlds - 5, capped
// at 100 (the table fills five downloads before the divisor says so), and is
// shown when it is a multiple of 10 that differs from the last one written.
// With five downloads or fewer the divisor says nothing, and no figure is
// shown until the closing one. Each figure overwrites the one before on the
// screen, so writing it again would change nothing there and only lengthen a
// transcript that the BBS's event keeps in a file (about a byte per
// download, every night).
static long long Figure_At(long long count)
{
    long long percent_complete = count * 100 / (NumDnlds - 5);
    return percent_complete > 100 ? 100 : percent_complete;
}

// The figure never falls within a pass, so the next one shown is the first
// multiple of 10 above the last that some count reaches exactly: the figure
// is m first at the count ceil(m * (NumDnlds - 5) / 100), unless it has
// passed m there already. 100 is always reached.
static long long Next_Figure_Count()
{
    if (Full_Figure_Shown())
        return LLONG_MAX;
    long long divisor = NumDnlds - 5;
    for (long long m = shown_percent + 10;; m += 10) {
        long long count = (m * divisor + 99) / 100;
        if (Figure_At(count) == m)
            return count;
    }
}

// The stored count grows by one at most between two calls, so it meets each
// count at which a figure is due.
static void Show_Progress()
{
    if (recordcount < next_figure_count)
        return;
    Write_Figure(Figure_At(recordcount));
    next_figure_count = Next_Figure_Count();
}

// A pass that read the whole log ends on 100%, though damaged lines may
// have hidden downloads from the table; a read error ends it with no figure.
static void Show_Progress_End()
{
    if (infile.error == 0 && !Full_Figure_Shown())
        Write_Figure(100);
}

// A longer name is kept as its first 12 characters, the rest of the entry's
// name filled with zeros: strncpy's result, without its two library calls
// for each of millions of names.
static void Copy_Name(char *to, const char *from)
{
    bool ended = false;
    for (size_t k = 0; k < sizeof(FileData::FileName) - 1; k++) {
        ended |= from[k] == '\0';
        to[k] = ended ? '\0' : from[k];
    }
    to[sizeof(FileData::FileName) - 1] = '\0';
}

// A speed of one to seven digits, as nearly every one is, is converted from
// one word of the field without a branch per digit; anything else by
// Decimal_Value.
int32_t Speed_Value(const char *text)
{
    static_assert(sizeof DnldRecord.CPS >= 8, "the speed field is read as a word");
    uint64_t w = Load_Bytes(text);
    uint64_t other = Bytes_Not_Digits(w);
    size_t digits = other ? First_Marked(other) : 8;
    if (digits == 0 || digits == 8)
        return Decimal_Value(text);
    return Digits_Value(w, digits);
}

static void Store_Download()
{
    FileData *entry = &RawFileData[recordcount];
    Copy_Name(entry->FileName, DnldRecord.FileName);
    entry->CPS = Speed_Value(DnldRecord.CPS);
    entry->Num = 1;
    recordcount++;
}

// How far the parsing pass's walk may fill the table: up to the download
// before which the next progress figure is due, and never past NumDnlds.
static long long Store_Limit()
{
    return next_figure_count - 1 < NumDnlds ? next_figure_count - 1 : NumDnlds;
}

// Parsing pass. Downloads beyond what the counting pass counted (appended by
// the BBS in between) are read past, never stored. Usual records are walked
// many at a time (recordwalk.h) unless exact is asked for; the steps read
// the others.
void Parse_Log_Records(bool exact)
{
    recordcount = 0;
    percent_shown = false;
    shown_percent = 0;
    next_figure_count = NumDnlds > 5 ? 0 : LLONG_MAX;
    Dos_Rewind(&infile);
    while (!Dos_At_End(&infile)) {
        Show_Progress();
        if (!exact && callers.gathering)
            Walk_Usual_Records(&infile, Store_Limit(), true);
        else if (!exact)
            Walk_Usual_Records(&infile, Store_Limit(), false);
        Read_Record(&infile);
        bool stored = DnldRecord.Type[1] == 'D' && recordcount < NumDnlds;
        if (stored)
            Store_Download();
        if (callers.gathering)
            Count_Caller(stored);
    }
    if (callers.gathering)
        Settle_Callers();
    Show_Progress_End();
    Dos_Rewind(&infile);
}

const char *Log_Read_Error()
{
    if (infile.error == 0)
        return nullptr;
    static char line[LogNameCapacity + 128];
    snprintf(line, sizeof line, "Cannot read %s: %s", Visible_Text(inputfilename),
             strerror(infile.error));
    return line;
}

// A read error ends the run before any figure from half-read data is used.
// Its message starts a line of its own, after the progress figures when they
// stand on the console's line (mid_line).
static void Check_Log_Read(bool mid_line)
{
    const char *line = Log_Read_Error();
    if (!line)
        return;
    Con_Message("%s%s\n", mid_line ? "\n" : "", line);
    End_Run();
}

// A log that is not there is "not found", as it has always been; any other
// reason is the system's own, so that a sysop sees a log the run may not
// read for what it is.
const char *Open_Log_File()
{
    static char line[2 * LogNameCapacity + 128];
    if (inputfilename_too_long) {
        snprintf(line, sizeof line, "The log name in %s is longer than %zu characters!",
                 ConfigFileName, LogNameCapacity - 1);
        return line;
    }
    if (!Dos_Open(&infile, inputfilename)) {
        const char *shown = Visible_Text(inputfilename);
        int error = infile.error;
        if (infile.not_regular)
            snprintf(line, sizeof line, "Cannot read %s: not a regular file", shown);
        else if (error == 0 || error == ENOENT || error == ENOTDIR)
            snprintf(line, sizeof line, "Cannot open %s or %s not found!", shown, shown);
        else
            snprintf(line, sizeof line, "Cannot read %s: %s", shown, strerror(error));
        return line;
    }
    // A log that opens but cannot be read (a failing disk) is found before
    // anything is written.
    Dos_Refill(&infile);
    return Log_Read_Error();
}

// Bytes of a table of NumDnlds entries (at least one); 0 when no address
// space could hold them.
static size_t Table_Bytes()
{
    if ((unsigned long long)NumDnlds > SIZE_MAX / sizeof(FileData))
        return 0;
    return (size_t)NumDnlds * sizeof(FileData);
}

// A night without downloads has no table: its report shows the uploads,
// zeros and blank rows. A check only tries whether the table could be had.
static void Create_File_Table()
{
    RawFileData = nullptr;
    if (NumDnlds == 0)
        return;
    size_t table_bytes = Table_Bytes();
    if (checking) {
        if (table_bytes == 0 || !Plat_Can_Reserve(table_bytes))
            Check_Memory(NoMemoryLine);
        return;
    }
    if (table_bytes > 0)
        RawFileData = (FileData *)Plat_Alloc_Zeroed(table_bytes);
    if (!RawFileData) {
        Con_Message("%s\n", NoMemoryLine);
        End_Run();
    }
}

static void Show_Counts()
{
    if (checking) {
        Check_Counts(infile.file != nullptr, Log_Read_Error());
        return;
    }
    Check_Log_Read(false);
    Con_Printf("\nDownloads : %lld\n", NumDnlds);
    Con_Printf("Uploads   : %lld\n\n", NumUplds);
    Con_Printf("Reading Download records......    ");
}

// A check runs the counting pass alone: the figures of the parsing pass
// stay at zero, their narrowest in the report.
static void Make_Table()
{
    if (checking) {
        CPS_AVG = NumFiles = 0;
        return;
    }
    Parse_Log_Records(false);
    Check_Log_Read(true);
    File_Table_Stats();
}

void File_Stats(DosTextType *out)
{
    Count_Log_Lines();
    Show_Counts();
    // Without uploads the ratio is not defined; the report says so.
    ratio = NumUplds > 0 ? (float)NumDnlds / (float)NumUplds : 0.0f;
    Create_File_Table();
    Make_Table();
    Write_Report_Body(out);
}

void Free_File_Table()
{
    Free_File_Ranking();
    if (RawFileData)
        Plat_Free(RawFileData, Table_Bytes());
    RawFileData = nullptr;
}
