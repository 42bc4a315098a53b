// What a directory holds, down to what a program that must change nothing
// could change: each entry's name, kind, mode, size, modification time to
// the nanosecond, a regular file's bytes (as a fingerprint) and a link's
// target, and the directory's own modification time, which moves whenever
// a name is added or removed, even one removed again at once.
#pragma once

#include "file_bytes.h"
#include "run_checks.h"

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline std::string Entry_Snapshot(const std::string &path, const std::string &name)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return name + ": gone\n";
    char facts[160];
    snprintf(facts, sizeof facts, "%s: mode %o, %lld bytes, modified %lld.%09ld", name.c_str(),
             (unsigned)st.st_mode, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
             st.st_mtim.tv_nsec);
    std::string line = facts;
    if (S_ISREG(st.st_mode)) {
        line += ", " + Fingerprint(Read_File(path));
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        line += " -> " + std::string(target, n > 0 ? (size_t)n : 0);
    }
    return line + "\n";
}

inline std::string Dir_Snapshot(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string snapshot;
    for (const std::string &name : names)
        snapshot += Entry_Snapshot(dir + "/" + name, name);
    return snapshot;
}
