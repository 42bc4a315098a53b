// The lock beside TOPDOWN, end to end: a lock that cannot be taken ends
// every run before anything is written, a run waits a second for a lock
// held, and node directories whose TOPDOWN leads to one display file take
// turns through the lock beside that file.
#include "harness.h"
#include "common/fault_runs.h"
#include "common/refusals.h"
#include "common/log_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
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
