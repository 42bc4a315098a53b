// Statistics over the file table: the average speed, the two quicksorts and
// the statistics step, which has the downloads of each file merged into one
// entry with its count (merge.cpp; by the reference in the build that
// compares reports against it) and ranks the files by count. The two
// quicksorts follow one exact partitioning scheme (middle pivot, copied
// before any swap): neither is stable, and the order they give files
// downloaded equally often is part of the report. Each sorts its smaller part
// by recursion and loops over the larger one; the parts are disjoint, so the
// result is the same as sorting left then right, and the stack stays shallow
// on any order. A range of equal entries is settled without comparing, as
// the partitioning would leave it (equalsort.h). The JSON's whole ranking
// sorts a count and a place for each file by the same scheme, which gives
// the same permutation at a third of the bytes moved.
#include "equalsort.h"
#include "platform.h"
#include "vorntal.h"

long long CPS_SUM, CPS_AVG, NumFiles;
FileRankType *FileRanking;

static bool By_Name(const FileData *a, const FileData *b)
{
    return Name_Before(a, b);
}

// Largest count first: the count is all the count sort looks at, in the
// table and in the ranking alike, so both give one permutation.
static bool By_Count(const FileData *a, const FileData *b)
{
    return a->Num > b->Num;
}

static bool By_Rank_Count(const FileRankType *a, const FileRankType *b)
{
    return a->Num > b->Num;
}

// Parts that lie wholly after `last` are left as they are: what reaches the
// places up to `last` is what the whole sort leaves there, since no entry
// leaves its part. Before(a, b) is true when entry a belongs before entry b.
template <typename Entry, bool (*Before)(const Entry *, const Entry *)>
static void Quik_Sort(Entry *table, long long left, long long right, long long last)
{
    while (left < right && left <= last) {
        long long i = left, j = right;
        Entry pivot = table[(left + right) / 2];
        do {
            while (Before(&table[i], &pivot))
                i++;
            while (Before(&pivot, &table[j]))
                j--;
            if (i <= j) {
                Entry moving = table[i];
                table[i] = table[j];
                table[j] = moving;
                i++;
                j--;
            }
        } while (i <= j);
        // A partition that went as far from both ends may have had a range
        // of equal entries (equalsort.h), whose order from here is known;
        // it is settled so when all of the range is to be sorted.
        if (right <= last && i - left == right - j &&
            All_Equal<Entry, Before>(table, left, right, &pivot)) {
            Settle_Equal_Range(table + left, j - left + 1);
            Settle_Equal_Range(table + i, right - i + 1);
            return;
        }
        if (j - left < right - i) {
            Quik_Sort<Entry, Before>(table, left, j, last);
            left = i;
        } else {
            Quik_Sort<Entry, Before>(table, i, right, last);
            right = j;
        }
    }
}

void QuikSort_Files(long long left, long long right)
{
    Quik_Sort<FileData, By_Name>(RawFileData, left, right, right);
}

void QuikSort_Int(long long left, long long right)
{
    Quik_Sort<FileData, By_Count>(RawFileData, left, right, right);
}

static size_t Ranking_Bytes()
{
    return (size_t)NumFiles * sizeof(FileRankType);
}

// The whole ranking moves a third of an entry for each file instead of the
// entry; without the memory for it, or past the places it can hold, the
// table itself is sorted to its end.
static void Rank_Every_File()
{
    if ((unsigned long long)NumFiles <= UINT32_MAX)
        FileRanking = (FileRankType *)Plat_Alloc_Zeroed(Ranking_Bytes());
    if (!FileRanking) {
        QuikSort_Int(0, NumFiles - 1);
        return;
    }
    for (long long k = 0; k < NumFiles; k++)
        FileRanking[k] = {RawFileData[k].Num, (uint32_t)k};
    Quik_Sort<FileRankType, By_Rank_Count>(FileRanking, 0, NumFiles - 1, NumFiles - 1);
}

void Free_File_Ranking()
{
    Plat_Free(FileRanking, Ranking_Bytes());
    FileRanking = nullptr;
}

// Only the recordcount entries the parsing pass stored are downloads: the
// entries it never reached (a short line pulled the next one into its
// record, the log was cut short between the passes) have no name and no
// speed, and were counted by the counting pass alone. The speeds are summed
// before the merge, which keeps one entry of each name.
void File_Table_Stats()
{
    CPS_SUM = CPS_AVG = NumFiles = 0;
    if (recordcount == 0)    // nothing stored: nothing to average or rank
        return;
    for (long long k = 0; k < recordcount; k++)
        CPS_SUM += RawFileData[k].CPS;
    CPS_AVG = CPS_SUM / recordcount;
    if (ExactNameSortOnly) {
        QuikSort_Files(0, recordcount - 1);
        Merge_Same_Names();
    } else {
        Merge_Stored_Downloads();
    }
    // Only the table's rows are shown, so the count sort leaves alone the
    // parts that lie wholly after them: the rows are those of the whole sort.
    // The JSON ranks every file.
    if (json_name)
        Rank_Every_File();
    else
        Quik_Sort<FileData, By_Count>(RawFileData, 0, NumFiles - 1, (long long)TopDnldSize - 1);
}
