// The statistics step over the file table: the name sort, the merge, the
// count sort with its exact order for files downloaded equally often, and
// the speed figures. The table is filled here as the parsing pass would fill
// it, one entry per download.
#include "vorntal.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

static FileData Entry(const std::string &name, int32_t cps = 0, int32_t num = 1)
{
    FileData e;
    memset(&e, 0, sizeof e);
    memcpy(e.FileName, name.data(), std::min(name.size(), sizeof e.FileName - 1));
    e.CPS = cps;
    e.Num = num;
    return e;
}

// Points the program's table at `table`, as the parsing pass leaves it
// with every entry stored.
static void Use_Table(std::vector<FileData> &table)
{
    RawFileData = table.data();
    recordcount = NumDnlds = (long long)table.size();
    NumFiles = 0;
    TopDnldSize = INT16_MAX;    // a report that shows every file
}

static std::vector<std::string> Names(const std::vector<FileData> &table, size_t n)
{
    std::vector<std::string> names;
    for (size_t k = 0; k < n; k++)
        names.push_back(table[k].FileName);
    return names;
}

static std::vector<FileData> Downloads(const std::vector<std::string> &names)
{
    std::vector<FileData> table;
    for (const auto &name : names)
        table.push_back(Entry(name, 1000));
    return table;
}

struct RankCase {
    const char *what;
    std::vector<std::string> downloads;   // in log order
    std::vector<std::pair<std::string, int>> ranked;
};

TEST(Statistics, MergesAndRanksDownloads)
{
    const RankCase cases[] = {
        {"three files", {"C", "A", "B", "C", "B", "C"}, {{"C", 3}, {"B", 2}, {"A", 1}}},
        {"single download", {"PKZ204G.EXE"}, {{"PKZ204G.EXE", 1}}},
        {"names differing in case are different files",
         {"a.zip", "A.ZIP", "A.zip", "a.zip"},
         {{"a.zip", 2}, {"A.zip", 1}, {"A.ZIP", 1}}},
        {"prefix names", {"ABC", "AB", "A", "AB", "A", "A"}, {{"A", 3}, {"AB", 2}, {"ABC", 1}}},
        {"one each, two", {"B", "A"}, {{"B", 1}, {"A", 1}}},
        {"one each, three", {"A", "C", "B"}, {{"C", 1}, {"B", 1}, {"A", 1}}},
        {"one each, four", {"D", "C", "B", "A"}, {{"C", 1}, {"D", 1}, {"A", 1}, {"B", 1}}},
        {"one each, five",
         {"E", "A", "D", "B", "C"},
         {{"D", 1}, {"E", 1}, {"C", 1}, {"A", 1}, {"B", 1}}},
        {"one each, six",
         {"F", "E", "D", "C", "B", "A"},
         {{"D", 1}, {"E", 1}, {"F", 1}, {"A", 1}, {"B", 1}, {"C", 1}}},
        {"one each, seven",
         {"G", "C", "E", "A", "F", "B", "D"},
         {{"E", 1}, {"F", 1}, {"G", 1}, {"D", 1}, {"A", 1}, {"B", 1}, {"C", 1}}},
        {"three pairs and a single",
         {"S", "R", "Q", "P", "R", "Q", "P"},
         {{"R", 2}, {"Q", 2}, {"P", 2}, {"S", 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FileData> table = Downloads(c.downloads);
        Use_Table(table);
        File_Table_Stats();
        ASSERT_EQ(NumFiles, (long long)c.ranked.size());
        for (size_t k = 0; k < c.ranked.size(); k++) {
            EXPECT_STREQ(table[k].FileName, c.ranked[k].first.c_str()) << "row " << k;
            EXPECT_EQ(table[k].Num, c.ranked[k].second) << "row " << k;
        }
    }
}

// The statistics step sorts by count only as far as the report's rows: each
// row must hold what the whole count sort puts there, over tables of many
// equal counts, for tables shorter and longer than the rows.
TEST(Statistics, RowsAreThoseOfTheWholeCountSort)
{
    std::mt19937 random(1224);
    for (int round = 0; round < 300; round++) {
        std::vector<FileData> downloads;
        size_t size = 1 + random() % (round % 10 == 0 ? 20000 : 300);
        for (size_t k = 0; k < size; k++)
            downloads.push_back(Entry("F" + std::to_string(random() % (1 + size / (1 + round % 4))), 1000));
        std::vector<FileData> whole = downloads;
        Use_Table(whole);
        File_Table_Stats();
        long long files = NumFiles;
        for (long long rows : {0LL, 1LL, 5LL, 20LL, files - 1, files, files + 3}) {
            SCOPED_TRACE(std::to_string(round) + ", " + std::to_string(rows) + " rows");
            std::vector<FileData> table = downloads;
            Use_Table(table);
            TopDnldSize = (int16_t)rows;
            File_Table_Stats();
            ASSERT_EQ(NumFiles, files);
            for (long long k = 0; k < std::min<long long>(rows, files); k++) {
                ASSERT_STREQ(table[k].FileName, whole[k].FileName) << "row " << k;
                ASSERT_EQ(table[k].Num, whole[k].Num) << "row " << k;
            }
        }
    }
}

// The tie order comes from the count sort alone, whatever list it is given.
TEST(Statistics, CountSortOrdersEqualCountsByItsOwnPartitioning)
{
    std::vector<FileData> table = {Entry("P", 0, 2), Entry("Q", 0, 2), Entry("R", 0, 2),
                                   Entry("S", 0, 1)};
    RawFileData = table.data();
    QuikSort_Int(0, 3);
    EXPECT_EQ(Names(table, 4), (std::vector<std::string>{"R", "Q", "P", "S"}));
}

TEST(Statistics, NameSortComparesUnsignedBytesWithCaseAndPrefixes)
{
    std::vector<FileData> table = {Entry("a"),     Entry("B"),  Entry("A\xC9"), Entry("ABC"),
                                   Entry("A"),     Entry("AB"), Entry("Z"),     Entry("\x80"),
                                   Entry("ABCDEFGH.ZIP"), Entry("ABCDEFGH.ZI")};
    RawFileData = table.data();
    QuikSort_Files(0, (long long)table.size() - 1);
    EXPECT_EQ(Names(table, table.size()),
              (std::vector<std::string>{"A", "AB", "ABC", "ABCDEFGH.ZI", "ABCDEFGH.ZIP", "A\xC9",
                                        "B", "Z", "a", "\x80"}));
}

struct SpeedCase {
    std::vector<int32_t> cps;
    long long sum, average;
};

TEST(Statistics, SpeedSumAndAverage)
{
    const SpeedCase cases[] = {
        {{240, 100, 1}, 341, 113},
        {{9999}, 9999, 9999},
        // A 32-bit sum would wrap here.
        {{INT32_MAX, INT32_MAX, INT32_MAX}, 3LL * INT32_MAX, INT32_MAX},
        // Truncated toward zero, not rounded down.
        {{-7, 0}, -7, -3},
    };
    for (const auto &c : cases) {
        std::vector<FileData> table;
        for (int32_t cps : c.cps)
            table.push_back(Entry("SAME.ZIP", cps));
        Use_Table(table);
        File_Table_Stats();
        EXPECT_EQ(CPS_SUM, c.sum);
        EXPECT_EQ(CPS_AVG, c.average);
        EXPECT_EQ(NumFiles, 1);
        EXPECT_EQ(table[0].Num, (int32_t)c.cps.size());
    }
}

// Only the entries the parsing pass stored are downloads: the speeds, the
// names and the average are theirs, and with none stored there is nothing
// to average or rank. The entries past them hold junk here so that any use
// of them shows.
TEST(Statistics, OnlyStoredEntriesAreAveragedAndRanked)
{
    struct Case {
        long long stored;
        long long sum, average, files;
        std::vector<std::pair<std::string, int>> ranked;
    } cases[] = {
        {3, 340 + 100 + 200, (340 + 100 + 200) / 3, 2, {{"B", 2}, {"A", 1}}},
        {1, 340, 340, 1, {{"B", 1}}},
        {0, 0, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<FileData> table = {Entry("B", 340), Entry("A", 100), Entry("B", 200),
                                       Entry("JUNK", 9999), Entry("JUNK", 9999)};
        Use_Table(table);
        recordcount = c.stored;
        File_Table_Stats();
        EXPECT_EQ(CPS_SUM, c.sum);
        EXPECT_EQ(CPS_AVG, c.average);
        ASSERT_EQ(NumFiles, c.files);
        for (size_t k = 0; k < c.ranked.size(); k++) {
            EXPECT_STREQ(table[k].FileName, c.ranked[k].first.c_str()) << "row " << k;
            EXPECT_EQ(table[k].Num, c.ranked[k].second) << "row " << k;
        }
    }
}

// ---------------------------------------------------------------- against a plain quicksort

// The plain quicksort: partition around a copy of the middle entry, then
// sort the left part, then the right part, both by recursion.
template <class Before>
static void Plain_Quicksort(std::vector<FileData> &t, long long left, long long right,
                            Before before, long long depth = 1, long long *deepest = nullptr)
{
    if (deepest && depth > *deepest)
        *deepest = depth;
    long long i = left, j = right;
    FileData pivot = t[(left + right) / 2];
    do {
        while (before(t[i], pivot))
            i++;
        while (before(pivot, t[j]))
            j--;
        if (i <= j) {
            std::swap(t[i], t[j]);
            i++;
            j--;
        }
    } while (i <= j);
    if (left < j)
        Plain_Quicksort(t, left, j, before, depth + 1, deepest);
    if (i < right)
        Plain_Quicksort(t, i, right, before, depth + 1, deepest);
}

static bool Name_Bytes_Before(const FileData &a, const FileData &b)
{
    for (size_t k = 0; k < sizeof a.FileName; k++) {
        unsigned char x = (unsigned char)a.FileName[k], y = (unsigned char)b.FileName[k];
        if (x != y)
            return x < y;
        if (x == 0)
            return false;
    }
    return false;
}

static bool Count_Before(const FileData &a, const FileData &b)
{
    return a.Num > b.Num;
}

static bool Same_Entries(const std::vector<FileData> &a, const std::vector<FileData> &b)
{
    for (size_t k = 0; k < a.size(); k++)
        if (strcmp(a[k].FileName, b[k].FileName) != 0 || a[k].CPS != b[k].CPS ||
            a[k].Num != b[k].Num)
            return false;
    return true;
}

static std::string Describe(const std::vector<FileData> &t)
{
    std::string s;
    for (const auto &e : t)
        s += std::string(e.FileName) + "/" + std::to_string(e.Num) + "#" +
             std::to_string(e.CPS) + " ";
    return s;
}

// Many small tables (and some of up to 300 entries) with many ties: the
// program's sorts must leave every entry (told apart by its CPS) exactly
// where the plain quicksort does.
TEST(Statistics, SortsPlaceEveryEntryAsThePlainQuicksort)
{
    static const char *const Alphabet[] = {"A", "B", "AB", "a", "B\xC9"};
    std::mt19937 random(20260101);
    for (int round = 0; round < 3000; round++) {
        std::vector<FileData> table;
        int size = 1 + (int)(random() % (round % 10 == 0 ? 300 : 40));
        for (int k = 0; k < size; k++)
            table.push_back(Entry(Alphabet[random() % 5], k, 1 + (int32_t)(random() % 4)));
        std::vector<FileData> by_name = table, expected = table;
        RawFileData = by_name.data();
        QuikSort_Files(0, size - 1);
        Plain_Quicksort(expected, 0, size - 1, Name_Bytes_Before);
        ASSERT_TRUE(Same_Entries(by_name, expected))
            << "by name from " << Describe(table) << "\n got " << Describe(by_name);

        std::vector<FileData> by_count = table;
        expected = table;
        RawFileData = by_count.data();
        QuikSort_Int(0, size - 1);
        Plain_Quicksort(expected, 0, size - 1, Count_Before);
        ASSERT_TRUE(Same_Entries(by_count, expected))
            << "by count from " << Describe(table) << "\n got " << Describe(by_count);
    }
}

// With the JSON every file is ranked through FileRanking, which leaves the
// table in its merged order: the ranking must read, file for file, as the
// plain quicksort by count leaves that table, on tables of many equal counts:
// equal throughout at every small length and some large ones (which the sort
// settles without comparing), runs of equal counts among others, and random
// counts with heavy ties.
TEST(Statistics, TheWholeRankingIsTheCountSortsOrder)
{
    using Count = int (*)(size_t k, std::mt19937 &random);
    struct RankingCase {
        std::string what;
        size_t files;
        Count count;
    };
    const Count ones = [](size_t, std::mt19937 &) { return 1; };
    std::vector<RankingCase> cases = {
        {"two equal", 2, [](size_t, std::mt19937 &) { return 3; }},
        {"an odd number equal", 4097, ones},
        {"an even number equal", 20000, ones},
        {"a power of two equal", 65536, ones},
        {"one short of a power of two equal", 131071, ones},
        {"ones and twos", 5000, [](size_t, std::mt19937 &r) { return 1 + (int)(r() % 5 == 0); }},
        {"a few counts", 3000, [](size_t, std::mt19937 &r) { return 1 + (int)(r() % 4); }},
        {"three counts, many each", 30000, [](size_t k, std::mt19937 &) { return 1 + (int)(k % 3); }},
        {"a long run of ones among others", 20000,
         [](size_t k, std::mt19937 &) { return k < 15000 ? 1 : 2 + (int)(k % 40); }},
        {"random counts, heavy ties", 20000,
         [](size_t, std::mt19937 &r) { return r() % 8 ? 1 : 1 + (int)(r() % 6); }},
        {"rising", 1000, [](size_t k, std::mt19937 &) { return 1 + (int)(k / 10); }},
        {"falling", 1000, [](size_t k, std::mt19937 &) { return 1 + (int)((1000 - k) / 10); }},
        {"one large among equals", 999, [](size_t k, std::mt19937 &) { return k == 500 ? 40 : 2; }},
    };
    for (size_t files = 0; files <= 300; files++)
        cases.push_back({std::to_string(files) + " equal", files, ones});
    std::mt19937 random(31);
    json_name = "stats.json";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FileData> table;
        for (size_t k = 0; k < c.files; k++) {
            std::string name = "F" + std::to_string(k);
            for (int count = c.count(k, random); count > 0; count--)
                table.push_back(Entry(name, 1000));
        }
        std::shuffle(table.begin(), table.end(), random);
        Use_Table(table);
        File_Table_Stats();
        ASSERT_EQ(NumFiles, (long long)c.files);
        if (NumFiles == 0)
            continue;
        ASSERT_NE(FileRanking, nullptr);
        std::vector<FileData> expected(table.begin(), table.begin() + NumFiles);
        Plain_Quicksort(expected, 0, NumFiles - 1, Count_Before);
        for (long long k = 0; k < NumFiles; k++) {
            ASSERT_STREQ(Ranked_File(k)->FileName, expected[k].FileName) << "place " << k;
            ASSERT_EQ(Ranked_File(k)->Num, expected[k].Num) << "place " << k;
        }
        Free_File_Ranking();
    }
    json_name = nullptr;
}

// ---------------------------------------------------------------- stack depth

// An order on which each partition only splits off one entry: the middle
// entry of every range is always the one that sorts last in it. Returns, for
// each position, the place of its entry in sorted order.
static std::vector<long long> Worst_Order(long long n)
{
    std::vector<long long> slot(n), place(n);
    std::iota(slot.begin(), slot.end(), 0);   // slot[p]: the starting position now at p
    for (long long last = n - 1; last >= 1; last--) {
        long long middle = last / 2;
        place[slot[middle]] = last;
        std::swap(slot[middle], slot[last]);   // the one swap of this partition
    }
    place[slot[0]] = 0;
    return place;
}

static void *Sort_Table_By_Name(void *)
{
    QuikSort_Files(0, NumDnlds - 1);
    return nullptr;
}

static void *Sort_Table_By_Count(void *)
{
    QuikSort_Int(0, NumDnlds - 1);
    return nullptr;
}

// Runs a sort on a thread whose stack holds only a few dozen frames.
static void Sort_On_Small_Stack(void *(*sort)(void *))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, sort, nullptr), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(Statistics, SortsKeepTheStackShallowOnTheWorstOrder)
{
    const long long n = 10000;
    std::vector<long long> place = Worst_Order(n);
    std::vector<FileData> by_name, by_count;
    for (long long p = 0; p < n; p++) {
        char name[16];
        snprintf(name, sizeof name, "%08lld.ZIP", place[p]);
        by_name.push_back(Entry(name, (int32_t)p));
        by_count.push_back(Entry("SAME.ZIP", (int32_t)p, (int32_t)(n - place[p])));
    }

    // The order is as bad as it gets for the plain left-then-right recursion.
    std::vector<FileData> expected_by_name = by_name;
    long long deepest = 0;
    Plain_Quicksort(expected_by_name, 0, n - 1, Name_Bytes_Before, 1, &deepest);
    ASSERT_GE(deepest, n - 1);
    std::vector<FileData> expected_by_count = by_count;
    Plain_Quicksort(expected_by_count, 0, n - 1, Count_Before);

    Use_Table(by_name);
    Sort_On_Small_Stack(Sort_Table_By_Name);
    EXPECT_TRUE(Same_Entries(by_name, expected_by_name));
    Use_Table(by_count);
    Sort_On_Small_Stack(Sort_Table_By_Count);
    EXPECT_TRUE(Same_Entries(by_count, expected_by_count));
    EXPECT_EQ(by_count[0].Num, n);
    EXPECT_EQ(by_count[n - 1].Num, 1);
}
