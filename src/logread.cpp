// The transfer log: the record reader and the two passes of File_Stats. The
// counting pass sizes the file table from the first characters of each
// line; the parsing pass reads every record field by field, by position,
// and stores the downloads. Malformed lines go through the same steps as good
// ones, and the log may grow or shrink while we read it (the BBS appends to
// it), so nothing here trusts the two passes to agree.
#include "platform.h"
#include "vorntal.h"

#include <cstdlib>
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

// One record, step by step. Lines shorter than the fixed widths pull the
// next line in; the separators are skipped whatever they are.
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
    Dos_Read_Word(s, r->CPS, sizeof r->CPS);
}

// Counting pass. A line whose first characters already hold the newline (a
// line of fewer than three characters) has the following line skipped too,
// unseen: the count is of what this procedure meets, not of lines.
void Count_Log_Lines()
{
    char filetype[4];
    Dos_Rewind(&infile);
    while (!Dos_At_End(&infile)) {
        if (!Dos_Read_Part(&infile, filetype, sizeof filetype))
            break;
        if (filetype[1] == 'D')
            NumDnlds++;
        else
            NumUplds++;
        Dos_Skip_Line(&infile);
    }
    Dos_Rewind(&infile);
}

// The progress figure counts stored downloads against NumDnlds - 5 and is
// shown, again and again, whenever it is a multiple of 10. The console is
// flushed only when the figure changes: a large log repeats one figure
// hundreds of thousands of times.
static void Show_Progress()
{
    static long long shown = -1;
    static char text[32];
    static int text_len;
    long long divisor = NumDnlds - 5;
    if (divisor == 0)
        return;
    long long percent_complete = recordcount * 100 / divisor;
    if (percent_complete % 10 != 0)
        return;
    bool changed = percent_complete != shown || text_len == 0;
    if (changed) {
        text_len = snprintf(text, sizeof text, "\b\b\b\b%.3lld%%", percent_complete);
        shown = percent_complete;
    }
    Con_Write(text, (size_t)text_len);
    if (changed)
        Con_Flush();
}

static void Store_Download()
{
    FileData *entry = &RawFileData[recordcount];
    // A longer name is kept as its first 12 characters.
    size_t n = strnlen(DnldRecord.FileName, sizeof entry->FileName - 1);
    memcpy(entry->FileName, DnldRecord.FileName, n);
    entry->FileName[n] = '\0';
    entry->CPS = Decimal_Value(DnldRecord.CPS);
    entry->Num = 1;
    recordcount++;
}

// Parsing pass. Downloads beyond what the counting pass counted (appended by
// the BBS in between) are read past, never stored.
void Parse_Log_Records()
{
    recordcount = 0;
    Dos_Rewind(&infile);
    while (!Dos_At_End(&infile)) {
        Show_Progress();
        Read_Record(&infile);
        if (DnldRecord.Type[1] == 'D' && recordcount < NumDnlds)
            Store_Download();
    }
    Dos_Rewind(&infile);
}

// A read error ends the run before any figure from half-read data is used.
static void Check_Log_Read(const char *before)
{
    if (infile.error == 0)
        return;
    Con_Printf("%sCannot read %s: %s\n", before, infile.name, strerror(infile.error));
    End_Run();
}

void File_Stats(DosTextType *out)
{
    Count_Log_Lines();
    Check_Log_Read("");
    Con_Printf("\nDownloads : %lld\n", NumDnlds);
    Con_Printf("Uploads   : %lld\n\n", NumUplds);
    Con_Printf("Reading Download records......    ");
    // Without uploads the ratio is not defined; the report says so.
    ratio = NumUplds > 0 ? (float)NumDnlds / (float)NumUplds : 0.0f;
    RawFileData = NumDnlds > 0 ? (FileData *)calloc((size_t)NumDnlds, sizeof(FileData)) : nullptr;
    if (!RawFileData) {
        Con_Printf("Insufficient main memory!");
        End_Run();
    }
    Parse_Log_Records();
    Check_Log_Read("\n");
    File_Table_Stats();
    Write_Report_Body(out);
    free(RawFileData);
    RawFileData = nullptr;
}
