// Files replaced whole, the mechanics (replace.cpp): a new file is made
// exclusively under a name of its own beside the file it becomes, written
// and synced, and only then put in place, by a rename or, where a rename
// cannot serve, by a copy over the old file. Nothing here knows which file
// it replaces: the rules of TOPDOWN (report_file.cpp) and of VORNTAL.CFG
// (config.cpp) decide what may be replaced, and the previewer uses the same
// mechanics for its -o file.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t PathCapacity = 4096;

// How the new files beside a file are named: <base>.<process number><ending>
// first, then <base>.<process number>-<k><ending>; with numbered set, the
// first carries -0 too.
struct TemporaryNamesType {
    const char *base;
    const char *ending;
    bool numbered;
};
// The run's own: the report and the default configuration are written first
// as BASE.<process number>.TMP beside the file they become.
constexpr const char *ReportTemporaryBase = "TOPDOWN";
constexpr const char *ConfigTemporaryBase = "VORNTAL";
constexpr const char *TemporaryEnding = ".TMP";

// The file called `name` in the directory of the file at `path`.
bool Name_Beside(const char *path, const char *name, char *out, size_t capacity);
// The last name of `path`: what follows its last slash.
const char *Last_Name(const char *path);
// True when the last name of `path` is one the run gives its temporary files.
bool Is_Temporary_Name(const char *path);
// The k-th name tried for a new file beside the file at `path`; false when
// it does not fit `capacity`.
bool Temporary_Name(const char *path, const TemporaryNamesType *names, int k, char *out,
                    size_t capacity);
// Creates a new file beside the file at `path` under the first of `names`
// that no file has: exclusively, so never through a link, into a node or
// over another run's file, and held by this process until
// Plat_Release_Held. With `like` an existing file, the new one takes its
// mode and owner. The name made is left in `made`, or, when none could be
// made (errno says why), the name tried last. The stream is unbuffered.
FILE *Create_Beside(const char *path, const TemporaryNamesType *names, const char *like,
                    char *made, size_t capacity);
// What a sweep leaves, whatever it is named: the open file (the log, or
// nullptr) and what each name leads to (the configuration, the log's name;
// nullptr for none).
constexpr int SparedNames = 2;
struct SparedType {
    FILE *open;
    const char *names[SparedNames];
};
// Removes what killed runs left beside `path` under `base`'s run names: a
// live run's file is held, and stays, and so does what `spared` names.
void Clear_Leftovers(const char *path, const char *base, const SparedType *spared);
// Puts a complete temporary file, already closed, in place as `target`
// (over an existing file when replace is set): by a rename, or by a copy
// over a target that has other names, that is a mount point of its own or
// that another process holds open. 0 or the errno of the failure; *mixed is
// set when the failure came while the old file was being overwritten by the
// copy (the one case that cannot keep it whole: it holds the new file's
// first bytes and the old one's rest). The temporary is gone afterwards.
int Replace_By_Temporary(const char *temporary, const char *target, bool replace, bool *mixed);

// Put_In_Place's answer when the temporary file's name no longer leads to
// the file this run wrote.
constexpr int TemporaryChanged = -1;
