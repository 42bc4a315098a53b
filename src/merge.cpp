// The merge of the downloads of one file into one entry with its count.
// Every ordering of the stored downloads by name merges to the same list:
// the different names in order, each with its number of downloads (only the
// speed kept with each name, which nothing reads, may differ). The reference
// is the name quicksort (stats.cpp) followed by Merge_Same_Names; exact as it
// is, that quicksort slows to a crawl on some orders a log can arrive in
// (names rising, then falling), so every run merges another way,
// Merge_Stored_Downloads, in place and in time that no order changes: the
// entries are grouped by their first name byte, each group's downloads are
// counted by name in a small hash (a group with too many different names for
// it is grouped again by its next byte, or, when nearly every download has a
// name of its own, sorted whole), and each group's names, now one entry each,
// are sorted by a radix sort and placed after the groups before it.
#include "bytescan.h"
#include "platform.h"
#include "vorntal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Folds each run of equal names (adjacent after a sort by name) of entries
// [left, right) into one entry with its count, appended at NumFiles, which
// is never past left.
static void Append_Merged_Run(long long left, long long right)
{
    for (long long r = left; r < right; r++) {
        if (r > left && strcmp(RawFileData[r].FileName, RawFileData[NumFiles - 1].FileName) == 0)
            RawFileData[NumFiles - 1].Num++;
        else
            RawFileData[NumFiles++] = RawFileData[r];
    }
}

void Merge_Same_Names()
{
    NumFiles = 0;
    Append_Merged_Run(0, recordcount);
}

struct NameKeyType {
    uint64_t low;
    uint32_t high;
};

// Bytes 8 to 11 of an entry's name, read as part of a whole word (the name
// field is followed by padding within the entry, so the word stays inside it).
static_assert(offsetof(FileData, FileName) == 0 && offsetof(FileData, CPS) >= 16,
              "the name field and its padding fill the entry's first 16 bytes");

// The key of a name: its bytes up to its end, zeros after it. Names of every
// length come one after another, so the end is found without a branch:
// `ends & -ends` keeps the lowest mark alone (the high bit of the name's first
// zero byte); shifted down 7 places it is 1 in that byte's lowest bit, and
// that less one is all ones in the bytes before it, the ones kept. Byte 12,
// the field's terminator, ends a name of twelve bytes.
static NameKeyType Name_Key(const FileData *entry)
{
    uint64_t low = Load_Bytes(entry->FileName), high = Load_Bytes(entry->FileName + 8) & 0xFFFFFFFFFFULL;
    uint64_t low_ends = Bytes_Equal(low, 0), high_ends = Bytes_Equal(high, 0);
    uint64_t low_kept = low_ends ? ((low_ends & -low_ends) >> 7) - 1 : ~(uint64_t)0;
    uint64_t high_kept = low_ends ? 0 : ((high_ends & -high_ends) >> 7) - 1;
    return {low & low_kept, (uint32_t)(high & high_kept)};
}

// The name order of two keys: the first bytes the most significant.
static bool Key_Before(NameKeyType a, NameKeyType b)
{
    uint64_t a_low = Reversed_Bytes(a.low), b_low = Reversed_Bytes(b.low);
    return a_low != b_low ? a_low < b_low : Reversed_Bytes(a.high) < Reversed_Bytes(b.high);
}

// Insertion sort by name for the short runs the radix sort leaves, names
// compared as their keys.
static void Insertion_Sort_Names(long long left, long long right)
{
    for (long long r = left + 1; r < right; r++) {
        FileData moving = RawFileData[r];
        NameKeyType key = Name_Key(&moving);
        long long w = r;
        for (; w > left && Key_Before(key, Name_Key(&RawFileData[w - 1])); w--)
            RawFileData[w] = RawFileData[w - 1];
        RawFileData[w] = moving;
    }
}

static unsigned char Name_Byte(const FileData *entry, size_t depth)
{
    return (unsigned char)entry->FileName[depth];
}

// Moves entries [left, right), which share their first depth name bytes, so
// that those with each value of the next byte lie together in value order,
// each moved to its place a cycle at a time; value b's run is then
// [first[b], first[b + 1]).
static void Group_By_Byte(long long left, long long right, size_t depth, long long first[257])
{
    long long next[256];
    memset(first, 0, 257 * sizeof first[0]);
    for (long long k = left; k < right; k++)
        first[Name_Byte(&RawFileData[k], depth) + 1]++;
    first[0] = left;
    for (int b = 0; b < 256; b++) {
        first[b + 1] += first[b];
        next[b] = first[b];
    }
    for (int b = 0; b < 256; b++) {
        while (next[b] < first[b + 1]) {
            FileData moving = RawFileData[next[b]];
            for (int c = Name_Byte(&moving, depth); c != b; c = Name_Byte(&moving, depth)) {
                FileData displaced = RawFileData[next[c]];
                RawFileData[next[c]++] = moving;
                moving = displaced;
            }
            RawFileData[next[b]++] = moving;
        }
    }
}

// Sorts entries [left, right) by name in place, most significant byte first;
// they share their first depth bytes. The run of names that end at depth
// (byte 0) is already in order.
static void Radix_Sort_Names(long long left, long long right, size_t depth)
{
    constexpr long long ShortRun = 32;
    if (right - left < ShortRun || depth >= sizeof(FileData::FileName)) {
        Insertion_Sort_Names(left, right);
        return;
    }
    long long first[257];
    Group_By_Byte(left, right, depth, first);
    for (int b = 1; b < 256; b++)
        if (first[b + 1] - first[b] > 1)
            Radix_Sort_Names(first[b], first[b + 1], depth + 1);
}

// The hash of a group's different names: a slot holds a name's key (its
// first twelve bytes, zeros after its end: the thirteenth is always the
// terminator) and the downloads counted so far (0: a free slot); 16 bytes,
// so that 2^17 slots (2 MiB) hold a first-byte group of the largest logs in
// one pass. A group uses the slots its downloads could fill, at least 16 and
// at most all of them, at most three quarters full; one with more different
// names is grouped further. The taken slots are found by a walk over the
// slots in use, which are never many more than the group's downloads.
constexpr int NameHashBits = 17;
constexpr size_t NameHashSlots = (size_t)1 << NameHashBits;

struct NameSlotType {
    uint64_t low;     // name bytes 0 to 7
    uint32_t high;    // name bytes 8 to 11
    int32_t Num;
};
static NameSlotType *NameHash;

// The entry of a merged name: the key's bytes, zeros after them.
static void Entry_Of_Slot(FileData *entry, const NameSlotType *slot)
{
    memset(entry, 0, sizeof *entry);
    Store_Bytes(entry->FileName, slot->low);
    Store_Bytes(entry->FileName + 8, slot->high);
    entry->Num = slot->Num;
}

// The hash takes a new key every run, so that where a name falls cannot be
// known before the run: callers name the files they upload, and a list of
// names made to fall in one slot of a fixed hash would make each of their
// downloads walk past all of them. The key comes from what differs between
// runs: where the system put the hash and this stack frame, and the clock.
static uint64_t NameHashKey[2];

static uint64_t Split_Mix(uint64_t *state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

static void New_Name_Hash_Key()
{
    uint64_t state = (uint64_t)(uintptr_t)NameHash ^ (uint64_t)(uintptr_t)&state << 17 ^ Plat_Clock_Ticks();
    NameHashKey[0] = Split_Mix(&state);
    NameHashKey[1] = Split_Mix(&state);
}

// The top `bits` bits of the key mixed with the run's key. Each key word
// enters before a multiplication (odd multipliers with their bits well
// spread), and the carries of a multiplication depend on the run's key, so
// no difference between two names moves their slots alike under every key;
// the shift by 32 carries the first product's high bits into the low ones,
// where the second multiplication spreads them again.
static size_t Slot_Of(NameKeyType key, int bits)
{
    uint64_t mixed = (key.low ^ NameHashKey[0]) * 0x9E3779B97F4A7C15ULL;
    mixed = (mixed ^ (mixed >> 32) ^ key.high ^ NameHashKey[1]) * 0xD6E8FEB86659FD93ULL;
    return (size_t)(mixed >> (64 - bits));
}

// The slot of the key among the 2^bits slots in use: the one that holds it,
// or the free one where it goes.
static size_t Find_Slot(NameKeyType key, int bits)
{
    size_t k = Slot_Of(key, bits), mask = ((size_t)1 << bits) - 1;
    while (NameHash[k].Num != 0 && (NameHash[k].low != key.low || NameHash[k].high != key.high))
        k = (k + 1) & mask;
    return k;
}

// At most this many of a group's later downloads are looked up to judge it:
// enough to know the share of the hash's names among them to a few per cent.
constexpr long long JudgedDownloads = 1 << 14;

// Whether the group [left, right), whose hash filled up with `taken` names
// at entry `full`, has mostly different names (a name for nearly every
// download): whether those names come fewer than twice each over the whole
// group. Their downloads before `full` alone cannot tell: evenly popular
// names that each come back a dozen times over the group seldom come back
// so soon, and look there like a name for every download. Their downloads
// in the rest are reckoned from at most JudgedDownloads of it, looked up at
// even steps over all of it (a log in name order keeps each name's
// downloads together): hits / looked of the rest.
static bool Mostly_Different(long long left, long long full, long long right, size_t taken, int bits)
{
    long long rest = right - full, looked = rest < JudgedDownloads ? rest : JudgedDownloads;
    long long step = rest / looked, hits = 0;
    for (long long n = 0; n < looked; n++)
        hits += NameHash[Find_Slot(Name_Key(&RawFileData[full + n * step]), bits)].Num != 0;
    return (full - left) * looked + hits * rest < 2 * (long long)taken * looked;
}

// Counts the downloads of entries [left, right) by name. When their names fit
// the hash, puts one entry per name, sorted, at NumFiles and on; otherwise
// leaves the entries as they were, sets *mostly_different as Mostly_Different
// judges the group, and returns false.
static bool Merge_Group_By_Hash(long long left, long long right, size_t depth, bool *mostly_different)
{
    int bits = 4;
    while (bits < NameHashBits && ((long long)1 << bits) / 4 * 3 < right - left)
        bits++;
    size_t slots = (size_t)1 << bits, most = slots / 4 * 3, taken = 0;
    for (long long r = left; r < right; r++) {
        NameKeyType key = Name_Key(&RawFileData[r]);
        size_t k = Find_Slot(key, bits);
        if (NameHash[k].Num == 0) {
            if (taken == most) {
                *mostly_different = Mostly_Different(left, r, right, taken, bits);
                memset(NameHash, 0, slots * sizeof *NameHash);
                return false;
            }
            NameHash[k].low = key.low;
            NameHash[k].high = key.high;
            taken++;
        }
        NameHash[k].Num++;
    }
    long long start = NumFiles;
    for (size_t k = 0; k < slots; k++) {
        if (NameHash[k].Num != 0) {
            Entry_Of_Slot(&RawFileData[NumFiles++], &NameHash[k]);
            NameHash[k] = NameSlotType();
        }
    }
    Radix_Sort_Names(start, NumFiles, depth);
    return true;
}

// Appends the merged list of entries [left, right), which share their first
// depth name bytes, at NumFiles: never past left, so the entries not yet
// merged are not touched. A group the hash could not hold is grouped by its
// next byte; a part that is still the whole group (every name shares that
// byte too) holds as many different names, so it is grouped again at once,
// without another pass of the hash. A group whose names are mostly
// different (a name for nearly every download) gains nothing from counting
// them: it is sorted by the radix sort and its runs of equal names folded.
static void Merge_Group(long long left, long long right, size_t depth, bool try_hash)
{
    bool mostly_different = false;
    if (try_hash && Merge_Group_By_Hash(left, right, depth, &mostly_different))
        return;
    if (mostly_different) {
        Radix_Sort_Names(left, right, depth);
        Append_Merged_Run(left, right);
        return;
    }
    long long first[257];
    Group_By_Byte(left, right, depth, first);
    if (first[1] > first[0]) {    // names that end here: all the same name
        RawFileData[NumFiles] = RawFileData[first[0]];
        RawFileData[NumFiles++].Num = (int32_t)(first[1] - first[0]);
    }
    for (int b = 1; b < 256; b++)
        if (first[b + 1] > first[b])
            Merge_Group(first[b], first[b + 1], depth + 1, first[b + 1] - first[b] < right - left);
}

// Without memory for the hash, the entries are sorted by the radix sort and
// merged as they stand.
void Merge_Stored_Downloads()
{
    NameHash = (NameSlotType *)calloc(NameHashSlots, sizeof(NameSlotType));
    if (NameHash) {
        New_Name_Hash_Key();
        NumFiles = 0;
        Merge_Group(0, recordcount, 0, true);
    } else {
        Radix_Sort_Names(0, recordcount, 0);
        Merge_Same_Names();
    }
    free(NameHash);
    NameHash = nullptr;
}
