// A BBS cutting its log short while a run reads it (a crash, a sysop
// trimming the log), timed from outside the run, and the end of such a
// helper process. Shared by the tests that check what such a run leaves.
#pragma once

#include "file_bytes.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Ends a helper process with the signal (if it is still running) and returns
// its exit status, -1 when the signal ended it.
inline int Stop_Process(pid_t pid, int signal_number)
{
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Watches the run's read position in the log through /proc and cuts the log
// to `cut` bytes the moment the counting pass has read all of it (or, if the
// moment is missed, as soon as the position goes back from past the middle
// for the parsing pass; the run's first look at the log, before the counting
// pass, reads only a block). The process exits with status 0 once it has cut.
inline pid_t Start_Truncating(int run_pid, const std::string &path, long long size, long long cut)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::string fd_dir = "/proc/" + std::to_string(run_pid) + "/fd";
    std::string fdinfo;
    while (fdinfo.empty()) {
        DIR *d = opendir(fd_dir.c_str());
        if (!d)
            _exit(1);
        while (struct dirent *e = readdir(d)) {
            char target[4096];
            ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, (size_t)n) == path)
                fdinfo = "/proc/" + std::to_string(run_pid) + "/fdinfo/" + e->d_name;
        }
        closedir(d);
    }
    long long last = 0;
    for (;;) {
        std::string info = Read_File(fdinfo);
        size_t at = info.find("pos:");
        if (at == std::string::npos)
            _exit(1);
        long long pos = atoll(info.c_str() + at + 4);
        if (pos >= size || (pos < last && last > size / 2))
            break;
        last = pos;
    }
    _exit(truncate(path.c_str(), cut) == 0 ? 0 : 1);
}
