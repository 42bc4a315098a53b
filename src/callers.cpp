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

static constexpr size_t FirstCapacity = 1024;
// A caller's number plus one fills a slot's low half.
static constexpr size_t MostCallers = (size_t)1 << 31;

// The three arrays from the platform's zeroed memory; false when there is
// none.
static bool Make_Table(size_t capacity, CallersType *table)
{
    table->caller = (CallerType *)Plat_Alloc_Zeroed(capacity * sizeof(CallerType));
    table->name = (CallerNameType *)Plat_Alloc_Zeroed(capacity * sizeof(CallerNameType));
    table->slot = (uint64_t *)Plat_Alloc_Zeroed(2 * capacity * sizeof(uint64_t));
    table->capacity = capacity;
    table->slots = 2 * capacity;
    return table->caller && table->name && table->slot;
}

static void Free_Table(CallersType *table)
{
    Plat_Free(table->caller, table->capacity * sizeof(CallerType));
    Plat_Free(table->name, table->capacity * sizeof(CallerNameType));
    Plat_Free(table->slot, table->slots * sizeof(uint64_t));
    table->caller = nullptr;
    table->name = nullptr;
    table->slot = nullptr;
    table->capacity = table->slots = 0;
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
    callers.gathering = Make_Table(FirstCapacity, &callers);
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

// Each word enters before a multiplication with the run's key in it; the
// shifts carry the high bits of each product into the next.
static uint64_t Key_Hash(const uint64_t *key)
{
    uint64_t h = (key[0] ^ callers.key) * 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 32) ^ key[1]) * 0xD6E8FEB86659FD93ULL;
    h = (h ^ (h >> 32) ^ key[2]) * 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 32) ^ key[3]) * 0xD6E8FEB86659FD93ULL;
    return h ^ (h >> 29);
}

// Word by word: the key was just stored a word at a time, and a wider load
// of it would wait for those stores to land.
static bool Same_Key(const uint64_t *a, const uint64_t *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

static constexpr uint64_t TagBits = 0xFFFFFFFF00000000ULL;

// The slot that holds the key, or the empty one where it would go.
static uint64_t *Slot_Of(const CallersType *table, const uint64_t *key, uint64_t hash)
{
    size_t mask = table->slots - 1;
    for (size_t k = (size_t)hash & mask;; k = (k + 1) & mask) {
        uint64_t *slot = &table->slot[k];
        if (*slot == 0 || ((*slot & TagBits) == (hash & TagBits) &&
                           Same_Key(table->caller[(uint32_t)*slot - 1].key, key)))
            return slot;
    }
}

// Twice the room, the callers moved over and their slots made again.
static bool Grow_Table()
{
    CallersType grown = {};
    if (2 * callers.capacity > MostCallers || !Make_Table(2 * callers.capacity, &grown)) {
        Free_Table(&grown);
        return false;
    }
    memcpy(grown.caller, callers.caller, callers.count * sizeof(CallerType));
    memcpy(grown.name, callers.name, callers.count * sizeof(CallerNameType));
    Free_Table(&callers);
    callers.caller = grown.caller;
    callers.name = grown.name;
    callers.slot = grown.slot;
    callers.capacity = grown.capacity;
    callers.slots = grown.slots;
    for (uint32_t n = 0; n < callers.count; n++) {
        uint64_t hash = Key_Hash(callers.caller[n].key);
        *Slot_Of(&callers, callers.caller[n].key, hash) = (hash & TagBits) | (n + 1);
    }
    return true;
}

// The caller of `name` (trimmed, zeros after it) with its key, added when
// new; nullptr when there is no room for a new one.
static CallerType *Caller_Of(const char *name, const uint64_t *key)
{
    uint64_t hash = Key_Hash(key);
    uint64_t *slot = Slot_Of(&callers, key, hash);
    if (*slot)
        return &callers.caller[(uint32_t)*slot - 1];
    if (callers.count == callers.capacity) {
        if (!Grow_Table())
            return nullptr;
        slot = Slot_Of(&callers, key, hash);
    }
    memcpy(callers.name[callers.count], name, sizeof(CallerNameType));
    CallerType *caller = &callers.caller[callers.count++];
    memcpy(caller->key, key, sizeof caller->key);
    *slot = (hash & TagBits) | callers.count;
    return caller;
}

// The name without the spaces and tabs around it, in 32 bytes, zeros after
// it, and its key; false when nothing is left. A name is at most what the
// record reader leaves of one, so that a longer --exclude name still
// matches the caller it is cut to. Both are made a word at a time, from the
// text read eight bytes at a time (it lies in a record, or in a buffer of
// 40 bytes).
static bool Trimmed_Name(const char *text, char *name, uint64_t *key)
{
    while (*text == ' ' || *text == '\t')
        text++;
    size_t length = strnlen(text, sizeof DnldRecord.UserName - 1);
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

void Count_Caller(bool stored)
{
    static_assert(sizeof DnldRecord.UserName < sizeof(CallerNameType), "a name fits a caller");
    int kind = stored ? DownloadKind : DnldRecord.Type[1] == 'U' ? UploadKind : -1;
    if (kind >= 0)
        callers.transfers[kind]++;
    char name[sizeof(CallerNameType)];
    uint64_t key[4];
    if (!Trimmed_Name(DnldRecord.UserName, name, key))
        return;
    CallerType *caller = Caller_Of(name, key);
    if (!caller) {
        Free_Callers();
        callers.out_of_memory = true;
        return;
    }
    if (kind >= 0)
        Add_Transfer(caller, kind);
}

// --exclude's names, looked up as the callers' are.
static void Mark_Excluded()
{
    char name[sizeof(CallerNameType)];
    for (int k = 0; k < excluded_count; k++) {
        char text[sizeof(CallerNameType) + sizeof(uint64_t)] = "";
        snprintf(text, sizeof text, "%s", excluded[k] + strspn(excluded[k], " \t"));
        uint64_t key[4];
        if (!Trimmed_Name(text, name, key))
            continue;
        uint64_t *slot = Slot_Of(&callers, key, Key_Hash(key));
        if (*slot)
            callers.caller[(uint32_t)*slot - 1].excluded = true;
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

// The ranked list is kept as a heap with its last-ranked caller on top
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

static void Rank_Kind(int kind, int rows)
{
    uint32_t *heap = callers.ranked[kind];
    int size = 0;
    for (uint32_t n = 0; n < callers.count && rows > 0; n++) {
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
    for (int end = size - 1; end > 0; end--) {
        uint32_t last = heap[0];
        heap[0] = heap[end];
        heap[end] = last;
        Sift_Down(heap, end, 0, kind);
    }
}

void Rank_Callers()
{
    Mark_Excluded();
    callers.shown = 0;
    for (uint32_t n = 0; n < callers.count; n++) {
        const CallerType *caller = &callers.caller[n];
        callers.shown +=
            !caller->excluded && (caller->count[DownloadKind] || caller->count[UploadKind]);
    }
    int rows = TopDnldSize < 0 ? 0 : TopDnldSize > MaxTableRows ? MaxTableRows : TopDnldSize;
    Rank_Kind(DownloadKind, rows);
    Rank_Kind(UploadKind, rows);
}

// The whole ranking for the JSON, by the bulletin's rules: the heap holds
// every caller of the kind at once, so no caller is dropped from it.
int Rank_All_Callers(int kind, uint32_t *order)
{
    Mark_Excluded();
    int size = 0;
    for (uint32_t n = 0; n < callers.count; n++)
        if (!callers.caller[n].excluded && callers.caller[n].count[kind] > 0)
            order[size++] = n;
    for (int at = size / 2 - 1; at >= 0; at--)
        Sift_Down(order, size, at, kind);
    for (int end = size - 1; end > 0; end--) {
        uint32_t last = order[0];
        order[0] = order[end];
        order[end] = last;
        Sift_Down(order, end, 0, kind);
    }
    return size;
}
