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
// True when `name` is one of `base`'s temporary names (of either of the
// run's bases when base is null).
bool Is_Temporary_Of(const char *name, const char *base);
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
// What stands under a file's name after Replace_By_Temporary, worked out
// from what was written, never assumed: the words a caller prints follow
// from it.
enum ReplaceKind {
    REPLACE_DONE,             // the new file in place and on the disk
    REPLACE_UNSYNCED,         // the new file in place; its sync or close failed
    REPLACE_FOLDER_UNSYNCED,  // renamed into place; the folder's sync failed
    REPLACE_KEPT,             // the old file whole: nothing of it was written over
    REPLACE_MIXED,            // the new file's start over the old one's end
    REPLACE_BUSY,             // another writer held the file throughout the wait
    REPLACE_STOPPED,          // a stop came while waiting for that writer
};
struct ReplaceResultType {
    ReplaceKind kind;
    int error;    // the errno of the failure, 0 for REPLACE_DONE
};
// True when the new file stands under the name, synced or not.
inline bool Replaced(ReplaceKind kind)
{
    return kind <= REPLACE_FOLDER_UNSYNCED;
}
// Puts a complete temporary file, already closed, in place as `target`
// (over an existing file when replace is set): by a rename, or by a copy
// over a target that has other names, that is a mount point of its own or
// that another process holds open. The copy takes the target file's own
// lock first, waiting up to CopyWaitTenths for another writer (any name
// may lead to the file) and giving up early on a stop from outside. The
// temporary is gone afterwards.
ReplaceResultType Replace_By_Temporary(const char *temporary, const char *target, bool replace);

// How long a copy waits for another writer of its file, in tenths of a
// second, and the wait itself: REPLACE_DONE once the open file f is locked
// for this process, else REPLACE_BUSY, REPLACE_STOPPED or REPLACE_KEPT (the
// lock failed, *error says why).
constexpr int CopyWaitTenths = 300;
ReplaceKind Wait_For_Writer(FILE *f, int tenths, int *error);

// Put_In_Place's error (with REPLACE_KEPT) when the temporary file's name no
// longer leads to the file this run wrote.
constexpr int TemporaryChanged = -1;
