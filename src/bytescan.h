// Scanning bytes many at a time, and the compiler and processor quirks the
// scans depend on (builtins, intrinsics, byte order), kept here so that no
// other file needs to know them. The scans over millions of log lines and
// file names look at eight bytes (a word) or 64 bytes (SSE2 marks) at once
// and find the first byte of interest by arithmetic rather than by a branch
// per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Where the processor compares sixteen bytes at once (every x86-64 does),
// VORNTAL_BYTE_MARKS is 1 and the Marks_ functions below exist. A build may
// set it to 0 to take the word scans everywhere, as machines without SSE2 do.
#ifndef VORNTAL_BYTE_MARKS
#if defined(__SSE2__)
#define VORNTAL_BYTE_MARKS 1
#else
#define VORNTAL_BYTE_MARKS 0
#endif
#endif
#if VORNTAL_BYTE_MARKS
#include <emmintrin.h>
#endif

// Place of the lowest set bit of a non-zero x.
[[gnu::always_inline]] inline size_t Lowest_Bit(uint64_t x)
{
    return (size_t)__builtin_ctzll(x);
}

// The number of set bits of x, by adding neighbouring counts in parallel:
// the processors a build must run on need not have an instruction for it,
// and the compiler's fallback is a call.
[[gnu::always_inline]] inline int Count_Bits(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return (int)((x * 0x0101010101010101ULL) >> 56);
}

// ---------------------------------------------------------------- words of eight bytes

constexpr uint64_t EachByte = 0x0101010101010101ULL;    // 1 in every byte
constexpr uint64_t HighBits = 0x8080808080808080ULL;    // the high bit of every byte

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
// 0x80) that is below c. Subtracting 1 (or c) from every byte borrows through
// the high bit of exactly the bytes that were 0 (or below c); a borrow also
// runs on into the byte above, so a byte above a marked one may be marked
// wrongly: only the lowest mark gives a place, and any mark at all means there
// is such a byte.
[[gnu::always_inline]] inline uint64_t Bytes_Equal(uint64_t w, unsigned char c)
{
    uint64_t x = w ^ (EachByte * c);    // zero bytes where w's equal c
    return (x - EachByte) & ~x & HighBits;
}

[[gnu::always_inline]] inline uint64_t Bytes_Below(uint64_t w, unsigned char c)
{
    return (w - EachByte * c) & ~w & HighBits;
}

// Place of the lowest marked byte of a non-zero mark.
[[gnu::always_inline]] inline size_t First_Marked(uint64_t marks)
{
    return Lowest_Bit(marks) / 8;
}

// Words with their bytes in the opposite order: a key loaded first byte
// lowest compares in byte order once its first byte is the most significant.
[[gnu::always_inline]] inline uint64_t Reversed_Bytes(uint64_t w)
{
    return __builtin_bswap64(w);
}

[[gnu::always_inline]] inline uint32_t Reversed_Bytes(uint32_t w)
{
    return __builtin_bswap32(w);
}

// The high bit of each byte of w that is no decimal digit: below '0', or
// above '9' (adding 0x7F - '9' carries such a byte into its high bit, or
// that bit is set already). As with Bytes_Below, only the lowest mark gives
// a place.
[[gnu::always_inline]] inline uint64_t Bytes_Not_Digits(uint64_t w)
{
    return Bytes_Below(w, '0') | (((w + EachByte * (0x7F - '9')) | w) & HighBits);
}

// The decimal value of the digits of w, the first digit in the lowest
// byte, when they are its first `digits` bytes (1 to 7): moved to the top,
// zeros (as digit 0) below them, then combined in pairs, fours and eights,
// the first digit the highest. Each multiplier adds every digit (pair, four)
// times 10 (100, 10000) to the one after it (2561 = 10 * 2^8 + 1,
// 6553601 = 100 * 2^16 + 1, 42949672960001 = 10000 * 2^32 + 1), and the mask
// keeps the sums.
[[gnu::always_inline]] inline int32_t Digits_Value(uint64_t w, size_t digits)
{
    uint64_t v = (w << (8 * (8 - digits))) & 0x0F0F0F0F0F0F0F0FULL;    // digit values
    v = (v * 2561) >> 8 & 0x00FF00FF00FF00FFULL;
    v = (v * 6553601) >> 16 & 0x0000FFFF0000FFFFULL;
    return (int32_t)((v * 42949672960001ULL) >> 32);
}

// ---------------------------------------------------------------- marks of 64 bytes

// 64 bytes (or n, a multiple of 16 below 64) marked in one go, one bit a
// byte, bit k for p[k]: the bytes of p[0..n) that equal c, or (Marks_Up_To,
// for c below 0x80) that are at most c. Every mark is exact. With SSE2 sixteen bytes are compared at once;
// without it, eight at a time by exact tests of each byte of a word, whose
// high bits are then gathered into eight bits by one multiplication.
#if VORNTAL_BYTE_MARKS
[[gnu::always_inline]] inline uint64_t Marks_Equal(const char *p, char c, size_t n = 64)
{
    const __m128i wanted = _mm_set1_epi8(c);
    uint64_t marks = 0;
    for (size_t k = 0; k < n / 16; k++) {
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
#else
constexpr uint64_t LowBits = ~HighBits;    // the seven low bits of every byte

// The high bit of byte k of w to bit k: the products of the eight bits with
// the multiplier's eight land on distinct places, so nothing carries, and
// byte k's lands on bit 56 + k.
[[gnu::always_inline]] inline uint64_t Gather_High_Bits(uint64_t w)
{
    return ((w >> 7) * 0x0102040810204080ULL) >> 56;
}

// A byte's low seven bits plus 0x7F - c carry into its high bit exactly when
// they exceed c; no sum reaches the byte above.
[[gnu::always_inline]] inline uint64_t Word_Up_To(uint64_t w, unsigned char c)
{
    return ~(((w & LowBits) + EachByte * (0x7F - c)) | w) & HighBits;
}

[[gnu::always_inline]] inline uint64_t Marks_Equal(const char *p, char c, size_t n = 64)
{
    uint64_t marks = 0;
    for (size_t k = 0; k < n / 8; k++) {
        uint64_t w = Load_Bytes(p + 8 * k) ^ (EachByte * (unsigned char)c);
        marks |= Gather_High_Bits(Word_Up_To(w, 0)) << (8 * k);
    }
    return marks;
}

[[gnu::always_inline]] inline uint64_t Marks_Up_To(const char *p, char c)
{
    uint64_t marks = 0;
    for (int k = 0; k < 8; k++)
        marks |= Gather_High_Bits(Word_Up_To(Load_Bytes(p + 8 * k), (unsigned char)c)) << (8 * k);
    return marks;
}
#endif

// ---------------------------------------------------------------- names of 32 bytes

// From `LeadingOnes + 32 - n`, n bytes of 0xFF and zeros after them: a mask
// of a name's or a key's first n bytes, n at most 32.
alignas(64) inline constexpr unsigned char LeadingOnes[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A caller's name as the callers' table holds it is 32 bytes, zeros after
// the name. Names are compared, and hashed, with their ASCII letters folded
// to capitals (the bytes from 'a' to 'z' lose the bit 0x20). `text` has 32
// bytes that may be read, of which the first `length` (at most 32) are the
// name. With SSE2 a name is sixteen bytes at a time, without it eight.
//
// The hash is NH over the folded name's eight 32-bit words, each added to
// its word of `secret` (a key made afresh each run): the sum of the products
// of the words' pairs. For any two different names, at most one secret in
// 2^32 gives them the same hash, so callers cannot choose names that
// collide. The callers' table mixes its bits before it uses them.
#if VORNTAL_BYTE_MARKS
[[gnu::always_inline]] inline __m128i Load_16(const char *p)
{
    return _mm_loadu_si128((const __m128i *)p);
}

// A letter plus 0x80 - 'a' is one of the 26 lowest signed bytes; no other
// byte's sum is, those from 0x80 up included, as they wrap past 0x7F.
[[gnu::always_inline]] inline __m128i Folded_16(__m128i v)
{
    __m128i moved = _mm_add_epi8(v, _mm_set1_epi8((char)(0x80 - 'a')));
    __m128i letter = _mm_cmplt_epi8(moved, _mm_set1_epi8((char)(0x80 + 26)));
    return _mm_xor_si128(v, _mm_and_si128(letter, _mm_set1_epi8(0x20)));
}

// The sum of the products of each 64-bit lane's two 32-bit words.
[[gnu::always_inline]] inline __m128i Pair_Products(__m128i v)
{
    return _mm_mul_epu32(v, _mm_srli_epi64(v, 32));
}

// The name put in `name`; its hash with `secret` the answer.
[[gnu::always_inline]] inline uint64_t Name_And_Hash(const char *text, size_t length, char *name,
                                                     const uint32_t *secret)
{
    const char *within = (const char *)LeadingOnes + 32 - length;
    __m128i sum = _mm_setzero_si128();
    for (int half = 0; half < 2; half++) {
        __m128i v = _mm_and_si128(Load_16(text + 16 * half), Load_16(within + 16 * half));
        _mm_storeu_si128((__m128i *)(name + 16 * half), v);
        __m128i keyed = _mm_add_epi32(Folded_16(v), Load_16((const char *)(secret + 4 * half)));
        sum = _mm_add_epi64(sum, Pair_Products(keyed));
    }
    return (uint64_t)_mm_cvtsi128_si64(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum)));
}

[[gnu::always_inline]] inline bool Same_32(__m128i a_low, __m128i a_high, __m128i b_low,
                                           __m128i b_high)
{
    __m128i same = _mm_and_si128(_mm_cmpeq_epi8(a_low, b_low), _mm_cmpeq_epi8(a_high, b_high));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Whether two names are the same bytes; whether they are once folded.
[[gnu::always_inline]] inline bool Same_Bytes(const char *a, const char *b)
{
    return Same_32(Load_16(a), Load_16(a + 16), Load_16(b), Load_16(b + 16));
}

[[gnu::always_inline]] inline bool Same_Folded(const char *a, const char *b)
{
    return Same_32(Folded_16(Load_16(a)), Folded_16(Load_16(a + 16)), Folded_16(Load_16(b)),
                   Folded_16(Load_16(b + 16)));
}
#else
[[gnu::always_inline]] inline uint64_t Folded_Word(uint64_t w)
{
    uint64_t low7 = w & LowBits;
    uint64_t from_a = low7 + EachByte * (0x80 - 'a'), past_z = low7 + EachByte * (0x80 - 'z' - 1);
    return w ^ ((from_a & ~past_z & ~w & HighBits) >> 2);
}

[[gnu::always_inline]] inline uint64_t Name_And_Hash(const char *text, size_t length, char *name,
                                                     const uint32_t *secret)
{
    const char *within = (const char *)LeadingOnes + 32 - length;
    uint64_t sum = 0;
    for (size_t at = 0; at < 32; at += 8) {
        uint64_t w = Load_Bytes(text + at) & Load_Bytes(within + at);
        Store_Bytes(name + at, w);
        uint64_t f = Folded_Word(w);
        uint32_t low = (uint32_t)f + secret[at / 4], high = (uint32_t)(f >> 32) + secret[at / 4 + 1];
        sum += (uint64_t)low * high;
    }
    return sum;
}

[[gnu::always_inline]] inline bool Same_Bytes(const char *a, const char *b)
{
    uint64_t differ = 0;
    for (size_t at = 0; at < 32; at += 8)
        differ |= Load_Bytes(a + at) ^ Load_Bytes(b + at);
    return differ == 0;
}

[[gnu::always_inline]] inline bool Same_Folded(const char *a, const char *b)
{
    uint64_t differ = 0;
    for (size_t at = 0; at < 32; at += 8)
        differ |= Folded_Word(Load_Bytes(a + at)) ^ Folded_Word(Load_Bytes(b + at));
    return differ == 0;
}
#endif
