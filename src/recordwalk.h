// The fast walk over the head of a usual record, straight from the stream's
// block, and of the speed word after it: a speed trick of the record reader
// (logread.cpp), which alone includes this header, kept inline so that the
// walk stays within Read_Record.
#pragma once

#include "bytescan.h"
#include "vorntal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The head of the usual record (the fields before the speed) is read straight
// from the block: one that lies within the record's first 64 bytes in the
// block and holds no control byte. Its fields are short and of every length,
// so a branch per byte would guess wrong at nearly every field's end; instead
// the walk below asks one question, where the next comma or control byte is,
// answered from marks of all 64 bytes made at once (SSE2) or from eight bytes
// at a time. At anything unusual the walk gives up and the record is read
// again from its start by Read_Record's steps, character by character, which
// store the same values up to that point and know every other case.

// The head's first 64 bytes, and with SSE2 their stops: bit k is set when
// p[k] is a comma or a control byte, one below 0x0E (CR, line end, tab and
// the others, all of which send the record to the character readers).
struct RecordHeadType {
    const char *p;
#if VORNTAL_BYTE_MARKS
    uint64_t stops;
#endif
};

// Room for the head's 64 bytes and for the whole words read past them.
constexpr size_t HeadRoom = 128;

static bool Is_Control(char c)
{
    return (unsigned char)c <= '\r';
}

[[gnu::always_inline]] static inline RecordHeadType Head_At(const char *p)
{
#if VORNTAL_BYTE_MARKS
    return {p, Marks_Equal(p, ',') | Marks_Up_To(p, '\r')};
#else
    return {p};
#endif
}

// The place of the next comma or control byte at or after `from`, within the
// head's 64 bytes; 64 when there is none.
[[gnu::always_inline]] static inline size_t Next_Stop(const RecordHeadType &h, size_t from)
{
#if VORNTAL_BYTE_MARKS
    uint64_t ahead = from < 64 ? h.stops & (~(uint64_t)0 << from) : 0;
    return ahead ? Lowest_Bit(ahead) : 64;
#else
    // The lowest mark of each test is exact, hence that of the two together.
    for (size_t k = from; k < 64; k += 8) {
        uint64_t w = Load_Bytes(h.p + k);
        uint64_t stops = Bytes_Below(w, '\r' + 1) | Bytes_Equal(w, ',');
        if (stops)
            return k + First_Marked(stops) < 64 ? k + First_Marked(stops) : 64;
    }
    return 64;
#endif
}

// A fixed-width read of n bytes at `at` and the separator after it; false
// (give up) unless the field holds no comma and no control byte and the
// separator is no control byte. (The character readers take a comma in a
// fixed field as it stands; here it only sends the record to them, so that
// each step asks for one stop, found from `at` alone.)
[[gnu::always_inline]] static inline bool Fixed_Part(const RecordHeadType &h, size_t &at, size_t n)
{
    if (at + n >= 64 || Next_Stop(h, at) < at + n || Is_Control(h.p[at + n]))
        return false;
    at += n + 1;
    return true;
}

// read-to-comma(field, limit) at `at`, or false (give up). A field that
// fills up leaves its next byte for the next step. The field's limit bytes
// are copied whole and the terminator put in place, which leaves the same
// text.
[[gnu::always_inline]] static inline bool To_Comma_Part(const RecordHeadType &h, size_t &at,
                                                        char *field, size_t limit)
{
    size_t stop = Next_Stop(h, at);
    if (stop - at >= limit) {
        if (at + limit > 64)
            return false;
        stop = at + limit;
    } else if (stop == 64 || Is_Control(h.p[stop])) {
        return false;
    }
    memcpy(field, h.p + at, limit);
    field[stop - at] = '\0';
    at = stop - at < limit ? stop + 1 : stop;
    return true;
}

static void Copy_Part(char *field, const char *p, size_t n)
{
    memcpy(field, p, n);
    field[n] = '\0';
}

// The head of a usual record, step by step as Read_Record reads it: the place
// of its speed, or nullptr.
[[gnu::always_inline]] static inline const char *Record_Head_From_Block(DosTextType *s)
{
    if (s->len - s->pos < HeadRoom)
        return nullptr;
    DnldRecordType *r = &DnldRecord;
    RecordHeadType h = Head_At(s->buffer + s->pos);
    const size_t type = sizeof r->Type - 1, date = sizeof r->Date - 1, time = sizeof r->Time - 1;
    size_t at = 0;
    if (!Fixed_Part(h, at, type) || !To_Comma_Part(h, at, r->UserName, sizeof r->UserName - 1))
        return nullptr;
    size_t date_at = at;
    if (!Fixed_Part(h, at, date) || !Fixed_Part(h, at, time) ||
        !To_Comma_Part(h, at, r->FileName, sizeof r->FileName - 1))
        return nullptr;
    size_t protocol_at = at;
    if (!Fixed_Part(h, at, 1) || !To_Comma_Part(h, at, r->Errors, sizeof r->Errors - 1))
        return nullptr;
    Copy_Part(r->Type, h.p, type);
    Copy_Part(r->Date, h.p + date_at, date);
    Copy_Part(r->Time, h.p + date_at + date + 1, time);
    r->Protocol = h.p[protocol_at];
    return h.p + at;
}

// Where the record after a word of k bytes at p begins, when the word is
// followed by its line end (CR LF or LF); 0 otherwise.
[[gnu::always_inline]] static inline size_t After_Line_End(const char *p, size_t k)
{
    return p[k] == '\n' ? k + 1 : p[k] == '\r' && p[k + 1] == '\n' ? k + 2 : 0;
}

// The stream after a speed word taken from the block: at the next record,
// or past the white space read-word skips after the word.
[[gnu::always_inline]] static inline void Speed_Taken(DosTextType *s, const char *p, size_t next)
{
    s->pos = (size_t)(p + next - s->buffer);
    if (Is_White((unsigned char)p[next]))
        Dos_Skip_White(s);
}

// read-word of the speed from p. In the block when the word is followed by
// its line end (CR LF or LF) within sixteen bytes, and then by the next
// record; with the 64-byte marks also a longer word that fits the field (a
// file name too long for its field runs on into the speed's word); otherwise
// by the stream's read-word, or its skip of the white space after the word.
[[gnu::always_inline]] static inline void Speed_From_Block(DosTextType *s, const char *p)
{
    constexpr size_t Window = 16;
    const char *end = s->buffer + s->len;
    if ((size_t)(end - p) >= Window) {
        // The word ends at the first byte below '!': white space, a CR or
        // another control byte, which only the line end may be here.
        uint64_t low = Load_Bytes(p), high = Load_Bytes(p + 8);
        uint64_t first = Bytes_Below(low, '!'), second = Bytes_Below(high, '!');
        size_t k = first ? First_Marked(first) : second ? 8 + First_Marked(second) : Window;
        size_t next = k + 2 < Window ? After_Line_End(p, k) : 0;
        if (k > 0 && next > 0) {
            // The word and its terminator as two whole words, zeros after
            // the end: the speed is read back as a word at once.
            Store_Bytes(DnldRecord.CPS, k >= 8 ? low : low & (((uint64_t)1 << (8 * k)) - 1));
            Store_Bytes(DnldRecord.CPS + 8, k <= 8 ? 0 : high & (((uint64_t)1 << (8 * (k - 8))) - 1));
            Speed_Taken(s, p, next);
            return;
        }
    }
#if VORNTAL_BYTE_MARKS
    if ((size_t)(end - p) >= 64) {
        uint64_t stops = Marks_Up_To(p, ' ');
        size_t k = stops ? Lowest_Bit(stops) : 64;
        size_t next = k + 2 >= Window && k < sizeof DnldRecord.CPS ? After_Line_End(p, k) : 0;
        if (next > 0) {
            memcpy(DnldRecord.CPS, p, k);
            DnldRecord.CPS[k] = '\0';
            Speed_Taken(s, p, next);
            return;
        }
    }
#endif
    s->pos = (size_t)(p - s->buffer);
    Dos_Read_Number(s, DnldRecord.CPS, sizeof DnldRecord.CPS);
}
