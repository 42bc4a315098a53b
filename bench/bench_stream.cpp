// Microbenchmarks of the log input: read-char over a whole log (the stream
// layer's cost per byte), the counting pass (read-part and skip-line per
// line), the record reader alone, and the parsing pass with its table and
// progress figure. Each reads a generated log from the page cache.
#include "bench_logs.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

// Times four ways of consuming the same log, each opening the program-wide infile once outside the
// timed loop and repeating its pass inside it. Afterwards the stream is closed and the totals are
// turned into byte and line rates. Since infile and the counters are shared, the benchmarks rely
// on running one after another.
static long long File_Size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

static void Open_Log(benchmark::State &state, const std::string &path)
{
    // SkipWithError does not leave the calling benchmark; it makes the loop over state run no
    // iterations.
    if (!Dos_Open(&infile, path.c_str()))
        state.SkipWithError("cannot open the log");
}

static void Report_Rates(benchmark::State &state, const std::string &path)
{
    // Totals cover every iteration: 10 passes over 1000000 lines count as 10000000 items. A failed
    // stat gives a size of 0 and so a byte rate of 0.
    state.SetBytesProcessed((int64_t)state.iterations() * File_Size(path));
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
}

static void BM_ReadChar(benchmark::State &state)
{
    std::string log = Bench_Log(state.range(0));
    Open_Log(state, log);
    for (auto _ : state) {
        Dos_Rewind(&infile);
        long long sum = 0;
        for (int c; (c = Dos_Read_Char(&infile)) != EndOfData;)
            sum += c;
        // Using the sum keeps the compiler from dropping the additions as dead work.
        benchmark::DoNotOptimize(sum);
    }
    Dos_Close(&infile);
    Report_Rates(state, log);
}
BENCHMARK(BM_ReadChar)->Arg(1000000)->Unit(benchmark::kMillisecond);

static void BM_CountingPass(benchmark::State &state)
{
    std::string log = Bench_Log(state.range(0));
    Open_Log(state, log);
    for (auto _ : state) {
        NumDnlds = NumUplds = 0;
        Count_Log_Lines();
        benchmark::DoNotOptimize(NumDnlds);
    }
    Dos_Close(&infile);
    Report_Rates(state, log);
}
BENCHMARK(BM_CountingPass)->Arg(1000000)->Unit(benchmark::kMillisecond);

static void BM_RecordReader(benchmark::State &state)
{
    std::string log = Bench_Log(state.range(0));
    Open_Log(state, log);
    for (auto _ : state) {
        Dos_Rewind(&infile);
        // The end is tested before each read, so an empty log yields no record.
        while (!Dos_At_End(&infile))
            Read_Record(&infile);
        benchmark::DoNotOptimize(DnldRecord.CPS[0]);
    }
    Dos_Close(&infile);
    Report_Rates(state, log);
}
BENCHMARK(BM_RecordReader)->Arg(1000000)->Unit(benchmark::kMillisecond);

static void BM_ParsingPass(benchmark::State &state)
{
    std::string log = Bench_Log(state.range(0));
    // Fetched before Open_Log, because building a table opens and closes infile itself. The copy
    // keeps the timed passes from writing into the cached table.
    std::vector<FileData> table = Bench_Table(state.range(0));
    Open_Log(state, log);
    // A cached table comes back without a counting pass, so NumDnlds may still hold another
    // benchmark's count.
    NumDnlds = (long long)table.size();
    Quiet_Console quiet;
    for (auto _ : state) {
        RawFileData = table.data();
        Parse_Log_Records(false);
        benchmark::DoNotOptimize(recordcount);
    }
    Dos_Close(&infile);
    Report_Rates(state, log);
}
BENCHMARK(BM_ParsingPass)->Arg(1000000)->Unit(benchmark::kMillisecond);
