// The locks that keep one writer to a report: the lock beside TOPDOWN, end
// to end (a lock that cannot be taken ends every run before anything is
// written, and node directories whose TOPDOWN leads to one display file take
// turns through the lock beside that file), and the report file's own lock,
// which a copy into it takes, whatever name it reached the file by.
#include "harness.h"
#include "common/fault_runs.h"
#include "common/refusals.h"
#include "common/log_text.h"
#include "platform.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Every run of `runs` started together in `dir` through one pipe: their
// transcripts, or "exit N" / "killed" when a run did not end with status 0.
static std::vector<std::string> Runs_Released_Together(const std::string &dir, int runs,
                                                       RunOptions options)
{
    std::string side = Make_Temp_Dir();
    int gate[2];
    if (pipe(gate) != 0)
        abort();
    options.start_gate = gate[0];
    std::vector<int> pids;
    for (int k = 0; k < runs; k++)
        pids.push_back(Start_Vorntal(dir, side + "/run" + std::to_string(k), options));
    close(gate[0]);
    close(gate[1]);
    std::vector<std::string> transcripts;
    for (int k = 0; k < runs; k++) {
        int status = Wait_Vorntal(pids[k]);
        std::string out = Read_File(side + "/run" + std::to_string(k));
        std::string err = Read_File(side + "/run" + std::to_string(k) + ".err");
        transcripts.push_back(status == 0 && err.empty() ? out
                              : status < 0              ? "killed"
                                                        : "exit " + std::to_string(status) + err);
    }
    Remove_Tree(side);
    return transcripts;
}

// Whatever stands in the way of the lock, two runs released together both
// end at once with the one line, and nothing is written: no VORNTAL.CFG for
// a directory without one, no temporary file, last night's report.
TEST(Lock, ALockThatCannotBeTakenEndsEveryRunBeforeAnythingIsWritten)
{
    const std::string log = Log_Of(2000);
    For_Each_Refusal(log, [&](const RefusalCase &c) {
        if (!c.at_the_lock)
            return;
        std::string dir = Make_Temp_Dir();
        for (const auto &file : c.files)
            Write_File(dir + "/" + file.first, file.second);
        if (c.prepare)
            c.prepare(dir);
        std::string report = Report_As_Prepared(dir);
        RunOptions options = c.options;
        options.timeout_seconds = 20;
        if (options.unprivileged)
            chmod(dir.c_str(), options.dir_mode);
        std::vector<std::string> transcripts = Runs_Released_Together(dir, 2, options);
        if (held_lock >= 0)
            close(held_lock);
        held_lock = -1;
        chmod(dir.c_str(), 0755);
        for (const std::string &transcript : transcripts)
            EXPECT_EQ(transcript, Banner() + c.line + "\n");
        EXPECT_EQ(Report_As_Prepared(dir), report);
        EXPECT_EQ(Read_File(dir + "/DOWNLOAD.TXT"), log);
        EXPECT_FALSE(Is_Node(dir + "/VORNTAL.CFG", S_IFREG)) << "the default VORNTAL.CFG was written";
        EXPECT_EQ(Temporary_Files_In(dir), std::vector<std::string>{});
        if (c.kept) {
            struct stat st;
            bool there = lstat((dir + "/" + c.kept).c_str(), &st) == 0;
            EXPECT_EQ(there, c.kept_kind != 0) << c.kept;
            if (there) {
                EXPECT_EQ(st.st_mode & S_IFMT, c.kept_kind) << c.kept;
            }
        }
        Remove_Tree(dir);
    });
}

// A run that finds the lock held waits a second for it: a holder that lets
// it go after 0.3 s (a --check, or a run ending) costs the night nothing; one
// that keeps it 3 s has the run refused as before.
TEST(Lock, ARunWaitsASecondForAHeldLock)
{
    if (Under_Wine())
        GTEST_SKIP() << "the test's lock is not one the Windows build's lock sees";
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log_Of(2000)},
                           {"TOPDOWN", LastNight}};
    struct Holder {
        long microseconds;
        bool writes;
    } holders[] = {{300000, true}, {3000000, false}};
    for (const Holder &h : holders) {
        SCOPED_TRACE("the lock held for " + std::to_string(h.microseconds) + " us");
        RunOptions options;
        pid_t holder = -1;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The holder takes the lock before the run starts, and lets it go
        // by ending.
        options.prepare = [&](const std::string &dir) {
            holder = fork();
            if (holder == 0) {
                int fd = open((dir + "/VORNTAL.LCK").c_str(), O_RDWR | O_CREAT, 0644);
                if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || write(ready[1], "L", 1) != 1)
                    _exit(1);
                usleep((useconds_t)h.microseconds);
                _exit(0);
            }
            char byte;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
        };
        RunResult r = Run_Vorntal(files, options);
        int status = -1;
        waitpid(holder, &status, 0);
        close(ready[0]);
        close(ready[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder";
        if (h.writes) {
            EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript.substr(0, 2000);
            EXPECT_NE(r.files["TOPDOWN"], LastNight);
        } else {
            EXPECT_EQ(r.transcript, Banner() + "Another VORNTAL run is working here: nothing done.\n");
            EXPECT_EQ(r.files["TOPDOWN"], LastNight);
        }
    }
}

// Two node directories whose TOPDOWN leads to one display file lock each
// other out through the lock beside that file: however their starts fall,
// and when one is stopped, the display file is last night's report or one
// node's complete report, and no temporary file is left anywhere.
TEST(Lock, NodeDirectoriesSharingOneDisplayFileTakeTurns)
{
    if (Under_Wine())
        GTEST_SKIP() << "the Windows build follows no symbolic link to its report";
    const std::string logs[2] = {Log_Of(300000), Log_Of(200000)};
    std::string complete[2];
    for (int node = 0; node < 2; node++)
        complete[node] = Complete_Report({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", logs[node]}});
    const std::string another = Banner() + "Another VORNTAL run is working here: nothing done.\n";
    struct Stagger {
        long second_after;    // microseconds from the first run's start to the second's
        long stop_first;      // SIGTERM to the first run after this many; -1: none
    } staggers[] = {{0, -1}, {2000, -1}, {10000, -1}, {30000, -1}, {200000, -1},
                    {0, 5000}, {3000, 20000}, {20000, 3000}};
    for (const Stagger &s : staggers) {
        SCOPED_TRACE("second run after " + std::to_string(s.second_after) + " us, stop after " +
                     std::to_string(s.stop_first) + " us");
        std::string root = Make_Temp_Dir();
        ASSERT_EQ(mkdir((root + "/display").c_str(), 0755), 0);
        Write_File(root + "/display/SHOWN", LastNight);
        std::string nodes[2] = {root + "/node1", root + "/node2"};
        for (int node = 0; node < 2; node++) {
            ASSERT_EQ(mkdir(nodes[node].c_str(), 0755), 0);
            Write_File(nodes[node] + "/VORNTAL.CFG", DefaultConfig);
            Write_File(nodes[node] + "/DOWNLOAD.TXT", logs[node]);
            ASSERT_EQ(symlink("../display/SHOWN", (nodes[node] + "/TOPDOWN").c_str()), 0);
        }
        // The moments count from the first run's lock: by then it heeds a
        // stop.
        RunOptions options;
        int pids[2];
        pids[0] = Start_Vorntal(nodes[0], root + "/out1", options);
        struct stat st;
        for (int n = 0; n < 200000 && stat((root + "/display/VORNTAL.LCK").c_str(), &st) != 0; n++)
            usleep(50);
        if (s.stop_first >= 0 && s.stop_first < s.second_after) {
            usleep((useconds_t)s.stop_first);
            kill(pids[0], SIGTERM);
            usleep((useconds_t)(s.second_after - s.stop_first));
            pids[1] = Start_Vorntal(nodes[1], root + "/out2", options);
        } else {
            usleep((useconds_t)s.second_after);
            pids[1] = Start_Vorntal(nodes[1], root + "/out2", options);
            if (s.stop_first >= 0) {
                usleep((useconds_t)(s.stop_first - s.second_after));
                kill(pids[0], SIGTERM);
            }
        }
        int finished = 0;
        for (int node = 0; node < 2; node++) {
            EXPECT_EQ(Wait_Vorntal(pids[node]), 0);
            std::string out = Read_File(root + "/out" + std::to_string(node + 1));
            EXPECT_EQ(Read_File(root + "/out" + std::to_string(node + 1) + ".err"), "");
            bool done = Ends_With(out, ClosingLines);
            finished += done;
            EXPECT_TRUE(done || out == another || Ends_With(out, Stopped)) << out.substr(0, 2000);
            EXPECT_EQ(Temporary_Files_In(nodes[node]), std::vector<std::string>{});
        }
        std::string shown = Read_File(root + "/display/SHOWN");
        EXPECT_TRUE(shown == LastNight || Past_The_Date(shown) == Past_The_Date(complete[0]) ||
                    Past_The_Date(shown) == Past_The_Date(complete[1]))
            << shown.size() << " bytes";
        if (s.stop_first < 0) {
            EXPECT_GE(finished, 1);
        }
        EXPECT_EQ(Temporary_Files_In(root + "/display"), std::vector<std::string>{});
        Remove_Tree(root);
    }
}

// ---------------------------------------------------------------- the report file's own lock

// True once the process `pid` sleeps in a pause, as /proc shows it: the one
// sleep of a run or a preview is the wait for another writer of its file.
// False when the process ended first.
static bool Sleeps_In_Its_Wait(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int n = 0; n < 400000; n++) {
        std::string state = Read_File(proc + "/stat");
        size_t name_end = state.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= state.size() ||
            state[name_end + 2] == 'Z')
            return false;
        long call = atol(Read_File(proc + "/syscall").c_str());
        if (call == SYS_clock_nanosleep || call == SYS_nanosleep)
            return true;
        usleep(25);
    }
    return false;
}

struct WaitCase {
    const char *name;
    bool preview;    // vorntal-view -o writes the file, not VORNTAL
    bool stopped;    // a SIGTERM while it waits; else the other writer lets go
};

// Another writer holds the lock of the file TOPDOWN is one hard link of (a
// test process, as a run in another node's folder would): the run, or the
// previewer writing that file with -o, waits without touching it, and
// writes it whole once the writer lets go; a stop while it waits ends the
// run as any stop does.
TEST(ReportLock, AnotherWriterOfTheFileIsWaitedFor)
{
    if (Under_Wine())
        GTEST_SKIP() << "the test's lock is not one the Windows build's lock sees";
    const std::string log = Log_Of(2000);
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
    const std::string complete = Complete_Report(files);
    const WaitCase cases[] = {
        {"VORNTAL, the writer lets go", false, false},
        {"VORNTAL, stopped while it waits", false, true},
        {"vorntal-view -o, the writer lets go", true, false},
    };
    for (const WaitCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = Make_Temp_Dir(), side = Make_Temp_Dir();
        for (const auto &file : files)
            Write_File(dir + "/" + file.first, file.second);
        Write_File(dir + "/SCREEN", complete);
        Write_File(dir + "/TOPDOWN", LastNight);
        ASSERT_EQ(link((dir + "/TOPDOWN").c_str(), (dir + "/SHOWN").c_str()), 0);
        RunOptions options;
        std::string expected = complete;
        if (c.preview) {
            options.program = VORNTAL_VIEW_BINARY;
            options.args = {"-o", "ALONE", "SCREEN"};
            ASSERT_EQ(Wait_Vorntal(Start_Vorntal(dir, side + "/alone", options)), 0);
            expected = Read_File(dir + "/ALONE");
            ASSERT_FALSE(expected.empty());
            options.args = {"-o", "TOPDOWN", "SCREEN"};
        }
        int gate[2];    // closed on exec: the run must not hold the writer's gate open
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        pid_t holder = Hold_Locked(dir + "/SHOWN", gate);
        ASSERT_GT(holder, 0);
        close(gate[0]);
        int pid = Start_Vorntal(dir, side + "/out", options);
        EXPECT_TRUE(Sleeps_In_Its_Wait(pid)) << "it did not wait";
        EXPECT_EQ(Read_File(dir + "/SHOWN"), LastNight) << "written while another writer held it";
        if (c.stopped)
            kill(pid, SIGTERM);
        else
            close(gate[1]);
        int status = Wait_Vorntal(pid);
        if (c.stopped)
            close(gate[1]);
        waitpid(holder, nullptr, 0);
        std::string out = Read_File(side + "/out"), shown = Read_File(dir + "/SHOWN");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Read_File(side + "/out.err"), "");
        EXPECT_EQ(Read_File(dir + "/TOPDOWN"), shown) << "the hard link was broken";
        if (c.stopped) {
            EXPECT_TRUE(Ends_With(out, Stopped)) << out;
            EXPECT_EQ(shown, LastNight);
        } else if (c.preview) {
            EXPECT_EQ(shown, expected);
        } else {
            EXPECT_TRUE(Ends_With(out, ClosingLines)) << out;
            EXPECT_TRUE(Past_The_Date(shown) == Past_The_Date(expected)) << shown.size() << " bytes";
        }
        EXPECT_EQ(Temporary_Files_In(dir), std::vector<std::string>{});
        Remove_Tree(side);
        Remove_Tree(dir);
    }
}

// The wait itself, in the program: it gives up at its time while another
// process holds the file, at once on a stop from outside, and takes the
// lock once the other lets go.
TEST(ReportLock, TheWaitEndsAtItsTimeOrAtAStop)
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/SHOWN", LastNight);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t holder = Hold_Locked(dir + "/SHOWN", gate);
    ASSERT_GT(holder, 0);
    close(gate[0]);
    FILE *f = fopen((dir + "/SHOWN").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int error = 0;
    EXPECT_EQ(Wait_For_Writer(f, 3, &error), REPLACE_BUSY);
    Plat_Catch_Stops();
    raise(SIGTERM);
    EXPECT_EQ(Wait_For_Writer(f, CopyWaitTenths, &error), REPLACE_STOPPED);
    close(gate[1]);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(Wait_For_Writer(f, 0, &error), REPLACE_DONE);
    EXPECT_EQ(error, 0);
    fclose(f);
    Remove_Tree(dir);
}

// Two node folders whose TOPDOWN is one display file, by hard links or by
// bind mounts (as two containers are given it), lock different folders;
// released together, with reports of different lengths, their copies take
// turns through the file's own lock: both runs write their report, and the
// display file is one node's report whole.
TEST(ReportLock, NodesSharingOneFileByHardLinksOrBindMountsTakeTurns)
{
    if (Under_Wine())
        GTEST_SKIP() << "a hard link or a bind mount is no way to share a report under Wine";
    const std::string log = Log_Of(2000);
    const std::string configs[2] = {Config_With_Rows(9999), Config_With_Rows(9000)};
    std::string complete[2];
    for (int node = 0; node < 2; node++)
        complete[node] = Complete_Report({{"VORNTAL.CFG", configs[node]}, {"DOWNLOAD.TXT", log}});
    ASSERT_NE(complete[0].size(), complete[1].size());
    for (bool bind : {false, true}) {
        SCOPED_TRACE(bind ? "bind mounts" : "hard links");
        std::string unavailable = bind ? Private_Mounts_Unavailable() : "";
        if (!unavailable.empty()) {
            printf("skipped: bind mounts (%s)\n", unavailable.c_str());
            continue;
        }
        for (int trial = 0; trial < 20; trial++) {
            std::string root = Make_Temp_Dir();
            Write_File(root + "/SHOWN", trial % 2 ? complete[0] : LastNight);
            std::string nodes[2] = {root + "/node1", root + "/node2"};
            for (int node = 0; node < 2; node++) {
                ASSERT_EQ(mkdir(nodes[node].c_str(), 0755), 0);
                Write_File(nodes[node] + "/VORNTAL.CFG", configs[node]);
                Write_File(nodes[node] + "/DOWNLOAD.TXT", log);
                std::string topdown = nodes[node] + "/TOPDOWN";
                if (bind) {
                    Write_File(topdown, "");
                    ASSERT_EQ(mount((root + "/SHOWN").c_str(), topdown.c_str(), nullptr, MS_BIND,
                                    nullptr), 0) << strerror(errno);
                } else {
                    ASSERT_EQ(link((root + "/SHOWN").c_str(), topdown.c_str()), 0);
                }
            }
            int gate[2];
            ASSERT_EQ(pipe(gate), 0);
            RunOptions options;
            options.start_gate = gate[0];
            int pids[2];
            for (int node = 0; node < 2; node++)
                pids[node] = Start_Vorntal(nodes[node], root + "/out" + std::to_string(node), options);
            close(gate[0]);
            close(gate[1]);
            for (int node = 0; node < 2; node++) {
                EXPECT_EQ(Wait_Vorntal(pids[node]), 0);
                std::string out = Read_File(root + "/out" + std::to_string(node));
                EXPECT_TRUE(Ends_With(out, ClosingLines)) << out.substr(0, 2000);
                if (bind)
                    umount2((nodes[node] + "/TOPDOWN").c_str(), MNT_DETACH);
                EXPECT_EQ(Temporary_Files_In(nodes[node]), std::vector<std::string>{});
            }
            std::string shown = Read_File(root + "/SHOWN");
            EXPECT_TRUE(Past_The_Date(shown) == Past_The_Date(complete[0]) ||
                        Past_The_Date(shown) == Past_The_Date(complete[1]))
                << "trial " << trial << ": " << shown.size() << " bytes";
            Remove_Tree(root);
        }
    }
}
