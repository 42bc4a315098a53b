// The callers' table for the callers' bulletin (--callers): gathered in the
// parsing pass from each record's caller as the record reader leaves it,
// then ranked. A caller is a name, trimmed of spaces and tabs, compared
// whole without regard to ASCII letter case; the table grows with the
// callers, never with the downloads, and a night without room for it loses
// the bulletin only, never TOPDOWN. The names come from callers, who could
// choose them to collide under a fixed hash, so the hash takes a key made
// afresh each run.
#include "platform.h"
#include "vorntal.h"

#include <cstring>

CallersType callers;

static constexpr size_t FirstSlots = 1024, MovesAhead = 8;
// A caller's number fits 32 bits.
static constexpr size_t MostSlots = (size_t)1 << 32;

// The callers a table of `slots` slots takes: three in four.
static size_t Room(size_t slots)
{
    return slots / 4 * 3;
}

// The slots and the names from the platform's zeroed memory; false when
// there is none.
static bool Make_Table(size_t slots, CallersType *table)
{
    table->caller = (CallerType *)Plat_Alloc_Zeroed(slots * sizeof(CallerType));
    table->name = (CallerNameType *)Plat_Alloc_Zeroed(Room(slots) * sizeof(CallerNameType));
    table->slots = slots;
    return table->caller && table->name;
}

static void Free_Table(CallersType *table)
{
    Plat_Free(table->caller, table->slots * sizeof(CallerType));
    Plat_Free(table->name, Room(table->slots) * sizeof(CallerNameType));
    table->caller = nullptr;
    table->name = nullptr;
    table->slots = 0;
}

void Free_Callers()
{
    Free_Table(&callers);
    callers.gathering = false;
}

void Start_Callers()
{
    memset(&callers, 0, sizeof callers);
    // A check has no parsing pass to gather them in.
    if (!callers_name || checking)
        return;
    callers.key = (Plat_Clock_Ticks() ^ (uint64_t)(uintptr_t)&callers) * 0x9E3779B97F4A7C15ULL;
    callers.gathering = Make_Table(FirstSlots, &callers);
    callers.out_of_memory = !callers.gathering;
    if (!callers.gathering)
        Free_Table(&callers);
}

// A word of a name as its key holds it: ASCII letters folded to capitals
// (the bytes from 'a' to 'z', high bit clear, lose the bit 0x20).
static uint64_t Folded(uint64_t w)
{
    constexpr uint64_t Each = 0x0101010101010101ULL, High = 0x8080808080808080ULL;
    uint64_t low7 = w & ~High;
    uint64_t from_a = low7 + Each * (0x80 - 'a'), past_z = low7 + Each * (0x80 - 'z' - 1);
    return w ^ ((from_a & ~past_z & ~w & High) >> 2);
}

static uint64_t Turned(uint64_t w, int bits)
{
    return w << bits | w >> (64 - bits);
}

// Each word enters a multiplication of its own with the run's key in it,
// so that the four run side by side; the last one, after the high bits are
// folded down, spreads every product's bits over the slot's.
static uint64_t Key_Hash(const uint64_t *key)
{
    constexpr uint64_t M1 = 0x9E3779B97F4A7C15ULL, M2 = 0xD6E8FEB86659FD93ULL;
    uint64_t k = callers.key;
    uint64_t h = (key[0] ^ k) * M1 ^ Turned((key[1] ^ k) * M2, 21) ^
                 Turned((key[2] ^ k) * M1, 42) ^ Turned((key[3] ^ Turned(k, 32)) * M2, 11);
    h = (h ^ (h >> 32)) * M1;
    return h ^ (h >> 29);
}

// Word by word: the key was just stored a word at a time, and a wider load
// of it would wait for those stores to land.
static bool Same_Key(const uint64_t *a, const uint64_t *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// The slot that holds the key, or the empty one where it would go.
static CallerType *Slot_Of(const CallersType *table, const uint64_t *key, uint64_t hash)
{
    size_t mask = table->slots - 1;
    for (size_t k = (size_t)hash & mask;; k = (k + 1) & mask) {
        CallerType *slot = &table->caller[k];
        if (slot->key[0] == 0 || Same_Key(slot->key, key))
            return slot;
    }
}

// Twice the slots, the callers moved into them and their names over.
static bool Grow_Table()
{
    CallersType grown = {};
    if (2 * callers.slots > MostSlots || !Make_Table(2 * callers.slots, &grown)) {
        Free_Table(&grown);
        return false;
    }
    // The slots they go to lie anywhere: each is asked of memory a few
    // callers ahead of its move.
    for (size_t k = 0; k < callers.slots; k++) {
        const CallerType *ahead = &callers.caller[(k + MovesAhead) & (callers.slots - 1)];
        if (ahead->key[0])
            __builtin_prefetch(&grown.caller[(size_t)Key_Hash(ahead->key) & (grown.slots - 1)], 1);
        const CallerType *caller = &callers.caller[k];
        if (caller->key[0])
            *Slot_Of(&grown, caller->key, Key_Hash(caller->key)) = *caller;
    }
    memcpy(grown.name, callers.name, callers.count * sizeof(CallerNameType));
    Free_Table(&callers);
    callers.caller = grown.caller;
    callers.name = grown.name;
    callers.slots = grown.slots;
    return true;
}

// The caller of a waiting record, added when new; nullptr when there is no
// room for a new one.
static CallerType *Caller_Of(const PendingCallerType *record)
{
    CallerType *slot = Slot_Of(&callers, record->key, record->hash);
    if (slot->key[0])
        return slot;
    if (callers.count == Room(callers.slots)) {
        if (!Grow_Table())
            return nullptr;
        slot = Slot_Of(&callers, record->key, record->hash);
    }
    memcpy(callers.name[callers.count], record->name, sizeof(CallerNameType));
    memcpy(slot->key, record->key, sizeof slot->key);
    slot->number = callers.count++;
    return slot;
}

// The name of `length` bytes at `text` without the spaces and tabs around
// it, in 32 bytes, zeros after it, and its key; false when nothing is left. A name is at most what the
// record reader leaves of one, so that a longer --exclude name still
// matches the caller it is cut to. Both are made a word at a time, from the
// text read eight bytes at a time (it lies in a record, or in a buffer of
// 40 bytes).
static bool Trimmed_Name(const char *text, size_t length, char *name, uint64_t *key)
{
    while (length > 0 && (*text == ' ' || *text == '\t')) {
        text++;
        length--;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        length--;
    for (size_t k = 0; k < 4; k++) {
        uint64_t w = 0;
        size_t at = 8 * k;
        if (length > at) {
            memcpy(&w, text + at, sizeof w);
            if (length < at + 8)
                w &= ((uint64_t)1 << (8 * (length - at))) - 1;
        }
        memcpy(name + at, &w, sizeof w);
        key[k] = Folded(w);
    }
    return length > 0;
}

static void Add_Transfer(CallerType *caller, int kind)
{
    if (caller->count[kind]++ == 0)
        caller->first[kind] = callers.firsts[kind]++;
}

// Once the gathering gave up (no memory), the table is gone, and so is
// every caller still waiting.
static void Count_Waiting(const PendingCallerType *record)
{
    if (!record->named || !callers.gathering)
        return;
    CallerType *caller = Caller_Of(record);
    if (!caller) {
        Free_Callers();
        callers.out_of_memory = true;
        return;
    }
    if (record->kind >= 0)
        Add_Transfer(caller, record->kind);
}

// The record that has waited longest is counted, and this one's slot asked
// of memory in its place, to be there when its turn comes: a prefetch is a
// hint, so a slot that moves as the table grows costs a wait, never a
// wrong count.
void Count_Caller(bool stored)
{
    Count_Caller_Of(DnldRecord.Type[1], DnldRecord.UserName,
                    strnlen(DnldRecord.UserName, sizeof DnldRecord.UserName - 1), stored);
}

void Count_Caller_Of(char type, const char *user_name, size_t length, bool stored)
{
    static_assert(sizeof DnldRecord.UserName < sizeof(CallerNameType), "a name fits a caller");
    PendingCallerType *record = &callers.pending[callers.turn];
    Count_Waiting(record);
    if (!callers.gathering)
        return;
    callers.turn = (callers.turn + 1) % PendingCallers;
    record->kind = stored ? DownloadKind : type == 'U' ? UploadKind : -1;
    if (record->kind >= 0)
        callers.transfers[record->kind]++;
    record->named = Trimmed_Name(user_name, length, record->name, record->key);
    if (record->named) {
        record->hash = Key_Hash(record->key);
        __builtin_prefetch(&callers.caller[(size_t)record->hash & (callers.slots - 1)]);
    }
}

// In the order they came.
void Settle_Callers()
{
    for (int k = 0; k < PendingCallers && callers.gathering; k++) {
        PendingCallerType *record = &callers.pending[(callers.turn + k) % PendingCallers];
        Count_Waiting(record);
        record->named = false;
    }
}

// --exclude's names, looked up as the callers' are.
static void Mark_Excluded()
{
    char name[sizeof(CallerNameType)];
    for (int k = 0; k < excluded_count; k++) {
        char text[sizeof(CallerNameType) + sizeof(uint64_t)] = "";
        snprintf(text, sizeof text, "%s", excluded[k] + strspn(excluded[k], " \t"));
        uint64_t key[4];
        if (!Trimmed_Name(text, strnlen(text, sizeof DnldRecord.UserName - 1), name, key))
            continue;
        CallerType *slot = Slot_Of(&callers, key, Key_Hash(key));
        if (slot->key[0])
            slot->excluded = true;
    }
}

// a ranks before b: more transfers of the kind, or as many and the first
// of them earlier.
static bool Ranks_Before(uint32_t a, uint32_t b, int kind)
{
    const CallerType *x = &callers.caller[a], *y = &callers.caller[b];
    return x->count[kind] != y->count[kind] ? x->count[kind] > y->count[kind]
                                            : x->first[kind] < y->first[kind];
}

// The ranked list, of slots, is kept as a heap with its last-ranked caller on top
// while the callers are looked at, then taken apart from the top down.
static void Sift_Down(uint32_t *heap, int size, int at, int kind)
{
    for (;;) {
        int child = 2 * at + 1;
        if (child >= size)
            return;
        if (child + 1 < size && Ranks_Before(heap[child], heap[child + 1], kind))
            child++;
        if (!Ranks_Before(heap[at], heap[child], kind))
            return;
        uint32_t held = heap[at];
        heap[at] = heap[child];
        heap[child] = held;
        at = child;
    }
}

static void Sift_Up(uint32_t *heap, int at, int kind)
{
    while (at > 0 && Ranks_Before(heap[(at - 1) / 2], heap[at], kind)) {
        uint32_t held = heap[at];
        heap[at] = heap[(at - 1) / 2];
        heap[(at - 1) / 2] = held;
        at = (at - 1) / 2;
    }
}

// A heap with its last-ranked caller on top taken apart into the ranking,
// the first-ranked first.
static void Take_Apart(uint32_t *heap, int size, int kind)
{
    for (int end = size - 1; end > 0; end--) {
        uint32_t last = heap[0];
        heap[0] = heap[end];
        heap[end] = last;
        Sift_Down(heap, end, 0, kind);
    }
}

static void Rank_Kind(int kind, int rows)
{
    uint32_t *heap = callers.ranked[kind];
    int size = 0;
    for (size_t k = 0; k < callers.slots && rows > 0; k++) {
        uint32_t n = (uint32_t)k;
        if (callers.caller[n].excluded || callers.caller[n].count[kind] == 0)
            continue;
        if (size < rows) {
            heap[size] = n;
            Sift_Up(heap, size++, kind);
        } else if (Ranks_Before(n, heap[0], kind)) {
            heap[0] = n;
            Sift_Down(heap, size, 0, kind);
        }
    }
    callers.ranked_count[kind] = size;
    Take_Apart(heap, size, kind);
}

void Rank_Callers()
{
    Mark_Excluded();
    callers.shown = 0;
    for (size_t k = 0; k < callers.slots; k++) {
        const CallerType *caller = &callers.caller[k];
        callers.shown +=
            !caller->excluded && (caller->count[DownloadKind] || caller->count[UploadKind]);
    }
    int rows = TopDnldSize < 0 ? 0 : TopDnldSize > MaxTableRows ? MaxTableRows : TopDnldSize;
    Rank_Kind(DownloadKind, rows);
    Rank_Kind(UploadKind, rows);
}

// The whole ranking for the JSON, by the bulletin's rules, of the callers'
// slots: the heap holds every caller of the kind at once, so no caller is
// dropped from it.
int Rank_All_Callers(int kind, uint32_t *order)
{
    Mark_Excluded();
    int size = 0;
    for (size_t k = 0; k < callers.slots; k++) {
        const CallerType *caller = &callers.caller[k];
        if (caller->key[0] && !caller->excluded && caller->count[kind] > 0)
            order[size++] = (uint32_t)k;
    }
    for (int at = size / 2 - 1; at >= 0; at--)
        Sift_Down(order, size, at, kind);
    Take_Apart(order, size, kind);
    return size;
}
