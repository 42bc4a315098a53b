// Statistics over the file table: the average speed, the two quicksorts and
// the statistics step, which has the downloads of each file merged into one
// entry with its count (merge.cpp; by the reference in the build that
// compares reports against it) and ranks the files by count. The two
// quicksorts follow one exact partitioning scheme (middle pivot, copied
// before any swap): neither is stable, and the order they give files
// downloaded equally often is part of the report. Each sorts its smaller part
// by recursion and loops over the larger one; the parts are disjoint, so the
// result is the same as sorting left then right, and the stack stays shallow
// on any order.
#include "vorntal.h"

long long CPS_SUM, CPS_AVG, NumFiles;

static FileData TempStorage;

static void Swap_Entries(long long a, long long b)
{
    TempStorage = RawFileData[a];
    RawFileData[a] = RawFileData[b];
    RawFileData[b] = TempStorage;
}

enum SortKey { ByName, ByCount };

// True when entry a belongs before entry b: by name ascending, or by count
// largest first.
static bool Sorts_Before(const FileData *a, const FileData *b, SortKey key)
{
    if (key == ByName)
        return Name_Before(a, b);
    return a->Num > b->Num;
}

// Parts that lie wholly after `last` are left as they are: what reaches the
// places up to `last` is what the whole sort leaves there, since no entry
// leaves its part.
static void Quik_Sort(long long left, long long right, SortKey key, long long last)
{
    while (left < right && left <= last) {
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
            Quik_Sort(left, j, key, last);
            left = i;
        } else {
            Quik_Sort(i, right, key, last);
            right = j;
        }
    }
}

void QuikSort_Files(long long left, long long right)
{
    Quik_Sort(left, right, ByName, right);
}

void QuikSort_Int(long long left, long long right)
{
    Quik_Sort(left, right, ByCount, right);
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
    // The JSON ranks every file, so with it the sort goes to the end.
    Quik_Sort(0, NumFiles - 1, ByCount, json_name ? NumFiles - 1 : (long long)TopDnldSize - 1);
}
