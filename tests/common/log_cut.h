// Where a run is reading its log, seen from outside the run through /proc,
// for the tests that cut the log short between the two passes (a crash, a
// sysop trimming the log) and must time the cut.
#pragma once

#include "file_bytes.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The read position of process `pid` in the file `path`: finds the
// descriptor on the first call (kept in *fdinfo) and reads its position;
// false while the file is not open there yet or once the process is gone.
inline bool Log_Read_Position(int pid, const std::string &path, std::string *fdinfo,
                              long long *pos)
{
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    if (fdinfo->empty()) {
        DIR *d = opendir(fd_dir.c_str());
        if (!d)
            return false;
        while (struct dirent *e = readdir(d)) {
            char target[4096];
            ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, (size_t)n) == path)
                *fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name;
        }
        closedir(d);
        if (fdinfo->empty())
            return false;
    }
    std::string info = Read_File(*fdinfo);
    size_t at = info.find("pos:");
    if (at == std::string::npos)
        return false;
    *pos = atoll(info.c_str() + at + 4);
    return true;
}

// True once the counting pass has read the whole log of `size` bytes (or,
// if that moment was missed, once the position goes back from past the
// middle for the parsing pass; the run's first look at the log, before the
// counting pass, reads only a block). *last is the position seen before.
inline bool Between_The_Passes(long long pos, long long size, long long *last)
{
    bool between = pos >= size || (pos < *last && *last > size / 2);
    *last = pos;
    return between;
}

// A process that cuts the log to `cut` bytes the moment the run is between
// its passes, then exits with status 0 (1 if it could not watch or cut).
inline pid_t Start_Truncating(int run_pid, const std::string &path, long long size, long long cut)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::string fdinfo;
    long long pos = 0, last = 0;
    while (fdinfo.empty())
        Log_Read_Position(run_pid, path, &fdinfo, &pos);
    do {
        if (!Log_Read_Position(run_pid, path, &fdinfo, &pos))
            _exit(1);
    } while (!Between_The_Passes(pos, size, &last));
    _exit(truncate(path.c_str(), cut) == 0 ? 0 : 1);
}

// Ends a helper process with the signal (if it is still running) and returns
// its exit status, -1 when the signal ended it.
inline int Stop_Process(pid_t pid, int signal_number)
{
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
