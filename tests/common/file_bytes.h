// A whole file's bytes in and out, for the tests and the fuzz target that
// set up a run's directory and read back what the run left in it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Writes the file whole; a set-up that cannot be written is no test at all.
inline void Write_File(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        abort();
}

// The file's bytes; empty when it cannot be opened.
inline std::string Read_File(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char block[1 << 16];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    fclose(f);
    return bytes;
}

// A name of the kind VORNTAL gives the files it writes before putting them
// in place: TOPDOWN.<something>.TMP or VORNTAL.<something>.TMP, and the
// plain TOPDOWN.TMP and VORNTAL.TMP too, so that a file a run leaves under
// a fixed name is caught as well.
inline bool Is_Temporary_File_Name(const std::string &name)
{
    const std::string ending = ".TMP";
    return (name.rfind("TOPDOWN.", 0) == 0 || name.rfind("VORNTAL.", 0) == 0) &&
           name.size() >= 7 + ending.size() &&
           name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}
