// The directories a run refuses, written once: each row its name, its files,
// how it is prepared, who runs it and under what limits, and the line a run
// there ends on. The plain run (test_faults.cpp), the quiet run
// (test_quiet.cpp) and --check (test_check.cpp) each run every row and
// judge their own surface; the lock test runs the rows refused at the lock
// as two runs released together. A new refusal is one more row here.
#pragma once

#include "dir_snapshot.h"
#include "fault_runs.h"

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct RefusalCase {
    std::string name;
    std::string not_here;      // why the row cannot run here; "" when it can
    FileMap files;
    std::function<void(const std::string &dir)> prepare;
    RunOptions options;        // who runs it, its limits, the read shim
    std::string line;          // the line a run ends on, without its line end
    bool at_the_lock;          // refused at the lock, before anything is written
    const char *kept;          // what the preparation left that must stay as it is
    mode_t kept_kind;          // S_IFCHR, S_IFREG; 0: must not come to exist
};

// A lock the test process holds, as another run would, until the row's run
// is over (Finish_Refusal lets it go).
inline int held_lock = -1;

inline void Hold_Lock(const std::string &path)
{
    held_lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(held_lock, LOCK_EX | LOCK_NB), 0);
}

inline RunOptions Run_As(bool unprivileged, unsigned dir_mode = 0777)
{
    RunOptions options;
    options.unprivileged = unprivileged;
    options.dir_mode = dir_mode;
    return options;
}

inline RunOptions Limited(long long file_size, long long address_space)
{
    RunOptions options;
    options.file_size_limit = file_size;
    options.address_space_limit = address_space;
    return options;
}

// A small tmpfs over the run's directory, filled up: the log lies in
// `outside`, and the room a report needs is not there.
inline void Fill_A_Small_Disk(const std::string &dir, const std::string &outside)
{
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k"), 0) << strerror(errno);
    Write_File(dir + "/VORNTAL.CFG", Config_With_Rows(20, outside + "/DOWNLOAD.TXT"));
    Write_File(dir + "/TOPDOWN", LastNight);
    FILE *filler = fopen((dir + "/FILLER").c_str(), "wb");
    while (filler && fputc('F', filler) != EOF && fflush(filler) == 0) {
    }
    if (filler)
        fclose(filler);
}

// Every refusing directory. `outside` is a directory of the caller's that
// holds a copy of `log`, for the rows whose own directory has no room.
inline std::vector<RefusalCase> Refusal_Cases(const std::string &log, const std::string &outside)
{
    const FileMap night = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                           {"TOPDOWN", LastNight}};
    // The lock's rows have no VORNTAL.CFG: none may be written.
    const FileMap bare = {{"DOWNLOAD.TXT", log}, {"TOPDOWN", LastNight}};
    FileMap no_log = night, other_log = night, many_downloads = night;
    no_log.erase("DOWNLOAD.TXT");
    other_log["VORNTAL.CFG"] = Config_Text("DL.TXT", "20");
    // Two million downloads need a 48 MB table, which 32 MB of address
    // space cannot hold.
    many_downloads["DOWNLOAD.TXT"] = Repeat("[D]\r\n", 2000000) + "[U]\r\n";
    const std::string wine_links = Under_Wine() ? "the Windows build follows no symbolic link to its report" : "";
    const std::string wine_nodes = Under_Wine() ? "Wine shows the Windows build no links or nodes" : "";
    const std::string wine_users = Under_Wine() ? "Wine runs the Windows build as root" : "";
    const std::string wine_lock = Under_Wine() ? "the test's lock is not one the Windows build's lock sees" : "";
    const std::string wine_shim = Under_Wine() ? "the shim stands in for Linux's C library" : "";
    const std::string mounts = Private_Mounts_Unavailable();
    const std::string root = Running_As_Root() ? "" : "needs root";
    auto Unlink_And = [](const std::string &dir, const std::function<void()> &then) {
        unlink((dir + "/TOPDOWN").c_str());
        then();
    };
    std::vector<RefusalCase> cases = {
        {"the log not there", "", other_log, nullptr, {},
         "Cannot open DL.TXT or DL.TXT not found!", false, nullptr, 0},
        {"the log missing", "", no_log, nullptr, {},
         "Cannot open DOWNLOAD.TXT or DOWNLOAD.TXT not found!", false, nullptr, 0},
        {"an unreadable log", wine_users + root, night,
         [](const std::string &dir) { chmod((dir + "/DOWNLOAD.TXT").c_str(), 0); }, Run_As(true),
         "Cannot read DOWNLOAD.TXT: Permission denied", false, nullptr, 0},
        {"the log a FIFO", wine_nodes, no_log,
         [](const std::string &dir) { mkfifo((dir + "/DOWNLOAD.TXT").c_str(), 0644); }, {},
         "Cannot read DOWNLOAD.TXT: not a regular file", false, nullptr, 0},
        {"TOPDOWN a directory", "", night,
         [&](const std::string &dir) { Unlink_And(dir, [&] { mkdir((dir + "/TOPDOWN").c_str(), 0755); }); },
         {}, "Cannot write TOPDOWN: not a regular file", false, nullptr, 0},
        // The run opens the report before it counts the log: a log that
        // fails after its first block is not what it ends on.
        {"TOPDOWN a directory and the log failing after its first block", wine_shim, night,
         [&](const std::string &dir) { Unlink_And(dir, [&] { mkdir((dir + "/TOPDOWN").c_str(), 0755); }); },
         With_Shim("VORNTAL_SHIM_GOOD_CALLS=1"), "Cannot write TOPDOWN: not a regular file", false,
         nullptr, 0},
        {"TOPDOWN a link to VORNTAL.CFG", wine_links, night,
         [&](const std::string &dir) {
             Unlink_And(dir, [&] { EXPECT_EQ(symlink("VORNTAL.CFG", (dir + "/TOPDOWN").c_str()), 0); });
         },
         {}, "TOPDOWN is VORNTAL.CFG: nothing done.", false, nullptr, 0},
        {"TOPDOWN a link to a temporary file's name", wine_links, night,
         [&](const std::string &dir) {
             Unlink_And(dir, [&] { EXPECT_EQ(symlink("TOPDOWN.7.TMP", (dir + "/TOPDOWN").c_str()), 0); });
         },
         {}, "Cannot write TOPDOWN: it leads to TOPDOWN.7.TMP, a temporary file's name", false,
         nullptr, 0},
        {"a full disk", mounts, {},
         [outside](const std::string &dir) { Fill_A_Small_Disk(dir, outside); }, {},
         "Cannot write TOPDOWN: No space left on device", false, nullptr, 0},
        {"a file-size limit of 1024 bytes", Under_Wine() ? "Wine writes its own files under the limit" : "",
         night, nullptr, Limited(1024, 0), "Cannot write TOPDOWN: File too large", false, nullptr, 0},
        {"a table larger than the address space",
         UnderAddressSanitizer ? "AddressSanitizer cannot start in a small address space"
                               : Under_Wine() ? "Wine cannot start in a small address space" : "",
         many_downloads, nullptr, Limited(-1, 32LL << 20), "Insufficient main memory!", false, nullptr, 0},
        {"another run holding the lock", wine_lock, bare,
         [](const std::string &dir) { Hold_Lock(dir + "/VORNTAL.LCK"); }, {}, "Another VORNTAL run is working here: nothing done.", true,
         nullptr, 0},
        {"another run holding the lock in the folder TOPDOWN leads to", wine_links, bare,
         [&](const std::string &dir) {
             mkdir((dir + "/BBS").c_str(), 0755);
             Write_File(dir + "/BBS/SCREEN", LastNight);
             Unlink_And(dir, [&] { EXPECT_EQ(symlink("BBS/SCREEN", (dir + "/TOPDOWN").c_str()), 0); });
             Hold_Lock(dir + "/BBS/VORNTAL.LCK");
         },
         {}, "Another VORNTAL run is working here: nothing done.", true, "BBS/SCREEN", S_IFREG},
        // A run copying into the file TOPDOWN is one name of holds the
        // file's own lock: a run reaching it by another name waits for it
        // (30 s), then gives up.
        {"another run writing the file TOPDOWN is one hard link of", wine_lock, night,
         [](const std::string &dir) {
             ASSERT_EQ(link((dir + "/TOPDOWN").c_str(), (dir + "/SHOWN").c_str()), 0);
             Hold_Lock(dir + "/SHOWN");
         },
         {}, "Another VORNTAL run is writing TOPDOWN: nothing done.", false, "SHOWN", S_IFREG},
        {"root's lock file of mode 0600, the run another user's", wine_users + root, bare,
         [](const std::string &dir) {
             Write_File(dir + "/VORNTAL.LCK", "");
             ASSERT_EQ(chmod((dir + "/VORNTAL.LCK").c_str(), 0600), 0);
         },
         Run_As(true), "Cannot lock VORNTAL.LCK (Permission denied): nothing done.", true, nullptr, 0},
        {"a read-only directory",
         Under_Wine() ? "the Windows build cannot tell a folder's permissions before it makes a file"
                      : root,
         bare, nullptr, Run_As(true, 0555), "Cannot lock VORNTAL.LCK (Permission denied): nothing done.",
         true, nullptr, 0},
        {"the lock a link loop", wine_nodes, bare,
         [](const std::string &dir) {
             ASSERT_EQ(symlink("VORNTAL.LCK", (dir + "/VORNTAL.LCK").c_str()), 0);
         },
         {}, "Cannot lock VORNTAL.LCK (not a regular file): nothing done.", true, nullptr, 0},
        {"the lock a dangling link", wine_nodes, bare,
         [](const std::string &dir) {
             ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
             ASSERT_EQ(symlink("elsewhere/MADE", (dir + "/VORNTAL.LCK").c_str()), 0);
         },
         {}, "Cannot lock VORNTAL.LCK (not a regular file): nothing done.", true, "elsewhere/MADE", 0},
        {"the lock a link to a device node", wine_nodes + root, bare,
         [](const std::string &dir) {
             ASSERT_TRUE(Make_Zero_Device(dir + "/NODE"));
             ASSERT_EQ(symlink("NODE", (dir + "/VORNTAL.LCK").c_str()), 0);
         },
         {}, "Cannot lock VORNTAL.LCK (not a regular file): nothing done.", true, "NODE", S_IFCHR},
        {"a directory named VORNTAL.LCK", "", bare,
         [](const std::string &dir) { ASSERT_EQ(mkdir((dir + "/VORNTAL.LCK").c_str(), 0755), 0); },
         {}, "Cannot lock VORNTAL.LCK (not a regular file): nothing done.", true, nullptr, 0},
        {"the lock a FIFO", wine_nodes, bare,
         [](const std::string &dir) { ASSERT_EQ(mkfifo((dir + "/VORNTAL.LCK").c_str(), 0644), 0); },
         {}, "Cannot lock VORNTAL.LCK (not a regular file): nothing done.", true, nullptr, 0},
    };
    return cases;
}

// What a row's run must leave as it was: last night's report, as the
// directory held it once prepared.
inline std::string Report_As_Prepared(const std::string &dir)
{
    struct stat st;
    std::string path = dir + "/TOPDOWN";
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? Read_File(path) : "(none)";
}

// Runs a row with `args`, kept for the caller's judgement: the report as
// prepared and the directory's snapshot are taken just before the run.
struct RefusalRun {
    RunResult result;
    std::string report_before, report_after, before, after;
};

inline RefusalRun Run_Refusal(const RefusalCase &c, const std::vector<std::string> &args)
{
    RefusalRun run;
    RunOptions options = c.options;
    options.args = args;
    options.keep_dir = true;
    options.prepare = [&](const std::string &dir) {
        if (c.prepare)
            c.prepare(dir);
        if (options.unprivileged)
            chmod(dir.c_str(), options.dir_mode);
        run.report_before = Report_As_Prepared(dir);
        run.before = Dir_Snapshot(dir);
    };
    run.result = Run_Vorntal(c.files, options);
    if (held_lock >= 0)
        close(held_lock);
    held_lock = -1;
    const std::string &dir = run.result.dir;
    run.report_after = Report_As_Prepared(dir);
    run.after = Dir_Snapshot(dir);
    chmod(dir.c_str(), 0755);
    umount2(dir.c_str(), MNT_DETACH);
    Remove_Tree(dir);
    return run;
}

// The rows that can run here, each with its name traced; the others are
// named as skipped.
inline void For_Each_Refusal(const std::string &log, const std::function<void(const RefusalCase &)> &each)
{
    std::string outside = Make_Temp_Dir();
    Write_File(outside + "/DOWNLOAD.TXT", log);
    for (const RefusalCase &c : Refusal_Cases(log, outside)) {
        SCOPED_TRACE(c.name);
        if (!c.not_here.empty()) {
            printf("skipped: %s (%s)\n", c.name.c_str(), c.not_here.c_str());
            continue;
        }
        each(c);
    }
    Remove_Tree(outside);
}
