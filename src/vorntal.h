// The program-wide values, record types and entry points shared by every
// file of VORNTAL. Each value is defined in the file whose role sets it; this
// header only declares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr const char *VersionText = "1.1";
constexpr const char *ConfigFileName = "VORNTAL.CFG";
constexpr const char *ReportFileName = "TOPDOWN";

// ---------------------------------------------------------------- DOS text streams

constexpr int EndOfData = -1;          // read-char's value past the data
constexpr size_t StreamBufferSize = 1 << 20;

// A buffered DOS text stream. Reading drops every CR byte and stops for good
// at a Ctrl-Z; writing turns each LF into CR LF.
struct DosTextType {
    FILE *file;           // nullptr while closed
    char *buffer;
    size_t pos, len;      // unread data is buffer[pos..len)
    long long left;       // bytes this pass may still read; -1: no bound
    bool at_end;          // end-of-data flag: set by a read that found nothing
    bool ctrl_z;          // a Ctrl-Z was met: nothing more until a rewind
    bool writing;
    int error;            // errno of the first failed read or write, 0 if none
    char name[4096];      // for messages
};

extern DosTextType infile, outfile, config;

bool Dos_Open(DosTextType *s, const char *name, bool writing);
bool Dos_Close(DosTextType *s);    // false if a write or the close failed
void Dos_Rewind(DosTextType *s);
bool Dos_Refill(DosTextType *s);   // false at the end of the data

inline bool Dos_At_End(const DosTextType *s) { return s->at_end; }

inline int Dos_Read_Char(DosTextType *s)
{
    if (s->pos == s->len && !Dos_Refill(s)) {
        s->at_end = true;
        return EndOfData;
    }
    return (unsigned char)s->buffer[s->pos++];
}

bool Dos_Read_Part(DosTextType *s, char *field, int n);
size_t Dos_Read_Word(DosTextType *s, char *field, size_t capacity);
void Dos_Skip_Line(DosTextType *s);
void Dos_Write(DosTextType *s, const char *text, size_t n);
#ifdef __MINGW32__
void Dos_Printf(DosTextType *s, const char *format, ...)
    __attribute__((format(gnu_printf, 2, 3)));    // C99 formats, as Con_Printf
#else
void Dos_Printf(DosTextType *s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
#endif
int32_t Decimal_Value(const char *text);

// Closes every open stream (flushing the report), flushes the console and
// ends the process with status 0, as every exit of a run does.
[[noreturn]] void End_Run();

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
void File_Stats(DosTextType *out);

// ---------------------------------------------------------------- statistics

extern long long CPS_SUM, CPS_AVG, NumFiles;

void QuikSort_Files(long long left, long long right);
void QuikSort_Int(long long left, long long right);
void File_Table_Stats();

// ---------------------------------------------------------------- report

struct DateType {
    int year, day, month;
};
extern DateType today;

void Write_Report_Heading(DosTextType *out);
void Write_Report_Body(DosTextType *out);
