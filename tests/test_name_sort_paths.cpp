// The two ways of merging the file table by name must give callers the same
// report: the program counts names; the build for comparing reports sorts
// them with the name quicksort. Both are run here on many random tables
// (empty names, names differing in case or only in their last bytes, bytes
// above 0x7F, long shared beginnings, tables with entries past the ones the
// parsing pass stored) and must leave the same merged list, the same counts
// and, after the count sort, the same order. The merged lists are also
// checked against a count made here.
#include "vorntal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

// A stored download. With leftovers, the bytes between the name's end and
// the last byte of the field hold junk, which neither way may look at.
static FileData Download(const std::string &name, int32_t cps, bool leftovers = false)
{
    FileData e;
    memset(&e, 0, sizeof e);
    size_t n = name.size() < 12 ? name.size() : 12;
    memcpy(e.FileName, name.data(), n);
    for (size_t k = n + 1; leftovers && k < 12; k++)
        e.FileName[k] = (char)('a' + (cps + k) % 26);
    e.CPS = cps;
    e.Num = 1;
    return e;
}

// What the report is made of: each listed name with its count, in order.
typedef std::vector<std::pair<std::string, int32_t>> ListType;

static ListType Listed(const std::vector<FileData> &table, long long n)
{
    ListType list;
    for (long long k = 0; k < n; k++)
        list.push_back({table[k].FileName, table[k].Num});
    return list;
}

struct PathResultType {
    ListType merged, ranked;
};

// Merges a copy of the table one way, as the parsing pass would leave it with
// `filled` entries stored, then ranks it.
static PathResultType Run_Path(std::vector<FileData> table, long long filled, bool exact)
{
    RawFileData = table.data();
    NumDnlds = (long long)table.size();
    recordcount = filled;
    NumFiles = 0;
    if (exact) {
        QuikSort_Files(0, filled - 1);
        Merge_Same_Names();
    } else {
        Merge_Stored_Downloads();
    }
    PathResultType result;
    result.merged = Listed(table, NumFiles);
    QuikSort_Int(0, NumFiles - 1);
    result.ranked = Listed(table, NumFiles);
    return result;
}

// Names built from a few pieces so that many repeat, many share long
// beginnings, and a few are empty or 12 bytes long.
static std::string Random_Name(std::mt19937 &random, int pieces)
{
    static const char *const Piece[] = {"A", "a", "B", "ZIP", ".", "\xC9", "\xFF", "0", "AB", "~"};
    std::string name;
    int parts = (int)(random() % (unsigned)(pieces + 1));
    for (int k = 0; k < parts; k++)
        name += Piece[random() % (sizeof Piece / sizeof Piece[0])];
    if (random() % 16 == 0)
        name = "LONGPREFIX" + name;
    return name.substr(0, 12);
}

static std::vector<FileData> Random_Table(std::mt19937 &random, size_t size, int pieces)
{
    std::vector<FileData> table;
    for (size_t k = 0; k < size; k++)
        table.push_back(Download(Random_Name(random, pieces), (int32_t)(random() % 9000),
                                 random() % 2 == 0));
    return table;
}

static ListType Counted_Here(const std::vector<FileData> &table)
{
    std::map<std::string, int32_t> counts;    // std::string compares as unsigned bytes
    for (const FileData &e : table)
        counts[e.FileName]++;
    return ListType(counts.begin(), counts.end());
}

TEST(NameSortPaths, FilledTablesMergeAndRankTheSameBothWays)
{
    std::mt19937 random(20260612);
    for (int round = 0; round < 2000; round++) {
        size_t size = 1 + random() % (round % 10 == 0 ? 3000 : 60);
        std::vector<FileData> table = Random_Table(random, size, 1 + (int)(random() % 5));
        long long n = (long long)table.size();
        PathResultType exact = Run_Path(table, n, true), counted = Run_Path(table, n, false);
        ASSERT_EQ(exact.merged, Counted_Here(table)) << "round " << round;
        ASSERT_EQ(counted.merged, exact.merged) << "round " << round;
        ASSERT_EQ(counted.ranked, exact.ranked) << "round " << round;
    }
}

// Tables with more different names than one group's hash holds, sharing
// their first bytes, so that groups are split again and again, with names
// that end where a group is split (F, FA); and one name holding a third of
// the downloads. The fourth round's names share their first eight bytes,
// more of them than the largest hash holds; in the last, nearly every other
// download has a name of its own.
TEST(NameSortPaths, LargeTablesMergeAndRankTheSameBothWays)
{
    std::mt19937 random(77);
    for (int round = 0; round < 5; round++) {
        std::vector<FileData> table;
        for (int k = 0; k < 300000; k++) {
            unsigned pick = (unsigned)(random() % 30);
            char name[16];
            if (pick < 10)
                snprintf(name, sizeof name, "POPULAR.ZIP");
            else if (pick < 12)
                snprintf(name, sizeof name, pick == 10 ? "F" : "FA");
            else if (round < 3)
                snprintf(name, sizeof name, "FA%06u.ARJ", (unsigned)(random() % (60000u << round)));
            else if (round == 4)
                snprintf(name, sizeof name, "X%08u", (unsigned)(random() % 100000000));
            else {
                static const char Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
                unsigned v = (unsigned)(random() % 300000);
                snprintf(name, sizeof name, "SHAREWAR%c%c%c%c", Digits[v / 46656], Digits[v / 1296 % 36],
                         Digits[v / 36 % 36], Digits[v % 36]);
            }
            table.push_back(Download(name, k, k % 2 == 0));
        }
        long long n = (long long)table.size();
        PathResultType exact = Run_Path(table, n, true), counted = Run_Path(table, n, false);
        ASSERT_EQ(exact.merged, Counted_Here(table)) << "round " << round;
        ASSERT_EQ(counted.merged, exact.merged) << "round " << round;
        ASSERT_EQ(counted.ranked, exact.ranked) << "round " << round;
    }
}

// Evenly popular names, more of them than the largest hash holds, each
// downloaded about four times: the first downloads of the table show few
// names twice, as a table of a name for every download would. Drawn at
// random, and in name order, where each name's downloads lie together.
TEST(NameSortPaths, EvenlyPopularNamesMergeAndRankTheSameBothWays)
{
    std::mt19937 random(625);
    std::vector<FileData> drawn;
    for (int k = 0; k < 600000; k++) {
        char name[16];
        snprintf(name, sizeof name, "EV%06u.ZIP", (unsigned)(random() % 150000));
        drawn.push_back(Download(name, k, k % 2 == 0));
    }
    std::vector<FileData> in_order = drawn;
    std::sort(in_order.begin(), in_order.end(),
              [](const FileData &a, const FileData &b) { return Name_Before(&a, &b); });
    for (const std::vector<FileData> *table : {&drawn, &in_order}) {
        SCOPED_TRACE(table == &drawn ? "drawn at random" : "in name order");
        long long n = (long long)table->size();
        PathResultType exact = Run_Path(*table, n, true), counted = Run_Path(*table, n, false);
        ASSERT_EQ(exact.merged, Counted_Here(*table));
        ASSERT_EQ(counted.merged, exact.merged);
        ASSERT_EQ(counted.ranked, exact.ranked);
    }
}

// Entries past the recordcount stored ones (the parsing pass never reached
// them: a line pulled the next into its record, the log was cut short) are
// no downloads. Both ways merge the stored entries alone, whatever the rest
// of the table holds: zeros as the table is created, or here junk names,
// which would show if either way looked at them.
TEST(NameSortPaths, OnlyTheStoredEntriesAreMerged)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 2000; round++) {
        std::vector<FileData> table = Random_Table(random, random() % 60, 2);
        std::vector<FileData> stored = table;
        size_t unfilled = 1 + random() % 5;
        for (size_t k = 0; k < unfilled; k++)
            table.push_back(round % 2 ? Download("JUNK" + std::to_string(k % 2), 7) : FileData());
        if (round % 2 == 0)
            memset(&table[stored.size()], 0, unfilled * sizeof(FileData));
        long long filled = (long long)stored.size();
        PathResultType exact = Run_Path(table, filled, true), counted = Run_Path(table, filled, false);
        ASSERT_EQ(exact.merged, Counted_Here(stored)) << "round " << round;
        ASSERT_EQ(counted.merged, exact.merged) << "round " << round;
        ASSERT_EQ(counted.ranked, exact.ranked) << "round " << round;
    }
}
