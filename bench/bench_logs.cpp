// Logs and file tables for the microbenchmarks, each generated once by the
// project's own log generator and kept for the whole benchmark run.
#include "bench_logs.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

// Hands out log paths and parsed tables from two function-local caches, both keyed by line count
// and order. A table request goes through the log cache for its file, then runs the counting pass
// to size the table and the parsing pass to fill it. The passes work on the program's globals, so
// a first request also changes infile, RawFileData and the counters.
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
        // Registered after dir is constructed, so the handler runs before dir is destroyed at
        // exit.
        atexit([] {
            if (std::system(("rm -rf '" + dir + "'").c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", dir.c_str());
        });
    }
    return dir;
}

std::string Bench_Log(long long lines, const char *order)
{
    static std::map<std::string, std::string> made;
    // For example, 25000 lines in updown order give 25000-updown, which is both the map key and
    // the file's base name.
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

Quiet_Console::Quiet_Console()
{
    // Text already buffered must reach the real output before the descriptor is switched.
    fflush(stdout);
    saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

Quiet_Console::~Quiet_Console()
{
    // Flushed while the descriptor still points at /dev/null, or the buffered progress text would
    // appear after the restore.
    fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
}

const std::vector<FileData> &Bench_Table(long long lines, const char *order)
{
    static std::map<std::string, std::vector<FileData>> made;
    std::string key = std::to_string(lines) + "-" + order;
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    if (!Dos_Open(&infile, Bench_Log(lines, order).c_str()))
        exit(1);
    NumDnlds = NumUplds = 0;
    Count_Log_Lines();
    // Map entries keep their address when others are added, so the returned reference stays valid.
    std::vector<FileData> &table = made[key];
    table.resize((size_t)NumDnlds);
    RawFileData = table.data();
    Quiet_Console quiet;
    Parse_Log_Records(false);
    Dos_Close(&infile);
    return table;
}
