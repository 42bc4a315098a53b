// Faults from outside the files, end to end: a run stopped by a signal at
// any moment, a transcript piped into a reader that goes away, a disk that
// fills, a file-size limit, read errors, a second run beside the first,
// FIFOs and devices in place of the files, TOPDOWN linked to VORNTAL.CFG and
// standard streams closed at start. Whatever happens, the log and an
// existing VORNTAL.CFG keep their bytes, a missing VORNTAL.CFG is either
// complete or absent, TOPDOWN is either last night's report or a complete
// new one, and no temporary file is left by a run that could clean up.
#include "harness.h"
#include "common/fault_runs.h"
#include "common/refusals.h"
#include "common/log_text.h"
#include "common/run_checks.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// What every run must leave, however it ended: the log and the given
// configuration as they were (a missing one complete or absent), TOPDOWN
// last night's report or `complete`, and no temporary file unless the run
// was killed outright.
static void Expect_Whole_Files(const RunResult &r, const FileMap &given, const std::string &complete,
                               bool killed)
{
    EXPECT_EQ(r.files.at("DOWNLOAD.TXT").size(), given.at("DOWNLOAD.TXT").size());
    EXPECT_TRUE(r.files.at("DOWNLOAD.TXT") == given.at("DOWNLOAD.TXT")) << "the log changed";
    auto config = r.files.find("VORNTAL.CFG");
    if (given.count("VORNTAL.CFG")) {
        EXPECT_TRUE(config != r.files.end() && config->second == given.at("VORNTAL.CFG"));
    } else if (config != r.files.end()) {
        EXPECT_EQ(config->second, DefaultConfig);
    }
    auto report = r.files.find("TOPDOWN");
    ASSERT_NE(report, r.files.end());
    if (report->second != LastNight) {
        EXPECT_TRUE(Past_The_Date(report->second) == Past_The_Date(complete))
            << "TOPDOWN is neither last night's report nor a complete new one ("
            << report->second.size() << " bytes)";
    }
    if (!killed) {
        EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------- signals

// Sends `signal_number` to the run `delay` microseconds after it has
// begun (it has made its lock file), from a process of its own (the
// harness's started callback must return at once).
// The signal goes through a descriptor of the run's process, opened while
// the run cannot yet have been reaped: a moment that falls after the run
// ended reaches nothing, where a plain kill() of its number could reach
// whatever process of the machine (another test's run) has taken the number
// since.
static pid_t Signal_Later(int pid, const std::string &dir, int signal_number, long delay)
{
    int run = (int)syscall(SYS_pidfd_open, pid, 0);
    pid_t killer = fork();
    if (killer == 0) {
        struct stat st;
        for (int n = 0; n < 200000 && stat((dir + "/VORNTAL.LCK").c_str(), &st) != 0; n++)
            usleep(50);
        struct timespec wait = {delay / 1000000, delay % 1000000 * 1000};
        nanosleep(&wait, nullptr);
        if (run >= 0)
            syscall(SYS_pidfd_send_signal, run, signal_number, nullptr, 0);
        _exit(0);
    }
    if (run >= 0)
        close(run);
    return killer;
}

static long Microseconds_Since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_nsec - start.tv_nsec) / 1000;
}

TEST(Stops, SignalsAtRandomMomentsLeaveLastNightsReportOrACompleteOne)
{
    if (Under_Wine())
        GTEST_SKIP() << "a signal reaches Wine's loader, not the Windows program";
    const std::string log = Log_Of(400000);
    const FileMap with_config = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                                 {"TOPDOWN", LastNight}};
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const std::string complete = Complete_Report(with_config);
    const long whole_run = Microseconds_Since(start);

    // Half the runs start without VORNTAL.CFG, so that some signals come
    // while the default one is written; a quarter of those come in the
    // first two milliseconds.
    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    std::mt19937_64 random(11);
    int stopped = 0, finished = 0;
    for (int moment = 0; moment < 64; moment++) {
        int signal_number = signals[moment % 4];
        bool config_missing = moment % 8 >= 4;
        long delay = config_missing && moment % 16 >= 12 ? (long)(random() % 2000)
                                                         : (long)(random() % (whole_run * 6 / 5));
        SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " +
                     std::to_string(delay) + " us" + (config_missing ? ", no VORNTAL.CFG" : ""));
        FileMap files = with_config;
        if (config_missing)
            files.erase("VORNTAL.CFG");
        pid_t killer = -1;
        RunOptions options;
        // In a sanitizer build a SIGKILL may land while the leak checker's
        // tracer stops the ending run, and the tracer's complaint about the
        // vanished process lands on standard error: those runs leave the
        // leak check out (every other run of the suite has it).
        const char *sanitizer = getenv("ASAN_OPTIONS");
        if (sanitizer && signal_number == SIGKILL)
            options.environment = {std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"};
        options.started = [&](int pid, const std::string &dir) {
            killer = Signal_Later(pid, dir, signal_number, delay);
        };
        RunResult r = Run_Vorntal(files, options);
        waitpid(killer, nullptr, 0);
        bool killed = r.exit_status != 0;
        Expect_Whole_Files(r, files, complete, killed);
        EXPECT_EQ(r.errors, "");
        if (killed) {
            EXPECT_EQ(signal_number, SIGKILL) << r.transcript;
            continue;
        }
        if (Ends_With(r.transcript, Stopped)) {
            stopped++;
            EXPECT_EQ(r.files["TOPDOWN"], LastNight);
        } else {
            finished++;
            EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript.substr(0, 2000);
            EXPECT_NE(r.files["TOPDOWN"], LastNight);
        }
    }
    // The moments must have fallen both inside runs and after them.
    EXPECT_GE(stopped, 10);
    EXPECT_GE(finished, 1);
}

// The nightly event pipes the transcript into a program that stops reading
// (`head -c 100`): the run's later console writes fail, and it goes on.
TEST(Stops, TranscriptIntoAReaderThatGoesAway)
{
    if (Under_Wine())
        GTEST_SKIP() << "a broken pipe is signalled to Wine's loader, not the Windows program";
    const std::string log = Log_Of(400000);
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                           {"TOPDOWN", LastNight}};
    const std::string complete = Complete_Report(files);
    std::string dir = Make_Temp_Dir();
    for (const auto &file : files)
        Write_File(dir + "/" + file.first, file.second);
    std::string command = "cd '" + dir + "' && '" VORNTAL_BINARY "' | head -c 100 >/dev/null; "
                          "echo \"${PIPESTATUS[0]}\" >STATUS";
    FILE *shell = popen("bash", "w");
    ASSERT_NE(shell, nullptr);
    fputs(command.c_str(), shell);
    ASSERT_EQ(pclose(shell), 0);
    std::string status = Read_File(dir + "/STATUS");
    std::string report = Read_File(dir + "/TOPDOWN");
    bool temporary_left = !Temporary_Files_In(dir).empty();
    Remove_Tree(dir);
    EXPECT_EQ(status, "0\n") << "exit status 141 is death by SIGPIPE";
    EXPECT_TRUE(Past_The_Date(report) == Past_The_Date(complete));
    EXPECT_FALSE(temporary_left);
}

// ---------------------------------------------------------------- a full disk and a size limit

struct FullDiskCase {
    const char *name;
    const char *size;         // of the tmpfs
    bool config_missing;
    int rows;                 // of the report's table
    bool fill;                // fill the tmpfs to the last byte before the run
    const char *last_line;    // the run's last console line
};

TEST(FullDisk, AFullDiskLeavesLastNightsReportAndNoBrokenConfiguration)
{
    std::string unavailable = Private_Mounts_Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const std::string log = Log_Of(500);    // 28 KB, to fit the tmpfs
    // The log lies outside the tmpfs where the configuration can name it;
    // a missing configuration means the default one, which names
    // DOWNLOAD.TXT in the directory itself.
    std::string outside = Make_Temp_Dir();
    Write_File(outside + "/DOWNLOAD.TXT", log);
    const FullDiskCase cases[] = {
        {"the report fills the disk at its end", "8k", false, 20, true,
         "Cannot write TOPDOWN: No space left on device\n"},
        {"the report fills the disk in its middle", "64k", false, 9999, false,
         "Cannot write TOPDOWN: No space left on device\n"},
        {"the default configuration finds the disk full", "64k", true, 20, true,
         "Cannot write TOPDOWN: No space left on device\n"},
    };
    for (const FullDiskCase &c : cases) {
        SCOPED_TRACE(c.name);
        FileMap given = {{"TOPDOWN", LastNight}};
        if (c.config_missing)
            given["DOWNLOAD.TXT"] = log;
        else
            given["VORNTAL.CFG"] = Config_With_Rows(c.rows, outside + "/DOWNLOAD.TXT");
        RunOptions options;
        options.keep_dir = true;
        options.prepare = [&](const std::string &dir) {
            std::string size = std::string("size=") + c.size;
            ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()), 0) << strerror(errno);
            for (const auto &file : given)
                Write_File(dir + "/" + file.first, file.second);
            if (c.fill) {
                FILE *filler = fopen((dir + "/FILLER").c_str(), "wb");
                while (filler && fputc('F', filler) != EOF && fflush(filler) == 0) {
                }
                if (filler)
                    fclose(filler);
            }
        };
        RunResult r = Run_Vorntal({}, options);
        umount2(r.dir.c_str(), MNT_DETACH);
        Remove_Tree(r.dir);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(Ends_With(r.transcript, c.last_line)) << r.transcript;
        EXPECT_EQ(r.transcript.find("Writing Reports"), std::string::npos);
        if (c.config_missing) {
            EXPECT_NE(r.transcript.find(Missing_Config_Lines(strerror(ENOSPC)) +
                                        "Opening Stats file....\n"),
                      std::string::npos)
                << r.transcript;
            EXPECT_EQ(r.files.count("VORNTAL.CFG"), 0u);
            EXPECT_EQ(r.files["DOWNLOAD.TXT"], log);
        } else {
            EXPECT_EQ(r.files["VORNTAL.CFG"], given["VORNTAL.CFG"]);
        }
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
        EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
    }
    Remove_Tree(outside);
}

// A copy into a TOPDOWN with a second hard link, tonight's report the
// longer, at every level of a full disk from no room for the run's
// temporary file to room for all, a page at a time: TOPDOWN is last night's
// report whole, and the run says it could not write it, or tonight's whole.
TEST(FullDisk, EveryLevelOfACopyLeavesOneWholeReport)
{
    std::string unavailable = Private_Mounts_Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const std::string log = Log_Of(2000);
    std::string outside = Make_Temp_Dir();
    Write_File(outside + "/DOWNLOAD.TXT", log);
    const std::string config = Config_With_Rows(9999, outside + "/DOWNLOAD.TXT");
    const std::string complete = Complete_Report({{"VORNTAL.CFG", config}});
    const long page = sysconf(_SC_PAGESIZE), report_pages = (long)complete.size() / page + 1;
    // The configuration and last night's report take a page each.
    int whole_old = 0, whole_new = 0;
    for (long free_pages = 0; free_pages <= 2 * report_pages + 2; free_pages++) {
        SCOPED_TRACE(std::to_string(free_pages) + " pages free");
        RunOptions options;
        options.keep_dir = true;
        options.prepare = [&](const std::string &dir) {
            std::string size = "size=" + std::to_string((2 + free_pages) * page);
            ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()), 0) << strerror(errno);
            Write_File(dir + "/VORNTAL.CFG", config);
            Write_File(dir + "/TOPDOWN", LastNight);
            ASSERT_EQ(link((dir + "/TOPDOWN").c_str(), (dir + "/SHOWN").c_str()), 0);
        };
        RunResult r = Run_Vorntal({}, options);
        umount2(r.dir.c_str(), MNT_DETACH);
        Remove_Tree(r.dir);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.files["SHOWN"], r.files["TOPDOWN"]) << "the hard link was broken";
        if (r.files["TOPDOWN"] == LastNight) {
            whole_old++;
            EXPECT_TRUE(Ends_With(r.transcript, "\n\nCannot write TOPDOWN: No space left on device\n"))
                << r.transcript;
        } else {
            whole_new++;
            EXPECT_TRUE(Past_The_Date(r.files["TOPDOWN"]) == Past_The_Date(complete))
                << r.files["TOPDOWN"].size() << " bytes, neither report whole";
            EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
        }
        EXPECT_EQ(r.files["VORNTAL.CFG"], config);
        EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
    }
    EXPECT_GT(whole_old, report_pages) << "the disk was never full";
    EXPECT_GT(whole_new, 0) << "the disk was never large enough";
    Remove_Tree(outside);
}

TEST(FileSizeLimit, ALimitLeavesLastNightsReportAndNoBrokenConfiguration)
{
    if (Under_Wine())
        GTEST_SKIP() << "Wine itself writes files under the run's file-size limit";
    const std::string log = Log_Of(2000);
    struct Case {
        const char *name;
        bool config_missing;
        int rows;
        long long limit;
    } cases[] = {
        {"the report passes the limit at its end", false, 20, 1000},
        {"the report passes the limit in its middle", false, 9999, 100000},
        {"the default configuration passes the limit", true, 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileMap files = {{"DOWNLOAD.TXT", log}, {"TOPDOWN", LastNight}};
        if (!c.config_missing)
            files["VORNTAL.CFG"] = Config_With_Rows(c.rows);
        RunOptions options;
        options.file_size_limit = c.limit;
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.exit_status, 0) << "exit status 153 is death by SIGXFSZ";
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(Ends_With(r.transcript, "\n\nCannot write TOPDOWN: File too large\n"))
            << r.transcript;
        if (c.config_missing) {
            EXPECT_NE(r.transcript.find(Missing_Config_Lines(strerror(EFBIG))), std::string::npos)
                << r.transcript;
        }
        Expect_Whole_Files(r, files, "", false);
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
        EXPECT_EQ(r.files.count("VORNTAL.CFG"), c.config_missing ? 0u : 1u);
    }
}

// ---------------------------------------------------------------- defaults that cannot be saved

// No VORNTAL.CFG, and a BBS folder that cannot take one, with TOPDOWN a link
// into a writable display folder: read-only to the run's user, or a
// read-only mount (which stops root too). Each night says why the file
// never appears: in the transcript after the two lines of a missing file,
// on standard error of a quiet run (whose status still follows the report)
// and in --check's settings line.
TEST(UnsavedDefaults, EveryNightSaysWhyVorntalCfgIsNotWritten)
{
    if (Under_Wine())
        GTEST_SKIP() << "the Windows build follows no symbolic link to its report";
    if (!Running_As_Root())
        GTEST_SKIP() << "a run as another user and a read-only mount need root";
    const std::string log = Log_Of(1000);
    const std::string complete = Complete_Report({{"DOWNLOAD.TXT", log}});
    const struct {
        const char *name;
        bool read_only_mount;
        int error;
    } cases[] = {
        {"a read-only folder, the run as another user", false, EACCES},
        {"a read-only bind mount", true, EROFS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string mounts = c.read_only_mount ? Private_Mounts_Unavailable() : "";
        if (!mounts.empty())
            GTEST_SKIP() << mounts;
        const std::string lines = Missing_Config_Lines(strerror(c.error));
        for (const char *mode : {"", "-q", "--check"}) {
            SCOPED_TRACE(mode);
            std::string display = Make_Temp_Dir();
            chmod(display.c_str(), 0777);
            RunOptions options;
            options.unprivileged = !c.read_only_mount;
            options.dir_mode = 0555;
            options.keep_dir = true;
            if (mode[0])
                options.args = {mode};
            options.prepare = [&](const std::string &dir) {
                ASSERT_EQ(symlink((display + "/BULLETIN").c_str(), (dir + "/TOPDOWN").c_str()), 0);
                if (c.read_only_mount) {
                    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
                    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                                    nullptr),
                              0)
                        << strerror(errno);
                }
            };
            RunResult r = Run_Vorntal({{"DOWNLOAD.TXT", log}}, options);
            if (c.read_only_mount)
                umount2(r.dir.c_str(), MNT_DETACH);
            Remove_Tree(r.dir);
            std::string report = Read_File(display + "/BULLETIN");
            Remove_Tree(display);
            EXPECT_EQ(r.files.count("VORNTAL.CFG"), 0u);
            EXPECT_EQ(r.exit_status, 0);
            if (strcmp(mode, "--check") == 0) {
                EXPECT_NE(r.transcript.find("Settings: the defaults; VORNTAL.CFG is not there, and a "
                                            "run would try to write it but cannot (" +
                                            std::string(strerror(c.error)) + ")\n"),
                          std::string::npos)
                    << r.transcript;
                EXPECT_TRUE(Ends_With(r.transcript, "A run here would write TOPDOWN.\n"));
                continue;
            }
            EXPECT_TRUE(Past_The_Date(report) == Past_The_Date(complete)) << report.size();
            if (mode[0]) {
                EXPECT_EQ(r.errors + "\n", lines);
                EXPECT_EQ(r.transcript, "");
            } else {
                EXPECT_NE(r.transcript.find(Banner() + lines + "Opening Stats file....\n"),
                          std::string::npos)
                    << r.transcript;
                EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
            }
        }
    }
}

// ---------------------------------------------------------------- read errors

TEST(ReadErrors, AReadErrorAfterTheFirstBlockLeavesLastNightsReport)
{
    if (Under_Wine())
        GTEST_SKIP() << "the shim stands in for Linux's C library, which the Windows build never calls";
    // Eight blocks of the stream; the run reads one block to try the log,
    // then the counting pass and the parsing pass read it all.
    const std::string log = Log_Of(10000);
    const long blocks = (long)((log.size() + StreamBufferSize - 1) / StreamBufferSize);
    ASSERT_GE(blocks, 4);
    struct Case {
        const char *name;
        long good_reads;
        std::string last_lines;
    } cases[] = {
        {"in the counting pass", 2, "Opening Stats file....\nCannot read DOWNLOAD.TXT: Input/output error\n"},
        {"in the parsing pass", 1 + blocks + 2, "%\nCannot read DOWNLOAD.TXT: Input/output error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string marks = Make_Temp_Dir();
        const std::string mark = marks + "/FIRED";
        FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                         {"TOPDOWN", LastNight}};
        RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_CALLS=" + std::to_string(c.good_reads) +
                                       " VORNTAL_SHIM_MARK=" + mark);
        RunResult r = Run_Vorntal(files, options);
        bool fired = access(mark.c_str(), F_OK) == 0;
        Remove_Tree(marks);
        EXPECT_TRUE(fired) << "the shim was not called: the stream layer reads some other way";
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(Ends_With(r.transcript, c.last_lines)) << r.transcript.substr(0, 2000);
        EXPECT_EQ(r.transcript.find("100%"), std::string::npos)
            << "a pass that did not read the log to its end closes on no figure";
        Expect_Whole_Files(r, files, "", false);
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
    }
}

// ---------------------------------------------------------------- two runs at once

// The first run is held still (SIGSTOP) while it writes its report, and so
// holds the lock, for as long as the second takes; then it goes on.
static int Second_Run_While_Held(int first, const std::string &dir, const std::string &out_path)
{
    for (int n = 0; n < 200000 && Temporary_Files_In(dir).empty(); n++)
        usleep(50);
    kill(first, SIGSTOP);
    pid_t second = fork();
    if (second == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        execl(VORNTAL_BINARY, "vorntal", (char *)nullptr);
        _exit(127);
    }
    int status = -1;
    waitpid(second, &status, 0);
    kill(first, SIGCONT);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

TEST(TwoRuns, ASecondRunWhileOneWorksLeavesEverythingAlone)
{
    const std::string log = Log_Of(400000);
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                           {"TOPDOWN", LastNight}};
    const std::string complete = Complete_Report(files);
    std::string elsewhere = Make_Temp_Dir();
    const std::string second_out = elsewhere + "/second.out";
    pid_t conductor = -1;
    RunOptions options;
    options.started = [&](int pid, const std::string &dir) {
        conductor = fork();
        if (conductor == 0)
            _exit(Second_Run_While_Held(pid, dir, second_out));
    };
    RunResult r = Run_Vorntal(files, options);
    int status = -1;
    waitpid(conductor, &status, 0);
    std::string second_transcript = Read_File(second_out);
    Remove_Tree(elsewhere);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second run's status";
    EXPECT_EQ(second_transcript, Banner() + "Another VORNTAL run is working here: nothing done.\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript.substr(0, 2000);
    Expect_Whole_Files(r, files, complete, false);
    EXPECT_NE(r.files["TOPDOWN"], LastNight);
}

// ---------------------------------------------------------------- refusals

// Every refusing directory ends a plain run on its line (after the progress
// shown on that line, for the memory's), with status 0 as the BBS's event
// expects, and last night's TOPDOWN as it was.
TEST(Refusals, APlainRunEndsOnTheLineWithStatus0)
{
    For_Each_Refusal(Log_Of(10000), [](const RefusalCase &c) {
        RefusalRun run = Run_Refusal(c, {});
        EXPECT_TRUE(Ends_With(run.result.transcript, c.line + "\n")) << run.result.transcript;
        EXPECT_EQ(run.result.exit_status, 0);
        EXPECT_EQ(run.result.errors, "");
        EXPECT_EQ(run.report_after, run.report_before);
    });
}

// ---------------------------------------------------------------- what is not a file

struct NotAFileCase {
    const char *name;
    const char *node;           // the name that is a FIFO or device
    mode_t kind;                // S_IFIFO or S_IFCHR
    bool zero;                  // the device reads zeros for ever (else: always full)
    std::string last_lines;     // of the transcript; empty: the run completes
};

TEST(NotAFile, FifosAndDevicesAreRefusedWithoutWaiting)
{
    const std::string log = Log_Of(100);
    const std::string log_refused = "Opening Stats file....\nCannot read DOWNLOAD.TXT: not a regular file\n";
    const std::string report_refused = "Opening Stats file....\nCannot write TOPDOWN: not a regular file\n";
    const std::string config_refused =
        "Cannot read VORNTAL.CFG (not a regular file): using default settings.\n\n";
    const NotAFileCase cases[] = {
        {"the log is a FIFO", "DOWNLOAD.TXT", S_IFIFO, false, log_refused},
        {"the log is a device", "DOWNLOAD.TXT", S_IFCHR, true, log_refused},
        {"the configuration is a FIFO", "VORNTAL.CFG", S_IFIFO, false, ""},
        {"the configuration is a device", "VORNTAL.CFG", S_IFCHR, true, ""},
        {"the report is a FIFO", "TOPDOWN", S_IFIFO, false, report_refused},
        {"the report is a device", "TOPDOWN", S_IFCHR, false, report_refused},
        {"the report links to a FIFO", "NODE", S_IFIFO, false, report_refused},
    };
    for (const NotAFileCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == S_IFCHR && !Running_As_Root()) {
            printf("skipped: %s (a device node can be made only as root)\n", c.name);
            continue;
        }
        FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
        files.erase(c.node);
        bool config_node = std::string(c.node) == "VORNTAL.CFG";
        RunOptions options;
        options.keep_dir = true;
        options.timeout_seconds = 20;
        options.prepare = [&](const std::string &dir) {
            std::string path = dir + "/" + c.node;
            if (c.kind == S_IFIFO) {
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            } else {
                ASSERT_TRUE(c.zero ? Make_Zero_Device(path) : Make_Full_Device(path));
            }
            if (std::string(c.node) == "NODE") {
                ASSERT_EQ(symlink("NODE", (dir + "/TOPDOWN").c_str()), 0);
            }
        };
        RunResult r = Run_Vorntal(files, options);
        bool still_there = Is_Node(r.dir + "/" + c.node, c.kind);
        bool temporary_left = !Temporary_Files_In(r.dir).empty();
        Remove_Tree(r.dir);
        EXPECT_EQ(r.exit_status, 0) << "-1: the run waited on the node until it was killed";
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(still_there);
        EXPECT_FALSE(temporary_left);
        for (const auto &file : files)
            EXPECT_EQ(r.files[file.first], file.second) << file.first;
        if (config_node) {
            EXPECT_NE(r.transcript.find(Banner() + config_refused + "Opening Stats file....\n"),
                      std::string::npos)
                << r.transcript;
            EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
            EXPECT_EQ(Report_Fault(r.files["TOPDOWN"], 20, Count_Log(log).downloads), "");
        } else {
            EXPECT_TRUE(Ends_With(r.transcript, c.last_lines)) << r.transcript;
            EXPECT_EQ(r.files.count("TOPDOWN"), 0u);
        }
    }
}

// ---------------------------------------------------------------- TOPDOWN linked to VORNTAL.CFG

TEST(LinkedFiles, ATopdownThatIsTheConfigurationIsRefused)
{
    const std::string log = Log_Of(100);
    struct Case {
        const char *name;
        bool hard, config_missing;
    } cases[] = {
        {"a symbolic link", false, false},
        {"a hard link", true, false},
        // The link leads nowhere until the run writes the default file.
        {"a symbolic link, VORNTAL.CFG missing", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileMap files = {{"DOWNLOAD.TXT", log}};
        if (!c.config_missing)
            files["VORNTAL.CFG"] = DefaultConfig;
        RunOptions options;
        options.prepare = [&](const std::string &dir) {
            std::string report = dir + "/TOPDOWN";
            ASSERT_EQ(c.hard ? link((dir + "/VORNTAL.CFG").c_str(), report.c_str())
                             : symlink("VORNTAL.CFG", report.c_str()),
                      0);
        };
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(Ends_With(r.transcript, "Opening Stats file....\nTOPDOWN is VORNTAL.CFG: nothing done.\n"))
            << r.transcript;
        EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
        EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------- closed standard streams

// Without the null device in their place, the first file the run opens
// would become its standard output and take the console transcript.
TEST(ClosedStreams, TheTranscriptNeverLandsInAFile)
{
    if (Under_Wine())
        GTEST_SKIP() << "Wine's own loader does not start with its standard streams closed";
    const std::string log = Log_Of(1000);
    for (bool config_missing : {false, true}) {
        SCOPED_TRACE(config_missing ? "VORNTAL.CFG missing" : "VORNTAL.CFG there");
        FileMap files = {{"DOWNLOAD.TXT", log}, {"TOPDOWN", LastNight}};
        if (!config_missing)
            files["VORNTAL.CFG"] = DefaultConfig;
        const std::string complete = Complete_Report(files);
        RunOptions options;
        options.close_std_streams = true;
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.exit_status, 0);
        Expect_Whole_Files(r, files, complete, false);
        EXPECT_NE(r.files["TOPDOWN"], LastNight);
        for (const auto &file : r.files)
            EXPECT_EQ(file.second.find("Transfer Tally Maker"), std::string::npos) << file.first;
    }
}

// ---------------------------------------------------------------- every stop signal

// Each signal that asks a run to stop, sent by the run itself (through the
// fault shim) at a read in the middle of its parsing pass, so that it always
// falls inside the run: the same line, status 0, last night's report and
// nothing left. A profiler's SIGPROF is no stop, and still ends the run as
// it always has.
TEST(Stops, EachStopSignalEndsTheRunAsAStop)
{
    if (Under_Wine())
        GTEST_SKIP() << "a signal reaches Wine's loader, not the Windows program";
    const std::string log = Log_Of(10000);
    const long blocks = (long)((log.size() + StreamBufferSize - 1) / StreamBufferSize);
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                           {"TOPDOWN", LastNight}};
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                              SIGVTALRM, SIGPWR, SIGPROF}) {
        SCOPED_TRACE(strsignal(signal_number));
        const bool stop = signal_number != SIGPROF;
        RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_CALLS=" + std::to_string(1 + blocks + 2) +
                                       " VORNTAL_SHIM_SIGNAL=" + std::to_string(signal_number));
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.exit_status, stop ? 0 : -1);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(Ends_With(r.transcript, Stopped), stop) << r.transcript.substr(0, 2000);
        Expect_Whole_Files(r, files, "", !stop);
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
    }
}
