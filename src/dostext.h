// DOS text streams (dostext.cpp): the stream record, its operations, and the
// fast paths of the reads done once per log line, inline so that the passes
// over a large log pay no call for them. Each fast path takes the case that
// nearly every line is, straight from the block; everything else goes to the
// character-at-a-time reads in dostext.cpp, which are the reference.
#pragma once

#include "bytescan.h"
#include "compiler.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
    // A counting stream writes nothing: it counts the bytes and lines that
    // writing would put in a file.
    bool counting;
    long long counted, lines;
    // Set by the writer after opening: LF is written as it stands, for a
    // file that is no DOS text (the JSON).
    bool raw;
    // A written stream's bytes in the file, and how many of them were handed
    // to the disk before the sync at the close.
    long long written, handed;
};

// A reading stream: only a regular file is opened.
bool Dos_Open(DosTextType *s, const char *name);
// A writing stream on a file already created (exclusively, beside the file
// it becomes: replace.h); false, with s->error set, when there is no file
// (errno says why) or no memory for its block (the file is then still the
// caller's).
bool Dos_Write_To(DosTextType *s, FILE *file);
// A counting stream, which needs no file and no block.
void Dos_Count_To(DosTextType *s);
// Written streams are synced to the disk before they are closed; a large
// one's blocks are handed to the disk as they are written, so that the sync
// waits for the last of them only.
bool Dos_Close(DosTextType *s);    // false if a write, the sync or the close failed
// Closes the stream without writing what it still holds.
void Dos_Release(DosTextType *s);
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

// The white space that separates words.
inline bool Is_White(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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
            s->pos += Lowest_Bit(ends) + 1;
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
// read-word of a number (the speed): a word longer than the field leaves in
// it a text of the same decimal value.
size_t Dos_Read_Number(DosTextType *s, char *field, size_t capacity);
// The end of read-word: skips white space, leaving the next character unread.
void Dos_Skip_White(DosTextType *s);
void Dos_Write(DosTextType *s, const char *text, size_t n);
void Dos_Printf(DosTextType *s, const char *format, ...) VORNTAL_PRINTF(2, 3);
// decimal-value, by the rules of atol, held to the 32-bit signed range.
int32_t Decimal_Value(const char *text);
// A name for a console message: its bytes below 0x20 and 0x7F shown as '?',
// so that a byte the console would not show (or would act on) is seen. The
// text lives until the next call.
const char *Visible_Text(const char *text);

// What the streams ask of the run (run.cpp): at every block read or written,
// whether a stop was asked from outside; when one was and is not held, the
// run ends there.
void Stop_If_Asked();
