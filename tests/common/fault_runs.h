// What the fault, replacement, lock and quiet-run tests make their runs
// from and judge them by: last night's report and the line of a stopped run,
// logs and configurations of a given size, the report a run writes when
// nothing stops it, a private mount namespace for a tmpfs over a run's
// directory, the fault shim, which feeds a run failing calls and stops, and
// a process holding a file's lock. A program that includes this is built
// with FAULT_SHIM naming the shim (tests/CMakeLists.txt).
#pragma once

#include "../harness.h"
#include "log_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline const std::string Stopped = "\n\nRun stopped: TOPDOWN left as it was.\n";
inline const std::string LastNight = "last night's report\r\n";

inline std::string Config_With_Rows(int rows, const std::string &log_name = "DOWNLOAD.TXT")
{
    return Config_Text(log_name, std::to_string(rows));
}

// A log of `lines` lines, one upload in ten, 997 different names.
inline std::string Log_Of(size_t lines)
{
    std::string log;
    log.reserve(lines * 56);
    for (size_t k = 0; k < lines; k++)
        log += Log_Line(k % 10 == 3 ? "U" : "D", "F" + std::to_string(k * 7919 % 997) + ".ZIP",
                        std::to_string(1000 + k % 3000), "Sue Lindqvist");
    return log;
}

// The report without its first line, which holds the date.
inline std::string Past_The_Date(const std::string &report)
{
    size_t line_end = report.find('\n');
    return line_end == std::string::npos ? report : report.substr(line_end + 1);
}

inline bool Is_Node(const std::string &path, mode_t kind)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The report a run over `files` writes when nothing stops it.
inline std::string Complete_Report(const FileMap &files)
{
    RunResult r = Run_Vorntal(files);
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript.substr(0, 2000);
    return r.files["TOPDOWN"];
}

// A small tmpfs mounted over the run's directory, inside a mount namespace
// of this test process's own (each test runs in a process of its own).
inline std::string Private_Mounts_Unavailable()
{
    if (Under_Wine())
        return "Wine's server lives outside the test's mount namespace";
    if (!Running_As_Root())
        return "a tmpfs can be mounted only as root";
    static int made = -1;
    if (made < 0)
        made = unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made ? "" : std::string("no private mount namespace here: ") + strerror(errno);
}

// The fault shim loaded into a run, with the further "NAME=value" words of
// `variables` (a later word of a name wins over the shim's file). The shim
// comes before the sanitizer's runtime in the list of libraries, which the
// sanitizer would otherwise refuse.
inline RunOptions With_Shim(const std::string &variables)
{
    RunOptions options;
    const char *sanitizer = getenv("ASAN_OPTIONS");
    options.environment = {"LD_PRELOAD=" FAULT_SHIM, "VORNTAL_SHIM_FILE=/DOWNLOAD.TXT",
                           std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                               ":verify_asan_link_order=0"};
    size_t at = 0;
    while (at < variables.size()) {
        size_t end = variables.find(' ', at);
        if (end == std::string::npos)
            end = variables.size();
        options.environment.push_back(variables.substr(at, end - at));
        at = end + 1;
    }
    return options;
}

// A process that holds `path` locked, as a live run holds its temporary
// file or the report it copies into, until the write end of `gate` is
// closed in every process. Returns its process id once the lock is taken,
// or -1.
inline pid_t Hold_Locked(const std::string &path, const int gate[2])
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        char byte;
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "1", 1) != 1)
            _exit(1);
        close(gate[1]);
        while (read(gate[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    char byte;
    bool held = holder > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!held && holder > 0)
        waitpid(holder, nullptr, 0);
    return held ? holder : -1;
}
