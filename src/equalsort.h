// The quicksorts' shortcut over a range whose entries are all equal: where
// the partitioning would go on splitting such a range down to single
// entries, each entry is put straight where that recursion leaves it. A speed
// trick of the quicksorts (stats.cpp), which alone includes this header.
//
// Neither inner loop of a partition stops short of an equal entry, so a
// partition of m equal entries swaps every pair, reversing the range, and
// leaves its two parts of m / 2 entries each (the middle one in place when m
// is odd), each again all equal. Two such levels make one move: reversing a
// range and then each of its halves carries each half whole into the other's
// place. So the sort of an equal range swaps the two halves of the range,
// leaves the halves of the halves, swaps the halves of the quarters, and so
// on down, every middle entry staying put: a permutation that is its own
// inverse, done by swapping each entry once with its partner.
#pragma once

// Swaps each entry of `a` with its partner in `b`, two parts of `length`
// entries at one level of the same range: their middle entries pair up, and
// their halves pair up crossed (a's first with b's second) when `cross` and
// straight otherwise, the levels below alternating.
template <typename Entry>
static void Exchange_Equal_Parts(Entry *a, Entry *b, long long length, bool cross)
{
    while (length > 1) {
        long long half = length / 2, second = length - half;
        if (length & 1) {
            Entry moving = a[half];
            a[half] = b[half];
            b[half] = moving;
        }
        Exchange_Equal_Parts(a, cross ? b + second : b, half, !cross);
        a += second;
        if (!cross)
            b += second;
        cross = !cross;
        length = half;
    }
    if (length == 1) {
        Entry moving = *a;
        *a = *b;
        *b = moving;
    }
}

// Puts the `length` equal entries at `part` in the order the quicksort's
// partitioning would leave them.
template <typename Entry>
static void Settle_Equal_Range(Entry *part, long long length)
{
    if (length > 1) {
        long long half = length / 2;
        Exchange_Equal_Parts(part, part + (length - half), half, false);
    }
}

// Whether every entry from `left` to `right` is equal to `pivot`: neither
// goes before the other.
template <typename Entry, bool (*Before)(const Entry *, const Entry *)>
static bool All_Equal(const Entry *table, long long left, long long right, const Entry *pivot)
{
    for (long long k = left; k <= right; k++)
        if (Before(&table[k], pivot) || Before(pivot, &table[k]))
            return false;
    return true;
}
