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

// Both arrays from the platform's zeroed memory; false when there is none.
static bool Make_Table(size_t capacity, CallerType **caller, uint64_t **slot)
{
    *caller = (CallerType *)Plat_Alloc_Zeroed(capacity * sizeof(CallerType));
    *slot = (uint64_t *)Plat_Alloc_Zeroed(2 * capacity * sizeof(uint64_t));
    if (*caller && *slot)
        return true;
    Plat_Free(*caller, capacity * sizeof(CallerType));
    Plat_Free(*slot, 2 * capacity * sizeof(uint64_t));
    return false;
}

void Free_Callers()
{
    Plat_Free(callers.caller, callers.capacity * sizeof(CallerType));
    Plat_Free(callers.slot, callers.slots * sizeof(uint64_t));
    callers.caller = nullptr;
    callers.slot = nullptr;
    callers.capacity = callers.slots = 0;
    callers.gathering = false;
}

void Start_Callers()
{
    memset(&callers, 0, sizeof callers);
    if (!callers_name)
        return;
    callers.key = (Plat_Clock_Ticks() ^ (uint64_t)(uintptr_t)&callers) * 0x9E3779B97F4A7C15ULL;
    callers.gathering = Make_Table(FirstCapacity, &callers.caller, &callers.slot);
    callers.out_of_memory = !callers.gathering;
    if (callers.gathering) {
        callers.capacity = FirstCapacity;
        callers.slots = 2 * FirstCapacity;
    }
}

// A name's bytes eight at a time, ASCII letters folded to capitals: the
// bytes from 'a' to 'z' (high bit clear) lose the bit 0x20.
static uint64_t Folded_Word(const char *name, int k)
{
    uint64_t w;
    memcpy(&w, name + 8 * k, sizeof w);
    constexpr uint64_t Each = 0x0101010101010101ULL, High = 0x8080808080808080ULL;
    uint64_t low7 = w & ~High;
    uint64_t from_a = low7 + Each * (0x80 - 'a'), past_z = low7 + Each * (0x80 - 'z' - 1);
    uint64_t letters = from_a & ~past_z & ~w & High;
    return w ^ (letters >> 2);
}

// Each word enters before a multiplication with the run's key in it; the
// shifts carry the high bits of each product into the next.
static uint64_t Name_Hash(const char *name)
{
    uint64_t h = (Folded_Word(name, 0) ^ callers.key) * 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 32) ^ Folded_Word(name, 1)) * 0xD6E8FEB86659FD93ULL;
    h = (h ^ (h >> 32) ^ Folded_Word(name, 2)) * 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 32) ^ Folded_Word(name, 3)) * 0xD6E8FEB86659FD93ULL;
    return h ^ (h >> 29);
}

static bool Same_Name(const char *a, const char *b)
{
    for (int k = 0; k < 4; k++)
        if (Folded_Word(a, k) != Folded_Word(b, k))
            return false;
    return true;
}

// The slot that holds the name, or the empty one where it would go.
static uint64_t *Slot_Of(const char *name, uint64_t hash)
{
    size_t mask = callers.slots - 1;
    uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
    for (size_t k = (size_t)hash & mask;; k = (k + 1) & mask) {
        uint64_t *slot = &callers.slot[k];
        if (*slot == 0 ||
            ((*slot & 0xFFFFFFFF00000000ULL) == tag &&
             Same_Name(callers.caller[(uint32_t)*slot - 1].name, name)))
            return slot;
    }
}

// Twice the room, the callers moved over and their slots made again.
static bool Grow_Table()
{
    size_t capacity = 2 * callers.capacity;
    CallerType *caller;
    uint64_t *slot;
    if (capacity > MostCallers || !Make_Table(capacity, &caller, &slot))
        return false;
    memcpy(caller, callers.caller, callers.count * sizeof(CallerType));
    Plat_Free(callers.caller, callers.capacity * sizeof(CallerType));
    Plat_Free(callers.slot, callers.slots * sizeof(uint64_t));
    callers.caller = caller;
    callers.slot = slot;
    callers.capacity = capacity;
    callers.slots = 2 * capacity;
    for (uint32_t n = 0; n < callers.count; n++) {
        uint64_t hash = Name_Hash(caller[n].name);
        *Slot_Of(caller[n].name, hash) = (hash & 0xFFFFFFFF00000000ULL) | (n + 1);
    }
    return true;
}

// The caller of `name` (trimmed, zeros after it), added when new; nullptr
// when there is no room for a new one.
static CallerType *Caller_Of(const char *name)
{
    uint64_t hash = Name_Hash(name);
    uint64_t *slot = Slot_Of(name, hash);
    if (*slot)
        return &callers.caller[(uint32_t)*slot - 1];
    if (callers.count == callers.capacity) {
        if (!Grow_Table())
            return nullptr;
        slot = Slot_Of(name, hash);
    }
    CallerType *caller = &callers.caller[callers.count++];
    memcpy(caller->name, name, sizeof caller->name);
    *slot = (hash & 0xFFFFFFFF00000000ULL) | callers.count;
    return caller;
}

// The name without the spaces and tabs around it, in 32 bytes, zeros after
// it; false when nothing is left. A name is at most what the record reader
// leaves of one, so that a longer --exclude name still matches the caller
// it is cut to.
static bool Trimmed_Name(const char *text, char *name)
{
    while (*text == ' ' || *text == '\t')
        text++;
    size_t length = strnlen(text, sizeof DnldRecord.UserName - 1);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        length--;
    memset(name, 0, sizeof CallerType::name);
    memcpy(name, text, length);
    return length > 0;
}

static void Add_Transfer(CallerType *caller, int kind)
{
    if (caller->count[kind]++ == 0)
        caller->first[kind] = callers.firsts[kind]++;
}

void Count_Caller(bool stored)
{
    static_assert(sizeof DnldRecord.UserName < sizeof CallerType::name, "a name fits a caller");
    int kind = stored ? DownloadKind : DnldRecord.Type[1] == 'U' ? UploadKind : -1;
    if (kind >= 0)
        callers.transfers[kind]++;
    char name[sizeof CallerType::name];
    if (!Trimmed_Name(DnldRecord.UserName, name))
        return;
    CallerType *caller = Caller_Of(name);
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
    char name[sizeof CallerType::name];
    for (int k = 0; k < excluded_count; k++) {
        if (!Trimmed_Name(excluded[k], name))
            continue;
        uint64_t *slot = Slot_Of(name, Name_Hash(name));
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
