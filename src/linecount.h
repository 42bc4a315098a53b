// The counting pass's fast path: lines counted 64 bytes at a time, straight
// from the stream's block. A speed trick of the counting pass (logread.cpp),
// which alone includes this header.
#pragma once

#include "bytescan.h"
#include "dostext.h"

#include <cstddef>
#include <cstdint>

// The counting pass reads each line's first three characters and skips the
// rest of the line. A line whose first three bytes hold no CR and no line
// end is counted from them as they stand: a download when the second is 'D'.
// Such lines are found from marks of 64 bytes at a time (bit k for byte k of
// the block from `at`): the line ends, the CRs and the 'D's; a line starts
// after every line end, and the first at `at`. Any other line, a block's
// last bytes and machines without the marks go to the counting pass's own
// steps, which know every case.

#if VORNTAL_BYTE_MARKS
// Counts the lines from s->pos, which starts a line, while they are usual,
// adding them to *lines and their downloads to *downloads; leaves s->pos at
// the start of the first line not counted (or at the end of the data).
// False when it counted nothing.
static inline bool Count_Usual_Lines(DosTextType *s, long long *lines, long long *downloads)
{
    const size_t start = s->pos;
    size_t at = start;
    uint64_t starts_carried = 1;    // a line starts at `at`
    // Each step needs the two bytes after its 64.
    while (s->len - at >= 64 + 2) {
        const char *p = s->buffer + at;
        uint64_t ends = Marks_Equal(p, '\n');
        uint64_t line_bytes = ends | Marks_Equal(p, '\r');
        uint64_t dees = Marks_Equal(p, 'D');
        uint64_t next_line_bytes = (uint64_t)Is_Line_Byte(p[64]) | (uint64_t)Is_Line_Byte(p[65]) << 1;
        uint64_t starts = ends << 1 | starts_carried;
        // A start is unusual when a CR or a line end is among its first three bytes.
        uint64_t unusual = starts & (line_bytes | (line_bytes >> 1 | next_line_bytes << 63) |
                                     (line_bytes >> 2 | next_line_bytes << 62));
        uint64_t second_is_d = dees >> 1 | (uint64_t)(p[64] == 'D') << 63;
        if (unusual) {
            uint64_t before = (unusual & -unusual) - 1;
            *lines += Count_Bits(starts & before);
            *downloads += Count_Bits(starts & before & second_is_d);
            s->pos = at + Lowest_Bit(unusual);
            return s->pos != start;
        }
        *lines += Count_Bits(starts);
        *downloads += Count_Bits(starts & second_is_d);
        starts_carried = ends >> 63;
        at += 64;
    }
    if (at == start)
        return false;
    s->pos = at;
    if (!starts_carried)    // inside a line already counted
        Dos_Skip_Line(s);
    return true;
}
#else
static inline bool Count_Usual_Lines(DosTextType *, long long *, long long *)
{
    return false;
}
#endif
