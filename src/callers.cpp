// The callers' table for the callers' bulletin (--callers): gathered in the
// parsing pass from each record's caller as the record reader leaves it,
// then ranked. A caller is a name, trimmed of spaces and tabs, compared
// whole without regard to ASCII letter case; the table grows with the
// callers, never with the downloads, and a night without room for it loses
// the bulletin only, never TOPDOWN. The names come from callers, who could
// choose them to collide under a fixed hash, so the hash takes a key made
// afresh each run.
#include "bytescan.h"
#include "platform.h"
#include "vorntal.h"

#include <cstring>

CallersType callers;

static constexpr int FirstSlotBits = 10;
// Callers enough to fill the processor's caches, past which each record's
// slot and caller are asked of memory ahead of their turn.
static constexpr uint32_t CallersInCache = 1 << 15;
// A slot's tag has 32 bits, and the slot is found from its top bits.
static constexpr int MostSlotBits = 32;

// The callers a table of `slots` slots takes: three in four.
static size_t Room(size_t slots)
{
    return slots / 4 * 3;
}

// Empty slots from the platform's zeroed memory; false when there is none.
static bool Make_Slots(int bits)
{
    size_t slots = (size_t)1 << bits;
    callers.slot = (CallerSlotType *)Plat_Alloc_Zeroed(slots * sizeof(CallerSlotType));
    callers.slots = callers.slot ? slots : 0;
    callers.slot_bits = bits;
    return callers.slot != nullptr;
}

static void Free_Table()
{
    for (size_t k = 0; k < callers.blocks && callers.block[k]; k++)
        Plat_Free(callers.block[k], CallerBlock * sizeof(CallerType));
    Plat_Free(callers.block, callers.blocks * sizeof(CallerType *));
    Plat_Free(callers.slot, callers.slots * sizeof(CallerSlotType));
    callers.block = nullptr;
    callers.blocks = 0;
    callers.slot = nullptr;
    callers.slots = 0;
}

void Free_Callers()
{
    Free_Table();
    callers.gathering = false;
}

// Room for caller number callers.count: a new block, and a longer list of
// blocks when that is full.
static bool Make_Room()
{
    size_t at = callers.count / CallerBlock;
    if (at < callers.blocks && callers.block[at])
        return true;
    if (at == callers.blocks) {
        size_t blocks = callers.blocks ? 2 * callers.blocks : 64;
        CallerType **list = (CallerType **)Plat_Alloc_Zeroed(blocks * sizeof(CallerType *));
        if (!list)
            return false;
        if (callers.blocks)
            memcpy(list, callers.block, callers.blocks * sizeof(CallerType *));
        Plat_Free(callers.block, callers.blocks * sizeof(CallerType *));
        callers.block = list;
        callers.blocks = blocks;
    }
    callers.block[at] = (CallerType *)Plat_Alloc_Zeroed(CallerBlock * sizeof(CallerType));
    return callers.block[at] != nullptr;
}

// A multiplication that spreads every bit of h, its high ones folded down
// first, over the top bits.
static uint64_t Mixed(uint64_t h)
{
    return (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ULL;
}

void Start_Callers()
{
    memset(&callers, 0, sizeof callers);
    // A check has no parsing pass to gather them in.
    if (!callers_name || checking)
        return;
    uint64_t seed = Plat_Clock_Ticks() ^ (uint64_t)(uintptr_t)&callers;
    for (uint32_t &word : callers.secret)
        word = (uint32_t)(Mixed(seed += 0x9E3779B97F4A7C15ULL) >> 32);
    // The first block is made at once: a night without the memory for it
    // gives up the bulletin before the log is read.
    callers.gathering = Make_Slots(FirstSlotBits) && Make_Room();
    callers.out_of_memory = !callers.gathering;
    if (!callers.gathering)
        Free_Table();
}

static uint32_t Tag(uint64_t hash)
{
    return (uint32_t)(hash >> 32);
}

// Where a tag's search starts in a table of 1 << bits slots.
static size_t Home(uint32_t tag, int bits)
{
    return (size_t)tag >> (MostSlotBits - bits);
}

// Whether a caller's name is the name: the same bytes, as nearly always, or
// the same once folded.
[[gnu::always_inline]] static inline bool Same_Caller(const char *caller, const char *name)
{
    return Same_Bytes(caller, name) || Same_Folded(caller, name);
}

// The slot that holds the name's caller, or the empty one where it would go.
[[gnu::always_inline]] static inline CallerSlotType *Slot_Of(const char *name, uint64_t hash)
{
    uint32_t tag = Tag(hash);
    size_t mask = callers.slots - 1;
    for (size_t k = Home(tag, callers.slot_bits);; k = (k + 1) & mask) {
        CallerSlotType *slot = &callers.slot[k];
        if (slot->caller == 0 ||
            (slot->tag == tag && Same_Caller(Caller(slot->caller - 1)->name, name)))
            return slot;
    }
}

// Twice the slots. The old ones lie in the order of their tags, but for
// those that ran past the end and round to the front, so the new ones are
// filled front to back with no hash to make again.
static bool Grow_Slots()
{
    CallerSlotType *old = callers.slot;
    size_t old_slots = callers.slots;
    if (callers.slot_bits == MostSlotBits || !Make_Slots(callers.slot_bits + 1)) {
        callers.slot = old;
        callers.slots = old_slots;
        return false;
    }
    size_t mask = callers.slots - 1;
    for (size_t k = 0; k < old_slots; k++) {
        if (old[k].caller == 0)
            continue;
        size_t at = Home(old[k].tag, callers.slot_bits);
        while (callers.slot[at].caller)
            at = (at + 1) & mask;
        callers.slot[at] = old[k];
    }
    Plat_Free(old, old_slots * sizeof(CallerSlotType));
    return true;
}

// A new caller for a waiting record, whose empty slot is `slot`; nullptr
// when there is no room for it. Kept out of the look-up's way: most records
// find a caller the table has.
[[gnu::noinline]] static CallerType *New_Caller(const PendingCallerType *record,
                                                CallerSlotType *slot)
{
    if (callers.count == Room(callers.slots)) {
        if (!Grow_Slots())
            return nullptr;
        slot = Slot_Of(record->name, record->hash);
    }
    if (!Make_Room())
        return nullptr;
    CallerType *caller = Caller(callers.count);
    memcpy(caller->name, record->name, sizeof caller->name);
    slot->tag = Tag(record->hash);
    slot->caller = ++callers.count;
    return caller;
}

static bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

// The name of `length` bytes at `text` without the spaces and tabs around
// it, in 32 bytes, zeros after it, and its hash, mixed for its tag; false
// when nothing is left. A name is at most what the record reader leaves of
// one, so that a longer --exclude name still matches the caller it is cut
// to. The text lies in a record, or in a buffer of 40 bytes, so 32 bytes
// from its start can be read.
[[gnu::always_inline]] static inline bool Name_From_Start(const char *text, size_t length,
                                                          char *name, uint64_t *hash)
{
    while (length > 0 && Blank(text[length - 1]))
        length--;
    *hash = Mixed(Name_And_Hash(text, length, name, callers.secret));
    return length > 0;
}

// A name that starts later is moved to the start of a buffer first; apart
// from the usual names, which start at once.
[[gnu::noinline]] static bool Name_After_Blanks(const char *text, size_t length, char *name,
                                                uint64_t *hash)
{
    char held[sizeof(CallerNameType)] = {};
    size_t blanks = 0;
    while (blanks < length && Blank(text[blanks]))
        blanks++;
    memcpy(held, text + blanks, length - blanks);
    return Name_From_Start(held, length - blanks, name, hash);
}

[[gnu::always_inline]] static inline bool Trimmed_Name(const char *text, size_t length, char *name,
                                                       uint64_t *hash)
{
    if (length > 0 && Blank(*text))
        return Name_After_Blanks(text, length, name, hash);
    return Name_From_Start(text, length, name, hash);
}

static void Add_Transfer(CallerType *caller, int kind)
{
    if (caller->count[kind]++ == 0)
        caller->first[kind] = callers.firsts[kind]++;
}

// The caller of a waiting record, added when new. Once the gathering gives
// up (no memory), the table is gone, and so is every caller still waiting.
[[gnu::always_inline]] static inline void Count_Waiting(const PendingCallerType *record)
{
    if (!record->named)
        return;
    CallerSlotType *slot = Slot_Of(record->name, record->hash);
    CallerType *caller;
    if (slot->caller) {
        caller = Caller(slot->caller - 1);
    } else if (!(caller = New_Caller(record, slot))) {
        Free_Callers();
        callers.out_of_memory = true;
        return;
    }
    if (record->kind >= 0)
        Add_Transfer(caller, record->kind);
}

void Count_Caller(bool stored)
{
    Count_Caller_Of(DnldRecord.Type[1], DnldRecord.UserName,
                    strnlen(DnldRecord.UserName, sizeof DnldRecord.UserName - 1), stored);
}

// The caller a waiting record's slots name, as far as its first few tell,
// to be asked of memory; nullptr when they tell nothing. Any caller but its
// own costs a fetch, never a wrong count. The prefetch itself is the
// caller's: a function that only reads is dropped whole when its answer
// goes unused.
static const CallerType *Likely_Caller(const PendingCallerType *record)
{
    if (!record->named)
        return nullptr;
    uint32_t tag = Tag(record->hash);
    size_t mask = callers.slots - 1;
    size_t k = Home(tag, callers.slot_bits);
    for (int probe = 0; probe < 4 && callers.slot[k].caller; probe++, k = (k + 1) & mask)
        if (callers.slot[k].tag == tag)
            return Caller(callers.slot[k].caller - 1);
    return nullptr;
}

// Batch k of the line, counted round from 0.
static PendingCallerType *Batch(unsigned k)
{
    return &callers.pending[k % PendingBatches * CallerBatch];
}

// The first `records` of a batch, in their order, counted and emptied.
static void Count_Batch(PendingCallerType *batch, unsigned records)
{
    for (unsigned k = 0; k < records && callers.gathering; k++) {
        Count_Waiting(&batch[k]);
        batch[k].named = false;
    }
}

// The batches move on one: the one just filled has its slots asked of
// memory, the one before it, whose slots have come by now, the callers they
// name, and the oldest, whose callers have come too, is counted and filled
// next. Each batch is asked for in a row: past the processor's table of
// pages, an ask waits for the walk that finds its page, and asks in a row
// walk side by side. A prefetch is a hint, so a slot that moves as the
// table grows costs a wait, never a wrong count.
[[gnu::noinline]] static void Move_Batches()
{
    PendingCallerType *filled = Batch(callers.batch);
    PendingCallerType *older = Batch(callers.batch + PendingBatches - 1);
    if (callers.count > CallersInCache) {
        for (unsigned k = 0; k < CallerBatch; k++)
            if (filled[k].named)
                __builtin_prefetch(&callers.slot[Home(Tag(filled[k].hash), callers.slot_bits)]);
        for (unsigned k = 0; k < CallerBatch; k++) {
            const CallerType *likely = Likely_Caller(&older[k]);
            if (likely)
                __builtin_prefetch(likely);
        }
    }
    Count_Batch(Batch(callers.batch + 1), CallerBatch);
    callers.batch = (callers.batch + 1) % PendingBatches;
    callers.filled = 0;
}

// Each record's caller waits in the batch being filled, its kind, name and
// hash made ready, for two batches to come after it.
void Count_Caller_Of(char type, const char *user_name, size_t length, bool stored)
{
    static_assert(sizeof DnldRecord.UserName < sizeof(CallerNameType), "a name fits a caller");
    PendingCallerType *record = &callers.pending[callers.batch * CallerBatch + callers.filled];
    record->kind = stored ? DownloadKind : type == 'U' ? UploadKind : -1;
    if (record->kind >= 0)
        callers.transfers[record->kind]++;
    record->named = Trimmed_Name(user_name, length, record->name, &record->hash);
    if (++callers.filled == CallerBatch)
        Move_Batches();
}

// In the order they came: the oldest batch, the one after it, then what
// the batch being filled has.
void Settle_Callers()
{
    for (unsigned b = 1; b <= PendingBatches; b++)
        Count_Batch(Batch(callers.batch + b), b == PendingBatches ? callers.filled : CallerBatch);
    callers.filled = 0;
}

// --exclude's names, looked up as the callers' are.
static void Mark_Excluded()
{
    char name[sizeof(CallerNameType)];
    for (int k = 0; k < excluded_count; k++) {
        char text[sizeof(CallerNameType) + sizeof(uint64_t)] = "";
        snprintf(text, sizeof text, "%s", excluded[k] + strspn(excluded[k], " \t"));
        uint64_t hash;
        if (!Trimmed_Name(text, strnlen(text, sizeof DnldRecord.UserName - 1), name, &hash))
            continue;
        const CallerSlotType *slot = Slot_Of(name, hash);
        if (slot->caller)
            Caller(slot->caller - 1)->excluded = true;
    }
}

// a ranks before b: more transfers of the kind, or as many and the first
// of them earlier.
static bool Ranks_Before(uint32_t a, uint32_t b, int kind)
{
    const CallerType *x = Caller(a), *y = Caller(b);
    return x->count[kind] != y->count[kind] ? x->count[kind] > y->count[kind]
                                            : x->first[kind] < y->first[kind];
}

// The ranked list, of caller numbers, is kept as a heap with its last-ranked caller on top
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

// A caller looked at for the ranked list of the kind, kept as a heap of
// `rows` with its last-ranked caller on top.
static void Offer(uint32_t n, int kind, int rows)
{
    uint32_t *heap = callers.ranked[kind];
    int &size = callers.ranked_count[kind];
    if (size < rows) {
        heap[size] = n;
        Sift_Up(heap, size++, kind);
    } else if (rows > 0 && Ranks_Before(n, heap[0], kind)) {
        heap[0] = n;
        Sift_Down(heap, size, 0, kind);
    }
}

// One pass over the callers for the callers figure and both ranked lists.
void Rank_Callers()
{
    Mark_Excluded();
    int rows = TopDnldSize < 0 ? 0 : TopDnldSize > MaxTableRows ? MaxTableRows : TopDnldSize;
    callers.shown = 0;
    callers.ranked_count[DownloadKind] = callers.ranked_count[UploadKind] = 0;
    for (uint32_t n = 0; n < callers.count; n++) {
        const CallerType *caller = Caller(n);
        if (caller->excluded)
            continue;
        callers.shown += caller->count[DownloadKind] || caller->count[UploadKind];
        for (int kind = DownloadKind; kind <= UploadKind; kind++)
            if (caller->count[kind] > 0)
                Offer(n, kind, rows);
    }
    for (int kind = DownloadKind; kind <= UploadKind; kind++)
        Take_Apart(callers.ranked[kind], callers.ranked_count[kind], kind);
}

// The whole ranking for the JSON, by the bulletin's rules: the heap holds every caller of the kind at once, so no caller is
// dropped from it.
int Rank_All_Callers(int kind, uint32_t *order)
{
    Mark_Excluded();
    int size = 0;
    for (uint32_t n = 0; n < callers.count; n++) {
        const CallerType *caller = Caller(n);
        if (!caller->excluded && caller->count[kind] > 0)
            order[size++] = n;
    }
    for (int at = size / 2 - 1; at >= 0; at--)
        Sift_Down(order, size, at, kind);
    Take_Apart(order, size, kind);
    return size;
}
