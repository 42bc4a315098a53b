// The program-wide values, record types and entry points shared by every
// file of VORNTAL. Each value is defined in the file whose role sets it; this
// header only declares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VORNTAL_BYTE_MARKS 1
#else
#define VORNTAL_BYTE_MARKS 0
#endif

constexpr const char *VersionText = "1.1";
constexpr const char *ConfigFileName = "VORNTAL.CFG";
constexpr const char *ReportFileName = "TOPDOWN";
// The report and the default configuration are written under these names
// first, beside the file they become; the lock file stays in the directory.
constexpr const char *ReportTemporaryName = "TOPDOWN.TMP";
constexpr const char *ConfigTemporaryName = "VORNTAL.TMP";
constexpr const char *LockFileName = "VORNTAL.LCK";
constexpr size_t PathCapacity = 4096;

// ---------------------------------------------------------------- words of bytes

// Eight bytes at a time, for the scans over millions of log lines and file
// names: the first byte of interest in a word is found by arithmetic rather
// than by a branch per byte.
constexpr uint64_t EachByte = 0x0101010101010101ULL;
constexpr uint64_t HighBits = 0x8080808080808080ULL;

// Eight bytes, the first in the lowest place on any machine.
[[gnu::always_inline]] inline uint64_t Load_Bytes(const char *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        w = __builtin_bswap64(w);
    return w;
}

// The inverse: w's lowest byte first.
[[gnu::always_inline]] inline void Store_Bytes(char *p, uint64_t w)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        w = __builtin_bswap64(w);
    memcpy(p, &w, sizeof w);
}

// The high bit of each byte of w that equals c, or (Bytes_Below, for c up to
// 0x80) that is below c. A byte above a marked one may be marked wrongly, so
// only the lowest mark gives a place; any mark at all means there is such a
// byte.
[[gnu::always_inline]] inline uint64_t Bytes_Equal(uint64_t w, unsigned char c)
{
    uint64_t x = w ^ (EachByte * c);
    return (x - EachByte) & ~x & HighBits;
}

[[gnu::always_inline]] inline uint64_t Bytes_Below(uint64_t w, unsigned char c)
{
    return (w - EachByte * c) & ~w & HighBits;
}

// Place of the lowest marked byte of a non-zero mark.
[[gnu::always_inline]] inline size_t First_Marked(uint64_t marks)
{
    return (size_t)__builtin_ctzll(marks) / 8;
}

#if VORNTAL_BYTE_MARKS
// Where the processor compares sixteen bytes at once (every x86-64 does),
// 64 bytes are marked in one go, one bit a byte, bit k for p[k]: the bytes
// of p[0..64) that equal c, or (Marks_Up_To) that are at most c. Every mark
// is exact.
[[gnu::always_inline]] inline uint64_t Marks_Equal(const char *p, char c)
{
    const __m128i wanted = _mm_set1_epi8(c);
    uint64_t marks = 0;
    for (int k = 0; k < 4; k++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
        marks |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)) << (16 * k);
    }
    return marks;
}

[[gnu::always_inline]] inline uint64_t Marks_Up_To(const char *p, char c)
{
    const __m128i most = _mm_set1_epi8(c), zero = _mm_setzero_si128();
    uint64_t marks = 0;
    for (int k = 0; k < 4; k++) {
        __m128i v = _mm_loadu_si128((const __m128i *)(p + 16 * k));
        __m128i over = _mm_subs_epu8(v, most);    // zero where v <= c, as unsigned bytes
        marks |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) << (16 * k);
    }
    return marks;
}
#endif

// ---------------------------------------------------------------- DOS text streams

constexpr int EndOfData = -1;          // read-char's value past the data
constexpr size_t StreamBufferSize = 1 << 16;

// A buffered DOS text stream. Reading drops every CR byte and stops for good
// at a Ctrl-Z; writing turns each LF into CR LF. The block read holds the
// file's bytes as they are, CRs included (up to a Ctrl-Z): every reader
// passes over the CRs itself.
struct DosTextType {
    FILE *file;           // nullptr while closed
    char *buffer;
    size_t pos, len;      // unread data is buffer[pos..len)
    long long left;       // bytes this pass may still read; -1: no bound
    bool at_end;          // end-of-data flag: set by a read that found nothing
    bool ctrl_z;          // a Ctrl-Z was met: nothing more until a rewind
    bool writing;
    int error;            // errno of the first failed read or write, 0 if none
    bool not_regular;     // the open was refused: not a regular file
    char name[4096];      // for messages
};

extern DosTextType infile, outfile, config;

// Reading opens only a regular file; writing creates the file afresh.
bool Dos_Open(DosTextType *s, const char *name, bool writing);
// Written streams are synced to the disk before they are closed.
bool Dos_Close(DosTextType *s);    // false if a write, the sync or the close failed
void Dos_Rewind(DosTextType *s);
bool Dos_Refill(DosTextType *s);   // false at the end of the data

inline bool Dos_At_End(const DosTextType *s) { return s->at_end; }

inline int Dos_Read_Char(DosTextType *s)
{
    for (;;) {
        if (s->pos == s->len && !Dos_Refill(s)) {
            s->at_end = true;
            return EndOfData;
        }
        unsigned char c = (unsigned char)s->buffer[s->pos++];
        if (c != '\r')
            return c;
    }
}

// A byte at which the block stops being the data as it stands: a CR (not
// delivered) or a line end.
inline bool Is_Line_Byte(char c)
{
    return c == '\r' || c == '\n';
}

bool Dos_Read_Part_Chars(DosTextType *s, char *field, int n);
void Dos_Skip_Line_Blocks(DosTextType *s);

// read-part: up to n - 1 characters, stopping after a newline (kept). When
// the data ends before any character, the field keeps its old text. The
// next n - 1 bytes are the field as they stand when the block holds them
// with no CR and no newline among them, as nearly every time.
inline bool Dos_Read_Part(DosTextType *s, char *field, int n)
{
    size_t want = n > 1 ? (size_t)n - 1 : 0;
    if (want > 0 && s->len - s->pos >= want) {
        const char *p = s->buffer + s->pos;
        bool plain = true;
        for (size_t k = 0; k < want; k++)
            plain &= !Is_Line_Byte(p[k]);
        if (plain) {
            memcpy(field, p, want);
            field[want] = '\0';
            s->pos += want;
            return true;
        }
    }
    return Dos_Read_Part_Chars(s, field, n);
}

// Skips characters up to and including the next newline, or to the end of
// the data.
inline void Dos_Skip_Line(DosTextType *s)
{
#if VORNTAL_BYTE_MARKS
    if (s->len - s->pos >= 64) {    // the line end is nearly always within 64 bytes
        uint64_t ends = Marks_Equal(s->buffer + s->pos, '\n');
        if (ends) {
            s->pos += (size_t)__builtin_ctzll(ends) + 1;
            return;
        }
    }
#endif
    if (s->pos < s->len) {
        const char *p = s->buffer + s->pos;
        const char *nl = (const char *)memchr(p, '\n', s->len - s->pos);
        if (nl) {
            s->pos += (size_t)(nl - p) + 1;
            return;
        }
        s->pos = s->len;
    }
    Dos_Skip_Line_Blocks(s);
}

size_t Dos_Read_Word(DosTextType *s, char *field, size_t capacity);
// The end of read-word: skips white space, leaving the next character unread.
void Dos_Skip_White(DosTextType *s);
void Dos_Write(DosTextType *s, const char *text, size_t n);
#ifdef __MINGW32__
void Dos_Printf(DosTextType *s, const char *format, ...)
    __attribute__((format(gnu_printf, 2, 3)));    // C99 formats, as Con_Printf
#else
void Dos_Printf(DosTextType *s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
#endif
int32_t Decimal_Value(const char *text);

// A name for a console message: its bytes below 0x20 and 0x7F shown as '?',
// so that a byte the console would not show (or would act on) is seen. The
// text lives until the next call.
const char *Visible_Text(const char *text);

// Closes every open stream, removes the temporary file of a file not yet
// put in place, releases the lock, flushes the console and ends the process
// with status 0, as every exit of a run does.
[[noreturn]] void End_Run();

// ---------------------------------------------------------------- files written whole

// A file is written under a temporary name beside it and put in place only
// when complete, so that whatever stops a run leaves the old file whole.
extern char temporary_path[PathCapacity];   // "" when no temporary file exists
// Where the report's bytes live: TOPDOWN, or the file its link leads to.
extern char report_path[PathCapacity];
// Set once a stop can no longer be honoured (the report is being put in
// place, or the run is ending anyway).
extern bool stops_held;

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
// Ends the run when a stop was asked from outside and is not held.
void Stop_If_Asked();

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
// limit without a comma still ends; CPS is wide enough for any real speed.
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

extern DnldRecordType DnldRecord;
extern long long NumDnlds, NumUplds, recordcount;
extern float ratio;
extern FileData *RawFileData;

void Read_To_Comma(DosTextType *s, char *field, int m);
void Read_Record(DosTextType *s);
void Count_Log_Lines();
void Parse_Log_Records();
void Check_Log_Read(const char *before);
void File_Stats(DosTextType *out);

// ---------------------------------------------------------------- statistics

extern long long CPS_SUM, CPS_AVG, NumFiles;

void QuikSort_Files(long long left, long long right);
void QuikSort_Int(long long left, long long right);
// Sorts the table by name and merges each name's downloads into the first
// NumFiles entries. A table the parsing pass filled completely (recordcount
// equals NumDnlds) is merged by a faster method giving the same list, unless
// exact is asked for; any other table goes through QuikSort_Files.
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
