// Faults from outside the files, end to end: a run stopped by a signal at
// any moment, a transcript piped into a reader that goes away, a disk that
// fills, a file-size limit, read errors, a second run beside the first,
// FIFOs and devices in place of the files, TOPDOWN linked to VORNTAL.CFG and
// standard streams closed at start. Whatever happens, the log and an
// existing VORNTAL.CFG keep their bytes, a missing VORNTAL.CFG is either
// complete or absent, TOPDOWN is either last night's report or a complete
// new one, and no temporary file is left by a run that could clean up.
#include "harness.h"
#include "common/log_text.h"
#include "common/run_checks.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const std::string Stopped = "\n\nRun stopped: TOPDOWN left as it was.\n";
static const std::string LastNight = "last night's report\r\n";
static const std::string MissingConfigLines =
    "Cannot open VORNTAL.CFG or VORNTAL.CFG not found!\nUsing default settings.\n\n";

static std::string Config_With_Rows(int rows, const std::string &log_name = "DOWNLOAD.TXT")
{
    return Config_Text(log_name, std::to_string(rows));
}

// A log of `lines` lines, one upload in ten, 997 different names.
static std::string Log_Of(size_t lines)
{
    std::string log;
    log.reserve(lines * 56);
    for (size_t k = 0; k < lines; k++)
        log += Log_Line(k % 10 == 3 ? "U" : "D", "F" + std::to_string(k * 7919 % 997) + ".ZIP",
                        std::to_string(1000 + k % 3000), "Sue Lindqvist");
    return log;
}

// The report without its first line, which holds the date.
static std::string Past_The_Date(const std::string &report)
{
    size_t line_end = report.find('\n');
    return line_end == std::string::npos ? report : report.substr(line_end + 1);
}

static bool Is_Node(const std::string &path, mode_t kind)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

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
        EXPECT_EQ(r.files.count("VORNTAL.TMP"), 0u);
        EXPECT_EQ(r.files.count("TOPDOWN.TMP"), 0u);
    }
}

// The report a run over `log` writes when nothing stops it.
static std::string Complete_Report(const FileMap &files)
{
    RunResult r = Run_Vorntal(files);
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript.substr(0, 2000);
    return r.files["TOPDOWN"];
}

// ---------------------------------------------------------------- signals

// Sends `signal_number` to the run `delay` microseconds after it has
// begun (it has made its lock file), from a process of its own (the
// harness's started callback must return at once).
static pid_t Signal_Later(int pid, const std::string &dir, int signal_number, long delay)
{
    pid_t killer = fork();
    if (killer == 0) {
        struct stat st;
        for (int n = 0; n < 200000 && stat((dir + "/VORNTAL.LCK").c_str(), &st) != 0; n++)
            usleep(50);
        struct timespec wait = {delay / 1000000, delay % 1000000 * 1000};
        nanosleep(&wait, nullptr);
        kill(pid, signal_number);
        _exit(0);
    }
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
    bool temporary_left = Is_Node(dir + "/TOPDOWN.TMP", S_IFREG);
    Remove_Tree(dir);
    EXPECT_EQ(status, "0\n") << "exit status 141 is death by SIGPIPE";
    EXPECT_TRUE(Past_The_Date(report) == Past_The_Date(complete));
    EXPECT_FALSE(temporary_left);
}

// ---------------------------------------------------------------- a full disk and a size limit

// A small tmpfs mounted over the run's directory, inside a mount namespace
// of this test process's own (each test runs in a process of its own).
static std::string Private_Mounts_Unavailable()
{
    if (Under_Wine())
        return "Wine's server lives outside the test's mount namespace";
    if (!Running_As_Root())
        return "a tmpfs can be mounted only as root";
    static int made = -1;
    if (made < 0)
        made = unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made ? "" : std::string("no private mount namespace here: ") + strerror(errno);
}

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
            EXPECT_NE(r.transcript.find(MissingConfigLines + "Opening Stats file....\n"),
                      std::string::npos)
                << r.transcript;
            EXPECT_EQ(r.files.count("VORNTAL.CFG"), 0u);
            EXPECT_EQ(r.files["DOWNLOAD.TXT"], log);
        } else {
            EXPECT_EQ(r.files["VORNTAL.CFG"], given["VORNTAL.CFG"]);
        }
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
        EXPECT_EQ(r.files.count("TOPDOWN.TMP"), 0u);
        EXPECT_EQ(r.files.count("VORNTAL.TMP"), 0u);
    }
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
            EXPECT_NE(r.transcript.find(MissingConfigLines), std::string::npos);
        }
        Expect_Whole_Files(r, files, "", false);
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
        EXPECT_EQ(r.files.count("VORNTAL.CFG"), c.config_missing ? 0u : 1u);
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
        const char *sanitizer = getenv("ASAN_OPTIONS");
        FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                         {"TOPDOWN", LastNight}};
        RunOptions options;
        options.environment = {
            "LD_PRELOAD=" READ_ERROR_SHIM, "VORNTAL_SHIM_FILE=/DOWNLOAD.TXT",
            "VORNTAL_SHIM_GOOD_READS=" + std::to_string(c.good_reads), "VORNTAL_SHIM_MARK=" + mark,
            // The shim comes before the sanitizer's runtime in the list of
            // libraries, which the sanitizer would otherwise refuse.
            std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"};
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
    struct stat st;
    for (int n = 0; n < 200000 && stat((dir + "/TOPDOWN.TMP").c_str(), &st) != 0; n++)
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
        bool temporary_left = Is_Node(r.dir + "/TOPDOWN.TMP", S_IFREG);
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
        EXPECT_EQ(r.files.count("TOPDOWN.TMP"), 0u);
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

// ---------------------------------------------------------------- quiet runs

// A scheduler's run (-q): nothing on standard output, each warning and the
// line that ends a failed run on standard error as one line, and exit
// status 0 only when the new TOPDOWN stands in place.
struct QuietCase {
    const char *name;
    const char *not_here;      // why the case cannot run here, or nullptr
    FileMap files;
    std::function<void(const std::string &dir)> prepare;
    RunOptions options;
    std::string errors;
    int status;
};

static RunOptions With_Shim(const std::string &variables)
{
    RunOptions options;
    const char *sanitizer = getenv("ASAN_OPTIONS");
    options.environment = {"LD_PRELOAD=" READ_ERROR_SHIM, "VORNTAL_SHIM_FILE=/DOWNLOAD.TXT",
                           std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                               ":verify_asan_link_order=0"};
    size_t at = 0;
    while (at < variables.size()) {
        size_t end = variables.find(' ', at);
        if (end == std::string::npos)
            end = variables.size();
        options.environment.push_back(variables.substr(at, end - at));
        at = end + 1;
    }
    return options;
}

static RunOptions Limited_To(long long bytes)
{
    RunOptions options;
    options.file_size_limit = bytes;
    return options;
}

static RunOptions Unprivileged()
{
    RunOptions options;
    options.unprivileged = true;
    return options;
}

TEST(Quiet, StandardErrorAndExitStatusTellEachNight)
{
    const std::string log = Log_Of(10000);
    const long blocks = (long)((log.size() + StreamBufferSize - 1) / StreamBufferSize);
    const FileMap night = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                           {"TOPDOWN", LastNight}};
    const std::string complete = Complete_Report(night);
    FileMap no_config = night, no_log = night, pink = night;
    no_config.erase("VORNTAL.CFG");
    no_log.erase("DOWNLOAD.TXT");
    pink["VORNTAL.CFG"] = Config_Text({"DOWNLOAD.TXT", "20", "PINK", "BLUE WHITE", "BLUE YELLOW",
                                       "BLUE BRED"});
    const char *shim_not_here = Under_Wine() ? "the shim stands in for Linux's C library" : nullptr;
    std::string mounts_not_here = Private_Mounts_Unavailable();
    std::string outside = Make_Temp_Dir();
    Write_File(outside + "/DOWNLOAD.TXT", log);
    int lock_fd = -1;
    const QuietCase cases[] = {
        {"a good night", nullptr, night, nullptr, {}, "", 0},
        {"the default configuration written", nullptr, no_config, nullptr, {},
         "Cannot open VORNTAL.CFG or VORNTAL.CFG not found!\nUsing default settings.\n", 0},
        {"an unknown colour", nullptr, pink, nullptr, {},
         "Unknown colour \"PINK\" in VORNTAL.CFG: the screen is BLUE.\n", 0},
        {"the log missing", nullptr, no_log, nullptr, {},
         "Cannot open DOWNLOAD.TXT or DOWNLOAD.TXT not found!\n", 1},
        {"the log unreadable", nullptr, night,
         [](const std::string &dir) { chmod((dir + "/DOWNLOAD.TXT").c_str(), 0); }, Unprivileged(),
         "Cannot read DOWNLOAD.TXT: Permission denied\n", 1},
        {"the log a FIFO", nullptr, no_log,
         [](const std::string &dir) { mkfifo((dir + "/DOWNLOAD.TXT").c_str(), 0644); }, {},
         "Cannot read DOWNLOAD.TXT: not a regular file\n", 1},
        {"TOPDOWN a directory", nullptr, night,
         [](const std::string &dir) {
             unlink((dir + "/TOPDOWN").c_str());
             mkdir((dir + "/TOPDOWN").c_str(), 0755);
         },
         {}, "Cannot write TOPDOWN: not a regular file\n", 1},
        {"TOPDOWN a link to VORNTAL.CFG", nullptr, night,
         [](const std::string &dir) {
             unlink((dir + "/TOPDOWN").c_str());
             EXPECT_EQ(symlink("VORNTAL.CFG", (dir + "/TOPDOWN").c_str()), 0);
         },
         {}, "TOPDOWN is VORNTAL.CFG: nothing done.\n", 1},
        {"a full disk", mounts_not_here.empty() ? nullptr : mounts_not_here.c_str(), {},
         [&](const std::string &dir) {
             ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k"), 0) << strerror(errno);
             Write_File(dir + "/VORNTAL.CFG", Config_With_Rows(20, outside + "/DOWNLOAD.TXT"));
             Write_File(dir + "/TOPDOWN", LastNight);
             FILE *filler = fopen((dir + "/FILLER").c_str(), "wb");
             while (filler && fputc('F', filler) != EOF && fflush(filler) == 0) {
             }
             if (filler)
                 fclose(filler);
         },
         {}, "Cannot write TOPDOWN: No space left on device\n", 1},
        {"a file-size limit", Under_Wine() ? "Wine writes its own files under the limit" : nullptr,
         night, nullptr, Limited_To(1000), "Cannot write TOPDOWN: File too large\n", 1},
        {"a read error", shim_not_here, night, nullptr,
         With_Shim("VORNTAL_SHIM_GOOD_READS=" + std::to_string(1 + blocks + 2)),
         "Cannot read DOWNLOAD.TXT: Input/output error\n", 1},
        {"a stop by a signal", shim_not_here, night, nullptr,
         With_Shim("VORNTAL_SHIM_GOOD_READS=" + std::to_string(1 + blocks + 2) +
                   " VORNTAL_SHIM_SIGNAL=" + std::to_string(SIGTERM)),
         "Run stopped: TOPDOWN left as it was.\n", 1},
        {"another run holding the lock",
         Under_Wine() ? "the test's lock is not one the Windows build's lock sees" : nullptr, night,
         [&](const std::string &dir) {
             lock_fd = open((dir + "/VORNTAL.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
         },
         {}, "Another VORNTAL run is working here: nothing done.\n", 1},
    };
    for (const QuietCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.not_here) {
            printf("skipped: %s (%s)\n", c.name, c.not_here);
            continue;
        }
        RunOptions options = c.options;
        options.args = {"-q"};
        options.prepare = c.prepare;
        options.keep_dir = true;
        RunResult r = Run_Vorntal(c.files, options);
        if (lock_fd >= 0)
            close(lock_fd);
        lock_fd = -1;
        umount2(r.dir.c_str(), MNT_DETACH);
        Remove_Tree(r.dir);
        EXPECT_EQ(r.transcript, "");
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.exit_status, c.status);
        if (!r.files.count("TOPDOWN"))
            continue;
        if (c.status == 0)
            EXPECT_TRUE(Past_The_Date(r.files["TOPDOWN"]) == Past_The_Date(complete));
        else
            EXPECT_EQ(r.files["TOPDOWN"], LastNight);
    }
    Remove_Tree(outside);
}
