// Statistics over the file table: the average speed, the merge of the
// downloads of one file into one entry with its count, the number of
// different names, and the ranking by count. The two quicksorts follow one
// exact partitioning scheme (middle pivot, copied before any swap): neither
// is stable, and the order they give files downloaded equally often is part
// of the report. Each sorts its smaller part by recursion and loops over the
// larger one; the parts are disjoint, so the result is the same as sorting
// left then right, and the stack stays shallow on any order.
#include "vorntal.h"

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

void QuikSort_Files(long long left, long long right)
{
    while (left < right) {
        long long i = left, j = right;
        char pivot[sizeof(FileData::FileName)];
        memcpy(pivot, RawFileData[(left + right) / 2].FileName, sizeof pivot);
        do {
            while (Compare_Names(RawFileData[i].FileName, pivot) < 0)
                i++;
            while (Compare_Names(pivot, RawFileData[j].FileName) < 0)
                j--;
            if (i <= j) {
                Swap_Entries(i, j);
                i++;
                j--;
            }
        } while (i <= j);
        if (j - left < right - i) {
            QuikSort_Files(left, j);
            left = i;
        } else {
            QuikSort_Files(i, right);
            right = j;
        }
    }
}

void QuikSort_Int(long long left, long long right)
{
    while (left < right) {
        long long i = left, j = right;
        int32_t pivot = RawFileData[(left + right) / 2].Num;
        do {
            while (RawFileData[i].Num > pivot)
                i++;
            while (RawFileData[j].Num < pivot)
                j--;
            if (i <= j) {
                Swap_Entries(i, j);
                i++;
                j--;
            }
        } while (i <= j);
        if (j - left < right - i) {
            QuikSort_Int(left, j);
            left = i;
        } else {
            QuikSort_Int(i, right);
            right = j;
        }
    }
}

// Folds each run of equal names (adjacent after the name sort) into its
// first entry, raising that entry's count; the merged list is compacted to
// the front of the table.
static void Merge_Same_Names()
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

void File_Table_Stats()
{
    QuikSort_Files(0, NumDnlds - 1);
    CPS_SUM = 0;
    for (long long k = 0; k < NumDnlds; k++)
        CPS_SUM += RawFileData[k].CPS;
    CPS_AVG = CPS_SUM / NumDnlds;
    Merge_Same_Names();
    QuikSort_Int(0, NumFiles - 1);
}
