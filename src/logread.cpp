// The transfer log: the record reader and the two passes of File_Stats. The
// counting pass sizes the file table from the first characters of each
// line; the parsing pass reads every record field by field, by position,
// and stores the downloads. Malformed lines go through the same steps as good
// ones, and the log may grow or shrink while we read it (the BBS appends to
// it), so nothing here trusts the two passes to agree.
#include "platform.h"
#include "vorntal.h"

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

// The usual record is read straight from the block: one whose line lies in
// the block, with no CR before its line end and no line end before its
// speed. Its fields are short and of every length, so a branch per byte
// would guess wrong at nearly every field's end; the scans below look at
// eight bytes at a time and find the first byte of interest by arithmetic.
// At anything unusual the block reader gives up and the record is read again
// from its start by the character readers, which store the same values up to
// that point and know every other case.

// Place of the first byte below 0x0E (CR, line end, tab and other control
// bytes, all of which send the record to the character readers) or, with
// commas, of the first comma, in p[0..n); n or more when there is none.
// Reads whole words, up to 7 bytes past p + n.
[[gnu::always_inline]] static inline size_t First_Stop(const char *p, size_t n, bool commas)
{
    for (size_t k = 0; k < n; k += 8) {
        uint64_t w = Load_Bytes(p + k);
        uint64_t stops = Bytes_Below(w, '\r' + 1);
        if (commas)
            stops |= Bytes_Equal(w, ',');
        if (stops)
            return k + First_Marked(stops);
    }
    return n;
}

// read-to-comma(field, m) from the block; nullptr at a control byte. The
// field's m bytes are copied whole and the terminator put in place, which
// leaves the same text.
[[gnu::always_inline]] static inline const char *To_Comma_From_Block(const char *p, char *field,
                                                                     size_t m)
{
    if (!p)
        return nullptr;
    size_t k = First_Stop(p, m, true);
    if (k < m && p[k] != ',')
        return nullptr;
    memcpy(field, p, m);
    if (k >= m)
        k = m;
    field[k] = '\0';
    return k < m ? p + k + 1 : p + m;
}

// Fixed-width reads and their separators from the block: nullptr unless the
// n bytes hold no control byte.
[[gnu::always_inline]] static inline const char *Fixed_From_Block(const char *p, size_t n)
{
    return p && First_Stop(p, n, false) >= n ? p : nullptr;
}

static void Copy_Part(char *field, const char *p, size_t n)
{
    memcpy(field, p, n);
    field[n] = '\0';
}

// The most that the reads before the speed can take: every fixed field, every
// separator, every comma-ended field at its limit.
static constexpr size_t LongestRecordHead =
    sizeof DnldRecord.Type - 1 + 1 + sizeof DnldRecord.UserName - 1 + sizeof DnldRecord.Date - 1 +
    1 + sizeof DnldRecord.Time - 1 + 1 + sizeof DnldRecord.FileName - 1 + 1 + 1 +
    sizeof DnldRecord.Errors - 1;

// Steps up to the speed from the block, in the record's order; the place
// after them, or nullptr. The scans' whole words stay inside the block.
static const char *Record_Head_From_Block(DosTextType *s)
{
    if (s->len - s->pos < LongestRecordHead + 8)
        return nullptr;
    DnldRecordType *r = &DnldRecord;
    const size_t type = sizeof r->Type - 1, date = sizeof r->Date - 1, time = sizeof r->Time - 1;
    const char *p = Fixed_From_Block(s->buffer + s->pos, type + 1);
    if (!p)
        return nullptr;
    Copy_Part(r->Type, p, type);
    p = To_Comma_From_Block(p + type + 1, r->UserName, sizeof r->UserName - 1);
    p = Fixed_From_Block(p, date + 1 + time + 1);
    if (!p)
        return nullptr;
    Copy_Part(r->Date, p, date);
    Copy_Part(r->Time, p + date + 1, time);
    p = To_Comma_From_Block(p + date + 1 + time + 1, r->FileName, sizeof r->FileName - 1);
    p = Fixed_From_Block(p, 2);
    if (!p)
        return nullptr;
    r->Protocol = p[0];
    return To_Comma_From_Block(p + 2, r->Errors, sizeof r->Errors - 1);
}

#if VORNTAL_BYTE_MARKS
// The head of a usual record within its first 64 bytes, read from two sets
// of marks of those bytes: its commas, and its bytes below 0x0E (CR, line
// end and the other control bytes, which send the record to the readers
// above). Places run from 0 to 64; 0 returned for a place means give up.
struct HeadMarksType {
    uint64_t commas, controls;
};

// The first place at or after `from` that is marked, or 64.
static size_t Next_Mark(uint64_t marks, size_t from)
{
    uint64_t ahead = from < 64 ? marks & (~(uint64_t)0 << from) : 0;
    return ahead ? (size_t)__builtin_ctzll(ahead) : 64;
}

// True when the n bytes from `at` are marked and hold no control byte.
static bool Plain_By_Marks(const HeadMarksType &m, size_t at, size_t n)
{
    return at > 0 && at + n <= 64 && ((m.controls >> at) & (((uint64_t)1 << n) - 1)) == 0;
}

// read-to-comma(field, limit) at `at`; the place after it, or 0.
static size_t To_Comma_By_Marks(const char *p, const HeadMarksType &m, size_t at, char *field,
                                size_t limit)
{
    if (at == 0)
        return 0;
    size_t stop = Next_Mark(m.commas | m.controls, at);
    if (stop - at >= limit) {    // the field fills up, no comma
        if (at + limit > 64)
            return 0;
        stop = at + limit;
    } else if (stop == 64 || ((m.controls >> stop) & 1)) {
        return 0;
    }
    memcpy(field, p + at, limit);
    field[stop - at] = '\0';
    return stop - at < limit ? stop + 1 : stop;
}

static const char *Record_Head_By_Marks(DosTextType *s)
{
    if (s->len - s->pos < 128)
        return nullptr;
    DnldRecordType *r = &DnldRecord;
    const size_t type = sizeof r->Type - 1, date = sizeof r->Date - 1, time = sizeof r->Time - 1;
    const char *p = s->buffer + s->pos;
    HeadMarksType m = {Marks_Equal(p, ','), Marks_Up_To(p, '\r')};
    if ((m.controls & (((uint64_t)1 << (type + 1)) - 1)) != 0)
        return nullptr;
    Copy_Part(r->Type, p, type);
    size_t at = To_Comma_By_Marks(p, m, type + 1, r->UserName, sizeof r->UserName - 1);
    if (!Plain_By_Marks(m, at, date + 1 + time + 1))
        return nullptr;
    Copy_Part(r->Date, p + at, date);
    Copy_Part(r->Time, p + at + date + 1, time);
    at = To_Comma_By_Marks(p, m, at + date + 1 + time + 1, r->FileName, sizeof r->FileName - 1);
    if (!Plain_By_Marks(m, at, 2))
        return nullptr;
    r->Protocol = p[at];
    at = To_Comma_By_Marks(p, m, at + 2, r->Errors, sizeof r->Errors - 1);
    return at ? p + at : nullptr;
}
#else
static const char *Record_Head_By_Marks(DosTextType *)
{
    return nullptr;
}
#endif

static bool Is_Space_Or_CR(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// read-word of the speed from p. In the block when the word is followed by
// its line end (CR LF or LF) within sixteen bytes, and then by the next
// record; otherwise by the stream's read-word, or its skip of the white
// space after the word.
static void Speed_From_Block(DosTextType *s, const char *p)
{
    constexpr size_t Window = 16;
    const char *end = s->buffer + s->len;
    if ((size_t)(end - p) >= Window) {
        // The word ends at the first byte below '!': white space, a CR or
        // another control byte, which only the line end may be here.
        uint64_t low = Load_Bytes(p), high = Load_Bytes(p + 8);
        uint64_t first = Bytes_Below(low, '!'), second = Bytes_Below(high, '!');
        size_t k = first ? First_Marked(first) : second ? 8 + First_Marked(second) : Window;
        size_t next = 0;
        if (k + 2 < Window)
            next = p[k] == '\n' ? k + 1 : p[k] == '\r' && p[k + 1] == '\n' ? k + 2 : 0;
        if (k > 0 && next > 0) {
            // The word and its terminator as two whole words, zeros after
            // the end: the speed is read back as a word at once.
            Store_Bytes(DnldRecord.CPS, k >= 8 ? low : low & (((uint64_t)1 << (8 * k)) - 1));
            Store_Bytes(DnldRecord.CPS + 8, k <= 8 ? 0 : high & (((uint64_t)1 << (8 * (k - 8))) - 1));
            s->pos = (size_t)(p + next - s->buffer);
            if (Is_Space_Or_CR((unsigned char)p[next]))
                Dos_Skip_White(s);
            return;
        }
    }
    s->pos = (size_t)(p - s->buffer);
    Dos_Read_Word(s, DnldRecord.CPS, sizeof DnldRecord.CPS);
}

// One record, step by step. Lines shorter than the fixed widths pull the
// next line in; the separators are skipped whatever they are.
void Read_Record(DosTextType *s)
{
    const char *speed = Record_Head_By_Marks(s);
    if (!speed)
        speed = Record_Head_From_Block(s);
    if (speed) {
        Speed_From_Block(s, speed);
        return;
    }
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
        // Counted without a branch: downloads and uploads come in no order
        // that a guess could follow.
        bool download = filetype[1] == 'D';
        NumDnlds += download;
        NumUplds += !download;
        Dos_Skip_Line(&infile);
    }
    Dos_Rewind(&infile);
}

// The figure for this recordcount, recordcount * 100 / (NumDnlds - 5). With
// a positive divisor it holds over a whole run of counts, so the division is
// done once per figure rather than once per record.
static long long Percent_Complete(long long divisor)
{
    static long long known_divisor = 0, from = 1, to = 0, percent_complete;
    if (divisor != known_divisor || recordcount < from || recordcount > to) {
        known_divisor = divisor;
        percent_complete = recordcount * 100 / divisor;
        from = to = recordcount;
        if (divisor > 0 && recordcount >= 0) {
            from = (percent_complete * divisor + 99) / 100;
            to = ((percent_complete + 1) * divisor + 99) / 100 - 1;
        }
    }
    return percent_complete;
}

// The last progress figure written in this parsing pass.
static long long shown_percent;
static bool percent_shown;

// The progress figure counts stored downloads against NumDnlds - 5 and is
// shown when it is a multiple of 10 that differs from the last one written.
// Each figure overwrites the one before on the screen, so writing it again
// would change nothing there and only lengthen a transcript that the BBS's
// event keeps in a file (about a byte per download, every night).
static void Show_Progress()
{
    long long divisor = NumDnlds - 5;
    if (divisor == 0)
        return;
    long long percent_complete = Percent_Complete(divisor);
    if (percent_complete % 10 != 0 || (percent_shown && percent_complete == shown_percent))
        return;
    char text[32];
    int length = snprintf(text, sizeof text, "\b\b\b\b%.3lld%%", percent_complete);
    Con_Write(text, (size_t)length);
    Con_Flush();
    shown_percent = percent_complete;
    percent_shown = true;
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

// decimal-value of the speed field. A speed of one to seven digits, as
// nearly every one is, is converted from one word of the field (it holds 32
// bytes) without a branch per digit; anything else by Decimal_Value.
static int32_t Speed_Value(const char *text)
{
    static_assert(sizeof DnldRecord.CPS >= 8, "the speed field is read as a word");
    uint64_t w = Load_Bytes(text);
    // Below '0', or above '9' (the sum carries into the high bit, or it is
    // set already).
    uint64_t other = Bytes_Below(w, '0') | (((w + EachByte * (0x7F - '9')) | w) & HighBits);
    size_t digits = other ? First_Marked(other) : 8;
    if (digits == 0 || digits == 8)
        return Decimal_Value(text);
    // The digits moved to the top, zeros (as digit 0) below them, then
    // combined in pairs, fours and eights, the first digit the highest.
    uint64_t v = (w << (8 * (8 - digits))) & 0x0F0F0F0F0F0F0F0FULL;
    v = (v * 2561) >> 8 & 0x00FF00FF00FF00FFULL;
    v = (v * 6553601) >> 16 & 0x0000FFFF0000FFFFULL;
    v = (v * 42949672960001ULL) >> 32;
    return (int32_t)v;
}

static void Store_Download()
{
    FileData *entry = &RawFileData[recordcount];
    Copy_Name(entry->FileName, DnldRecord.FileName);
    entry->CPS = Speed_Value(DnldRecord.CPS);
    entry->Num = 1;
    recordcount++;
}

// Parsing pass. Downloads beyond what the counting pass counted (appended by
// the BBS in between) are read past, never stored.
void Parse_Log_Records()
{
    recordcount = 0;
    percent_shown = false;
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
void Check_Log_Read(const char *before)
{
    if (infile.error == 0)
        return;
    Con_Printf("%sCannot read %s: %s\n", before, Visible_Text(infile.name), strerror(infile.error));
    End_Run();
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
// zeros and blank rows.
static size_t Create_File_Table()
{
    RawFileData = nullptr;
    if (NumDnlds == 0)
        return 0;
    size_t table_bytes = Table_Bytes();
    if (table_bytes > 0)
        RawFileData = (FileData *)Plat_Alloc_Zeroed(table_bytes);
    if (!RawFileData) {
        Con_Printf("Insufficient main memory!\n");
        End_Run();
    }
    return table_bytes;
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
    size_t table_bytes = Create_File_Table();
    Parse_Log_Records();
    Check_Log_Read("\n");
    File_Table_Stats();
    Write_Report_Body(out);
    Plat_Free(RawFileData, table_bytes);
    RawFileData = nullptr;
}
