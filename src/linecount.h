// The counting pass's fast path: lines counted sixteen bytes at a time,
// straight from the stream's block. A speed trick of the counting pass
// (logread.cpp), which alone includes this header.
#pragma once

#include "bytescan.h"
#include "dostext.h"

#include <cstddef>
#include <cstdint>

// The counting pass reads each line's first three characters and skips the
// rest of the line. A line whose first three bytes hold no CR and no line
// end is counted from them as they stand: a download when the second is 'D'.
// While every line is such a one, a line starts after every line end, so
// the lines are the line ends, and the downloads the line ends two bytes
// before a 'D': both are counted for sixteen bytes at once in counters of a
// byte each, which add up the compares (0 or -1 in each byte) and are added
// up themselves before they could overflow. A control byte (CR, the line
// end and the others up to CR) among the three bytes after a line end sends
// the 64 bytes it is found in to the counting pass's own steps, which know
// every case, as do a block's last bytes and machines without SSE2.

#if VORNTAL_BYTE_MARKS
// Counters of a byte each take 63 steps of four compares at most.
constexpr int CountSteps = 63;

struct LineCountersType {
    __m128i lines, downloads;
};

// The sum of the sixteen byte counters of c.
static inline long long Counted(__m128i c)
{
    __m128i sums = _mm_sad_epu8(c, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

// The 64 bytes at p counted into *c: false, counting nothing, when a line
// that starts after one of their line ends is not usual.
[[gnu::always_inline]] static inline bool Count_Block(const char *p, LineCountersType *c)
{
    const __m128i end = _mm_set1_epi8('\n'), d = _mm_set1_epi8('D'), cr = _mm_set1_epi8('\r');
    __m128i lines = _mm_setzero_si128(), downloads = lines, unusual = lines;
    for (int k = 0; k < 4; k++) {
        const char *q = p + 16 * k;
        __m128i ends = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)q), end);
        __m128i second = _mm_loadu_si128((const __m128i *)(q + 2));
        __m128i near = _mm_min_epu8(_mm_min_epu8(_mm_loadu_si128((const __m128i *)(q + 1)), second),
                                    _mm_loadu_si128((const __m128i *)(q + 3)));
        unusual = _mm_or_si128(unusual, _mm_and_si128(ends, _mm_cmpeq_epi8(_mm_min_epu8(near, cr), near)));
        lines = _mm_add_epi8(lines, ends);
        downloads = _mm_add_epi8(downloads, _mm_and_si128(ends, _mm_cmpeq_epi8(second, d)));
    }
    if (_mm_movemask_epi8(unusual))
        return false;
    c->lines = _mm_sub_epi8(c->lines, lines);
    c->downloads = _mm_sub_epi8(c->downloads, downloads);
    return true;
}

// Counts the lines from s->pos, which starts a line, while they are usual,
// adding them to *lines and their downloads to *downloads; leaves s->pos at
// the start of the first line not counted (or at the end of the data).
// False when it counted nothing. The line at s->pos is counted from its
// first bytes; each block of 64 bytes from there counts the lines that start
// after its line ends, the last one perhaps in the block after.
static inline bool Count_Usual_Lines(DosTextType *s, long long *lines, long long *downloads)
{
    size_t at = s->pos;
    const char *p = s->buffer + at;
    if (s->len - at < 64 + 3 || Is_Line_Byte(p[0]) || Is_Line_Byte(p[1]) || Is_Line_Byte(p[2]))
        return false;
    *lines += 1;
    *downloads += p[1] == 'D';
    bool blocked = false;
    while (!blocked && s->len - at >= 64 + 3) {
        LineCountersType c = {_mm_setzero_si128(), _mm_setzero_si128()};
        for (int k = 0; k < CountSteps && s->len - at >= 64 + 3; k++, at += 64)
            if (!Count_Block(s->buffer + at, &c)) {
                blocked = true;
                break;
            }
        *lines += Counted(c.lines);
        *downloads += Counted(c.downloads);
    }
    // `at` is within a line counted already, or starts one: the next line
    // is the first not counted.
    s->pos = at;
    Dos_Skip_Line(s);
    return true;
}
#else
static inline bool Count_Usual_Lines(DosTextType *, long long *, long long *)
{
    return false;
}
#endif
