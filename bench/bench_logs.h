// Generated logs for the microbenchmarks, made once per size and order by
// vorntal-loggen in a temporary directory that is removed at exit.
#pragma once

#include "vorntal.h"

#include <string>
#include <vector>

// Path of a generated log of `lines` lines in `order` ("shuffled" or "updown").
std::string Bench_Log(long long lines, const char *order = "shuffled");

// The file table that the parsing pass fills from that log.
const std::vector<FileData> &Bench_Table(long long lines, const char *order = "shuffled");

// While one exists, what the program prints (the parsing pass's progress
// figure) goes nowhere, so that it does not run into the results.
struct Quiet_Console {
    Quiet_Console();
    ~Quiet_Console();
    int saved;
};
