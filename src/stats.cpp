// Statistics over the file table: the average speed, the merge of the
// downloads of one file into one entry with its count, the number of
// different names, and the ranking by count. A table the parsing pass filled
// is merged faster by merge.cpp, to the same list. The two quicksorts follow one
// exact partitioning scheme (middle pivot, copied before any swap): neither
// is stable, and the order they give files downloaded equally often is part
// of the report. Each sorts its smaller part by recursion and loops over the
// larger one; the parts are disjoint, so the result is the same as sorting
// left then right, and the stack stays shallow on any order.
#include "vorntal.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

long long CPS_SUM, CPS_AVG, NumFiles;

static FileData TempStorage;

static void Swap_Entries(long long a, long long b)
{
    TempStorage = RawFileData[a];
    RawFileData[a] = RawFileData[b];
    RawFileData[b] = TempStorage;
}

// Names compare as unsigned bytes, case significant, a prefix first.
static int Compare_Names(const char *a, const char *b)
{
    return strncmp(a, b, sizeof(FileData::FileName));
}

enum SortKey { ByName, ByCount };

// True when entry a belongs before entry b: by name ascending, or by count
// largest first.
static bool Sorts_Before(const FileData *a, const FileData *b, SortKey key)
{
    if (key == ByName)
        return Compare_Names(a->FileName, b->FileName) < 0;
    return a->Num > b->Num;
}

static void Quik_Sort(long long left, long long right, SortKey key)
{
    while (left < right) {
        long long i = left, j = right;
        FileData pivot = RawFileData[(left + right) / 2];
        do {
            while (Sorts_Before(&RawFileData[i], &pivot, key))
                i++;
            while (Sorts_Before(&pivot, &RawFileData[j], key))
                j--;
            if (i <= j) {
                Swap_Entries(i, j);
                i++;
                j--;
            }
        } while (i <= j);
        if (j - left < right - i) {
            Quik_Sort(left, j, key);
            left = i;
        } else {
            Quik_Sort(i, right, key);
            right = j;
        }
    }
}

void QuikSort_Files(long long left, long long right)
{
    Quik_Sort(left, right, ByName);
}

void QuikSort_Int(long long left, long long right)
{
    Quik_Sort(left, right, ByCount);
}

void Merge_Same_Names()
{
    long long w = 0;
    for (long long r = 1; r < NumDnlds; r++) {
        if (strcmp(RawFileData[r].FileName, RawFileData[w].FileName) == 0) {
            RawFileData[w].Num++;
        } else {
            w++;
            RawFileData[w] = RawFileData[r];
        }
    }
    NumFiles = w + 1;
}

void Merge_File_Names(bool exact)
{
    if (exact || recordcount != NumDnlds) {
        QuikSort_Files(0, NumDnlds - 1);
        Merge_Same_Names();
    } else {
        Merge_Filled_Table();
    }
}

// The speeds are summed before the merge, which keeps one entry of each name.
void File_Table_Stats()
{
    CPS_SUM = CPS_AVG = NumFiles = 0;
    if (NumDnlds == 0)    // a night without downloads: nothing to rank
        return;
    for (long long k = 0; k < NumDnlds; k++)
        CPS_SUM += RawFileData[k].CPS;
    CPS_AVG = CPS_SUM / NumDnlds;
    Merge_File_Names(ExactNameSortOnly);
    QuikSort_Int(0, NumFiles - 1);
}
