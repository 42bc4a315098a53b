// The parsing pass's fast path: usual records walked straight from the
// stream's block, many at a time, and their downloads stored. A speed trick
// of the parsing pass (logread.cpp), which alone includes this header.
#pragma once

#include "bytescan.h"
#include "vorntal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The block is looked at through a window of 192 bytes. Its marks, of the
// line ends, of the control bytes (CR, the line end, tab and the others up
// to CR) and of the commas, are made 64 bytes at a time, once for each 64
// bytes of the block, and every line that starts in the window's first 64
// bytes is walked from them. The lines' starts come from the line-end marks
// alone, so that no line waits for the walk of the one before. A line is
// taken only when it is usual, which one test decides: its first control
// byte is its line end (CR LF or LF), its fields lie within its first 64
// bytes, its speed is one word that fits the field, and the next line is in
// the window and does not begin with white space or a control byte
// (read-word would skip on into it). Each field's end is the first comma
// from the field's start. Whatever else the walk meets is left to
// Read_Record's steps, which know every case; they also read the last
// record the walk took again, so that DnldRecord holds what the steps alone
// would have left in it.
constexpr size_t WindowBytes = 192;
// The name's key and the speed's word are read sixteen and 32 bytes at a
// time from where they start, within a line's first 64 bytes.
constexpr size_t WindowRoom = WindowBytes + 32;

// Marks of the window, bit k of part j for byte 64 j + k.
struct WindowMarksType {
    uint64_t ends[3];
    uint64_t controls[3];
    uint64_t commas[3];
};

// The marks of the 64 bytes at p put in the window's last part, the others
// moved down one.
[[gnu::always_inline]] static inline void Mark_Last_Part(WindowMarksType *m, const char *p)
{
    m->ends[0] = m->ends[1], m->ends[1] = m->ends[2];
    m->controls[0] = m->controls[1], m->controls[1] = m->controls[2];
    m->commas[0] = m->commas[1], m->commas[1] = m->commas[2];
    m->ends[2] = Marks_Equal(p, '\n');
    m->controls[2] = Marks_Up_To(p, '\r');
    m->commas[2] = Marks_Equal(p, ',');
}

// The 64 marks from place `from` of part `part` on (from below 64).
[[gnu::always_inline]] static inline uint64_t Marks_From(const uint64_t *marks, size_t part, size_t from)
{
    return from == 0 ? marks[part] : marks[part] >> from | marks[part + 1] << (64 - from);
}

// The place, from `start` (in the window's first part), of the line's first
// control byte among the 128 bytes from there, or 127 when there is none: a
// place no usual line's speed can end at, and from which the walk's reads
// of the line end stay within the window.
[[gnu::always_inline]] static inline size_t Control_From(const WindowMarksType &m, size_t start)
{
    uint64_t near = Marks_From(m.controls, 0, start), far = Marks_From(m.controls, 1, start);
    return near ? Lowest_Bit(near) : 64 + Lowest_Bit(far | (uint64_t)1 << 63);
}

// The place of the first mark of `ahead` (marks from some place on), or 63
// when there is none: the walk takes no line whose fields reach that far.
[[gnu::always_inline]] static inline size_t First_Ahead(uint64_t ahead)
{
    return Lowest_Bit(ahead | (uint64_t)1 << 63);
}

// read-to-comma of a field of at most `limit` characters from `at`, with
// the commas of the line's first 64 bytes: where the next field starts. A
// field that fills up leaves its next byte, often its comma, for the next
// field. A place of 64 or more means the field reaches past the commas
// looked at (or starts there, and its commas are of no meaning), and so
// does every place after it.
[[gnu::always_inline]] static inline size_t After_Field(uint64_t commas, size_t at, size_t limit)
{
    size_t comma = at + First_Ahead(commas >> (at & 63));
    return comma - at < limit ? comma + 1 : at + limit;
}

// A line walked from the window's marks: whether it is usual, and its
// download's key and speed. The key is the name's first characters, up to
// twelve.
struct UsualLineType {
    bool usual;
    bool download;
    const char *name;
    size_t key_length;
    int32_t cps;
    size_t user_end;    // where read-to-comma leaves the user's name
};

// The line at `start` of the window at p, field by field as Read_Record's
// steps read it: the type, a separator, the user to a comma, the date, a
// separator, the time, a separator, the file name to a comma, the protocol,
// a separator, the errors to a comma, then the speed's word, which must end
// at the line's first control byte. Places are the line's own, from its
// start.
[[gnu::always_inline]] static inline UsualLineType Walk_Line(const char *p, const WindowMarksType &m,
                                                             size_t start)
{
    const DnldRecordType *r = &DnldRecord;
    const char *line = p + start;
    uint64_t commas = Marks_From(m.commas, 0, start);
    size_t user = sizeof r->Type;
    size_t after_user = After_Field(commas, user, sizeof r->UserName - 1);
    size_t user_end = after_user - (after_user < user + sizeof r->UserName - 1 ||
                                    line[after_user - 1] == ',');
    size_t name = after_user + sizeof r->Date + sizeof r->Time;
    size_t name_length = First_Ahead(commas >> (name & 63));
    size_t after_name = After_Field(commas, name, sizeof r->FileName - 1);
    size_t speed = After_Field(commas, after_name + 2, sizeof r->Errors - 1);
    size_t word_end = Control_From(m, start);
    size_t end = word_end + (line[word_end] == '\r');
    bool fields_fit = speed < 64 && speed < word_end && word_end - speed < sizeof r->CPS;
    bool line_ends = (line[end] == '\n') & ((unsigned char)line[end + 1] > ' ');
    size_t key_length = name_length < sizeof(FileData::FileName) - 1 ? name_length
                                                                     : sizeof(FileData::FileName) - 1;
    // The speed: a word of one to seven digits, as nearly every one is,
    // converted at once (and, being digits, it holds no space); any other
    // word must hold no space (marks of the 32 bytes from its start, the
    // speed field's length) and is converted by Speed_Value, which reads no
    // further than the word's end.
    const char *word = line + (fields_fit ? speed : 0);
    uint64_t w = Load_Bytes(word), not_digits = Bytes_Not_Digits(w);
    size_t digits = not_digits ? First_Marked(not_digits) : 8;
    if (fields_fit && digits > 0 && digits == word_end - speed)
        return {line_ends, line[1] == 'D', line + name, key_length, Digits_Value(w, digits), user_end};
    uint64_t in_word = ((uint64_t)1 << (fields_fit ? word_end - speed : 0)) - 1;
    bool usual = fields_fit && line_ends && (Marks_Equal(word, ' ', 32) & in_word) == 0;
    return {usual, line[1] == 'D', line + name, key_length, usual ? Speed_Value(word) : 0, user_end};
}

// A download's entry: its key, zeros after it to the speed (the table's
// padding too, as the zeroed table has it), the speed and a count of one.
// The key is cut out of the sixteen bytes where the name starts by sixteen
// bytes of LeadingOnes, as many 0xFF as the key is long and then zeros.
[[gnu::always_inline]] static inline void Store_Entry(FileData *entry, const char *name,
                                                      size_t key_length, int32_t cps)
{
    static_assert(offsetof(FileData, CPS) == 16, "the key's sixteen bytes reach the speed");
    const char *mask = (const char *)LeadingOnes + 32 - key_length;
    Store_Bytes((char *)entry, Load_Bytes(name) & Load_Bytes(mask));
    Store_Bytes((char *)entry + 8, Load_Bytes(name + 8) & Load_Bytes(mask + 8));
    entry->CPS = cps;
    entry->Num = 1;
}

// The caller of a walked line, whose user's name ends at `user_end`, as the
// steps would have read it into the record; none once the gathering gave up.
static inline void Count_Walked_Caller(const char *line, size_t user_end, bool stored)
{
    if (!callers.gathering)
        return;
    const size_t user = sizeof DnldRecord.Type;
    Count_Caller_Of(line[1], line + user, user_end - user, stored);
}

// Walks the records from s->pos while they are usual lines, storing each
// download while recordcount is below store_limit; stops at a record it
// cannot take, at the end of the block's room, or at a download the table
// would hold once recordcount reaches store_limit below NumDnlds (a progress
// figure is due before it is read). Downloads beyond NumDnlds are walked
// past. The last record walked is given back to the steps: s->pos is left at
// its start and its download, if stored, taken out of the count again. With
// gather, each record's caller is counted for the callers' bulletin once
// the walk has gone past it, so that the one given back is counted by the
// steps alone.
[[gnu::always_inline]] static inline void Walk_Usual_Records(DosTextType *s, long long store_limit,
                                                             bool gather)
{
    size_t base = s->pos;
    if (s->len - base < WindowRoom)
        return;
    WindowMarksType m = {};
    for (size_t part = 0; part < 3; part++)
        Mark_Last_Part(&m, s->buffer + base + 64 * part);
    FileData spare;
    long long count = recordcount;    // kept apart from the table's bytes, which may be any value's
    uint64_t starts = 1 | m.ends[0] << 1;    // the lines that start in the window's first part
    size_t last = 0, last_user_end = 0;
    bool walked = false, last_stored = false;
    for (;;) {
        for (; starts; starts &= starts - 1) {
            size_t start = Lowest_Bit(starts);
            const char *p = s->buffer + base;
            UsualLineType line = Walk_Line(p, m, start);
            bool store = line.download & (count < store_limit);
            if (!line.usual || (line.download & !store & (count < NumDnlds)))
                goto walked_all;
            Store_Entry(store ? &RawFileData[count] : &spare, line.name, line.key_length, line.cps);
            count += store;
            if (gather && walked)
                Count_Walked_Caller(s->buffer + last, last_user_end, last_stored);
            last = base + start;
            last_user_end = line.user_end;
            last_stored = store;
            walked = true;
        }
        if (s->len - base < WindowRoom + 64)
            break;
        starts = m.ends[0] >> 63 | m.ends[1] << 1;
        base += 64;
        Mark_Last_Part(&m, s->buffer + base + 128);
    }
walked_all:
    if (walked) {
        s->pos = last;
        recordcount = count - last_stored;
    }
}
