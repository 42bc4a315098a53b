// Logs and file tables for the microbenchmarks, each generated once by the
// project's own log generator and kept for the whole benchmark run; and the
// benchmarks' main.
#include "bench_logs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <unistd.h>

static std::string Scratch_Dir()
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/vorntal-bench-XXXXXX";
        if (!mkdtemp(pattern)) {
            perror("mkdtemp");
            exit(1);
        }
        dir = pattern;
        atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
    }
    return dir;
}

std::string Bench_Log(long long lines, const char *order)
{
    static std::map<std::string, std::string> made;
    std::string key = std::to_string(lines) + "-" + order;
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    std::string path = Scratch_Dir() + "/" + key + ".txt";
    std::string command = std::string("'") + VORNTAL_LOGGEN + "' " + std::to_string(lines) +
                          " 1 " + order + " > '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        fprintf(stderr, "cannot generate %s\n", path.c_str());
        exit(1);
    }
    return made[key] = path;
}

const std::vector<FileData> &Bench_Table(long long lines, const char *order)
{
    static std::map<std::string, std::vector<FileData>> made;
    std::string key = std::to_string(lines) + "-" + order;
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    if (!Dos_Open(&infile, Bench_Log(lines, order).c_str(), false))
        exit(1);
    NumDnlds = NumUplds = 0;
    Count_Log_Lines();
    std::vector<FileData> &table = made[key];
    table.resize((size_t)NumDnlds);
    RawFileData = table.data();
    Parse_Log_Records();
    Dos_Close(&infile);
    return table;
}

// The progress figure of the parsing pass goes to standard output, so the
// results are reported on standard error and standard output is dropped.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
