// Microbenchmarks of the statistics: the name merge of the stored downloads
// as every run makes it, the same merge forced through the name quicksort (on
// a shuffled log and on one whose names rise and then fall, where the
// quicksort goes quadratic: compare the two sizes), and the count sort of
// the merged list. Tables come from generated logs through the parsing pass.
#include "bench_logs.h"

#include <benchmark/benchmark.h>

static const char *const Orders[] = {"shuffled", "updown"};

// Runs the merge on a fresh copy of the table each time.
static void Merge_Names(benchmark::State &state, bool exact)
{
    const std::vector<FileData> &filled = Bench_Table(state.range(0), Orders[state.range(1)]);
    std::vector<FileData> table(filled.size());
    for (auto _ : state) {
        state.PauseTiming();
        table = filled;
        RawFileData = table.data();
        recordcount = NumDnlds = (long long)table.size();
        state.ResumeTiming();
        if (exact) {
            QuikSort_Files(0, recordcount - 1);
            Merge_Same_Names();
        } else {
            Merge_Stored_Downloads();
        }
        benchmark::DoNotOptimize(NumFiles);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)filled.size());
    state.SetLabel(Orders[state.range(1)]);
}

static void BM_MergeNames(benchmark::State &state)
{
    Merge_Names(state, false);
}
BENCHMARK(BM_MergeNames)
    ->Args({25000, 0})->Args({25000, 1})->Args({50000, 1})
    ->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);

static void BM_MergeNamesByQuicksort(benchmark::State &state)
{
    Merge_Names(state, true);
}
BENCHMARK(BM_MergeNamesByQuicksort)
    ->Args({25000, 0})->Args({25000, 1})->Args({50000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

static void BM_CountSort(benchmark::State &state)
{
    std::vector<FileData> merged = Bench_Table(state.range(0), Orders[state.range(1)]);
    RawFileData = merged.data();
    recordcount = NumDnlds = (long long)merged.size();
    Merge_Stored_Downloads();
    merged.resize((size_t)NumFiles);
    std::vector<FileData> table(merged.size());
    for (auto _ : state) {
        state.PauseTiming();
        table = merged;
        RawFileData = table.data();
        state.ResumeTiming();
        QuikSort_Int(0, (long long)table.size() - 1);
        benchmark::DoNotOptimize(table[0].Num);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)merged.size());
}
BENCHMARK(BM_CountSort)->Args({1000000, 0})->Unit(benchmark::kMillisecond);
