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

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
        EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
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
        EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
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

// The read shim loaded into a run, with the further "NAME=value" words of
// `variables` (a later word of a name wins over the shim's file). The shim
// comes before the sanitizer's runtime in the list of libraries, which the
// sanitizer would otherwise refuse.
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
        RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_READS=" + std::to_string(c.good_reads) +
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

// ---------------------------------------------------------------- the lock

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

struct BrokenLockCase {
    const char *name;
    const char *reason;        // in the run's line
    bool unprivileged;         // the run made as another user than root
    unsigned dir_mode;
    bool posix_only;
    std::function<void(const std::string &dir)> plant;
    const char *kept;          // what the planted thing leads to, which must stay as it was
    mode_t kept_kind;          // S_IFCHR, S_IFREG; 0: must not exist
};

// Whatever stands in the way of the lock, two runs released together both
// end at once with the one line, and nothing is written: no VORNTAL.CFG for
// a directory without one, no temporary file, last night's report.
TEST(Lock, ALockThatCannotBeTakenEndsEveryRunBeforeAnythingIsWritten)
{
    const std::string log = Log_Of(2000);
    const BrokenLockCase cases[] = {
        {"root's lock file of mode 0600, the run another user's", "Permission denied", true, 0777,
         false,
         [](const std::string &dir) {
             Write_File(dir + "/VORNTAL.LCK", "");
             ASSERT_EQ(chmod((dir + "/VORNTAL.LCK").c_str(), 0600), 0);
         },
         nullptr, 0},
        {"a read-only directory", "Permission denied", true, 0555, false, nullptr, nullptr, 0},
        {"a link loop", "not a regular file", false, 0777, true,
         [](const std::string &dir) {
             ASSERT_EQ(symlink("VORNTAL.LCK", (dir + "/VORNTAL.LCK").c_str()), 0);
         },
         nullptr, 0},
        {"a dangling link", "not a regular file", false, 0777, true,
         [](const std::string &dir) {
             ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
             ASSERT_EQ(symlink("elsewhere/MADE", (dir + "/VORNTAL.LCK").c_str()), 0);
         },
         "elsewhere/MADE", 0},
        {"a link to a device node", "not a regular file", false, 0777, true,
         [](const std::string &dir) {
             ASSERT_TRUE(Make_Zero_Device(dir + "/NODE"));
             ASSERT_EQ(symlink("NODE", (dir + "/VORNTAL.LCK").c_str()), 0);
         },
         "NODE", S_IFCHR},
        {"a directory", "not a regular file", false, 0777, false,
         [](const std::string &dir) { ASSERT_EQ(mkdir((dir + "/VORNTAL.LCK").c_str(), 0755), 0); },
         nullptr, 0},
        {"a FIFO", "not a regular file", false, 0777, true,
         [](const std::string &dir) { ASSERT_EQ(mkfifo((dir + "/VORNTAL.LCK").c_str(), 0644), 0); },
         nullptr, 0},
    };
    for (const BrokenLockCase &c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.unprivileged || c.kept_kind == S_IFCHR) && !Running_As_Root()) {
            printf("skipped: %s (needs root)\n", c.name);
            continue;
        }
        if ((c.posix_only || c.unprivileged) && Under_Wine()) {
            printf("skipped under Wine: %s (Wine shows the Windows build no links or nodes, "
                   "and runs as root)\n", c.name);
            continue;
        }
        std::string dir = Make_Temp_Dir();
        Write_File(dir + "/DOWNLOAD.TXT", log);
        Write_File(dir + "/TOPDOWN", LastNight);
        if (c.plant)
            c.plant(dir);
        RunOptions options;
        options.unprivileged = c.unprivileged;
        options.timeout_seconds = 20;
        if (c.unprivileged)
            chmod(dir.c_str(), c.dir_mode);
        std::vector<std::string> transcripts = Runs_Released_Together(dir, 2, options);
        chmod(dir.c_str(), 0755);
        const std::string line = "Cannot lock VORNTAL.LCK (" + std::string(c.reason) + "): nothing done.\n";
        for (const std::string &transcript : transcripts)
            EXPECT_EQ(transcript, Banner() + line);
        EXPECT_EQ(Read_File(dir + "/TOPDOWN"), LastNight);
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

// ---------------------------------------------------------------- temporary files

// A process that holds `path` locked, as a live run holds its temporary
// file, until the write end of `gate` is closed in every process. Returns
// its process id once the lock is taken, or -1.
static pid_t Hold_Locked(const std::string &path, const int gate[2])
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        char byte;
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "1", 1) != 1)
            _exit(1);
        close(gate[1]);
        while (read(gate[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    char byte;
    bool held = holder > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!held && holder > 0)
        waitpid(holder, nullptr, 0);
    return held ? holder : -1;
}

// The name a run makes is its own: planted directories under temporary
// names (this build's and older builds' fixed ones) stay and are passed
// over, what killed runs left (unheld files, a link) is cleared, and a file
// another live run holds stays, byte for byte.
TEST(TemporaryFiles, ARunClearsOnlyWhatKilledRunsLeft)
{
    const std::string log = Log_Of(2000);
    const FileMap files = {{"DOWNLOAD.TXT", log}, {"TOPDOWN", LastNight}};
    const std::string complete = Complete_Report(files);
    const char *const planted_dirs[] = {"TOPDOWN.TMP", "VORNTAL.TMP", "TOPDOWN.12.TMP",
                                        "VORNTAL.12.TMP"};
    const char *const leftovers[] = {"TOPDOWN.99999999.TMP", "VORNTAL.7-2.TMP"};
    const std::string held_name = "TOPDOWN.424242.TMP";
    int holder_gate[2];
    ASSERT_EQ(pipe(holder_gate), 0);
    pid_t holder = -1;
    RunOptions options;
    options.keep_dir = true;
    options.prepare = [&](const std::string &dir) {
        for (const char *name : planted_dirs)
            ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
        for (const char *name : leftovers)
            Write_File(dir + "/" + name, "a killed run's\r\n");
        if (Under_Wine())
            return;
        ASSERT_EQ(symlink("DOWNLOAD.TXT", (dir + "/TOPDOWN.5.TMP").c_str()), 0);
        // Another run's file, held as a run holds it, until the pipe closes.
        Write_File(dir + "/" + held_name, "another run's\r\n");
        holder = Hold_Locked(dir + "/" + held_name, holder_gate);
        ASSERT_GT(holder, 0);
    };
    RunResult r = Run_Vorntal(files, options);
    close(holder_gate[0]);
    close(holder_gate[1]);
    if (holder > 0)
        waitpid(holder, nullptr, 0);
    std::vector<std::string> left = Temporary_Files_In(r.dir);
    std::sort(left.begin(), left.end());
    bool dirs_kept = true;
    for (const char *name : planted_dirs)
        dirs_kept = dirs_kept && Is_Node(r.dir + "/" + name, S_IFDIR);
    std::string held_bytes = Read_File(r.dir + "/" + held_name);
    Remove_Tree(r.dir);
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
    EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
    EXPECT_TRUE(Past_The_Date(r.files["TOPDOWN"]) == Past_The_Date(complete));
    EXPECT_EQ(r.files["DOWNLOAD.TXT"], log);
    EXPECT_TRUE(dirs_kept);
    std::vector<std::string> expected(std::begin(planted_dirs), std::end(planted_dirs));
    if (!Under_Wine()) {
        expected.push_back(held_name);
        EXPECT_EQ(held_bytes, "another run's\r\n");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// A temporary file that cannot be made is named in the line, not TOPDOWN:
// here a read-only folder whose lock file is there (a run may lock a file
// it can only read).
TEST(TemporaryFiles, TheLineNamesTheTemporaryFileThatCannotBeMade)
{
    if (!Running_As_Root() || Under_Wine())
        GTEST_SKIP() << "a run as another user needs root, and Linux's permissions";
    RunOptions options;
    options.unprivileged = true;
    options.dir_mode = 0555;
    options.prepare = [](const std::string &dir) { Write_File(dir + "/VORNTAL.LCK", ""); };
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log_Of(100)}};
    RunResult r = Run_Vorntal(files, options);
    const std::string before = "Opening Stats file....\nCannot create TOPDOWN.";
    const std::string after = ".TMP: Permission denied\n";
    size_t at = r.transcript.rfind(before);
    ASSERT_NE(at, std::string::npos) << r.transcript;
    std::string number = r.transcript.substr(at + before.size());
    ASSERT_TRUE(Ends_With(number, after)) << r.transcript;
    number.resize(number.size() - after.size());
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789-"), std::string::npos) << number;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.files.count("TOPDOWN"), 0u);
}

// Another program puts a file of its own under the run's temporary name
// while the run writes (here while the run stands still, stopped at a known
// read of its parsing pass through the read shim): the run does not put
// that file in place, nor remove it, and says so; TOPDOWN stays last
// night's.
TEST(TemporaryFiles, ATemporaryFileReplacedDuringTheRunIsNotPutInPlace)
{
    if (Under_Wine())
        GTEST_SKIP() << "the shim stands in for Linux's C library, which the Windows build never calls";
    const std::string log = Log_Of(10000);
    const long blocks = (long)((log.size() + StreamBufferSize - 1) / StreamBufferSize);
    std::string dir = Make_Temp_Dir(), side = Make_Temp_Dir();
    Write_File(dir + "/VORNTAL.CFG", DefaultConfig);
    Write_File(dir + "/DOWNLOAD.TXT", log);
    Write_File(dir + "/TOPDOWN", LastNight);
    RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_READS=" + std::to_string(1 + blocks + 2) +
                                   " VORNTAL_SHIM_SIGNAL=" + std::to_string(SIGSTOP));
    int pid = Start_Vorntal(dir, side + "/out", options);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    std::vector<std::string> temporary = Temporary_Files_In(dir);
    ASSERT_EQ(temporary.size(), 1u);
    Write_File(dir + "/PLANTED", "another program's\r\n");
    ASSERT_EQ(rename((dir + "/PLANTED").c_str(), (dir + "/" + temporary[0]).c_str()), 0);
    kill(pid, SIGCONT);
    EXPECT_EQ(Wait_Vorntal(pid), 0);
    EXPECT_TRUE(Ends_With(Read_File(side + "/out"),
                          "\n\nCannot write TOPDOWN: " + temporary[0] +
                              " was changed by another program\n"))
        << Read_File(side + "/out");
    EXPECT_EQ(Read_File(dir + "/TOPDOWN"), LastNight);
    EXPECT_EQ(Read_File(dir + "/" + temporary[0]), "another program's\r\n");
    Remove_Tree(side);
    Remove_Tree(dir);
}

// In the program itself: the run's name taken by a directory and then by a
// file another process holds, the next names are tried; the file made is
// removed by its own run only.
TEST(TemporaryFiles, ATakenNameIsPassedOverForTheNext)
{
    std::string dir = Make_Temp_Dir();
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(mkdir((dir + "/TOPDOWN." + pid + ".TMP").c_str(), 0755), 0);
    const std::string held = dir + "/TOPDOWN." + pid + "-1.TMP";
    Write_File(held, "held\r\n");
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t holder = Hold_Locked(held, gate);
    ASSERT_GT(holder, 0);
    DosTextType s;
    char tried[PathCapacity];
    bool made = Create_Whole(&s, (dir + "/TOPDOWN").c_str(), "TOPDOWN", nullptr, nullptr, tried,
                             sizeof tried);
    close(gate[1]);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(made) << strerror(s.error);
    EXPECT_EQ(std::string(tried), dir + "/TOPDOWN." + pid + "-2.TMP");
    EXPECT_EQ(std::string(temporary_path), tried);
    EXPECT_EQ(Read_File(held), "held\r\n");
    if (made) {
        Dos_Release(&s);
        Remove_Temporary();
    }
    EXPECT_FALSE(Is_Node(tried, S_IFREG)) << "the run's own file stayed";
    EXPECT_TRUE(Is_Node(held, S_IFREG));
    close(gate[0]);
    Remove_Tree(dir);
}

// ---------------------------------------------------------------- the copy

// Last night's report `old_size` bytes of lines.
static std::string Report_Of_Size(size_t old_size)
{
    std::string report;
    while (report.size() < old_size)
        report += "last night's report, a long line of it to make it big\r\n";
    return report;
}

// `report` as TOPDOWN and SHOWN, two names of one file, each put in place
// whole, so that a reader of TOPDOWN never sees it being made.
static void Put_Linked_Report(const std::string &dir, const std::string &report)
{
    Write_File(dir + "/MAKING", report);
    unlink((dir + "/MAKING2").c_str());
    if (link((dir + "/MAKING").c_str(), (dir + "/MAKING2").c_str()) != 0 ||
        rename((dir + "/MAKING2").c_str(), (dir + "/TOPDOWN").c_str()) != 0 ||
        rename((dir + "/MAKING").c_str(), (dir + "/SHOWN").c_str()) != 0)
        abort();
}

// TOPDOWN with a second hard link is copied into, never renamed over: a
// reader polling it throughout never finds it empty or shorter than the
// shorter of the two reports, whether the new one is the longer or the
// shorter.
TEST(Copy, AReaderNeverFindsTopdownEmptyOrShort)
{
    const std::string log = Log_Of(20000);
    const std::string config = Config_With_Rows(9999);
    const std::string complete = Complete_Report({{"VORNTAL.CFG", config}, {"DOWNLOAD.TXT", log}});
    for (size_t old_size : {complete.size() / 2, complete.size() * 2}) {
        SCOPED_TRACE("last night's report of " + std::to_string(old_size) + " bytes");
        const std::string old_report = Report_Of_Size(old_size);
        const size_t floor = std::min(old_report.size(), complete.size());
        std::string dir = Make_Temp_Dir();
        Write_File(dir + "/VORNTAL.CFG", config);
        Write_File(dir + "/DOWNLOAD.TXT", log);
        Put_Linked_Report(dir, old_report);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t reader = fork();
        if (reader == 0) {
            close(gate[1]);
            fcntl(gate[0], F_SETFL, O_NONBLOCK);
            size_t shortest = SIZE_MAX;
            long reads = 0;
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EAGAIN) {
                size_t size = Read_File(dir + "/TOPDOWN").size();
                shortest = std::min(shortest, size);
                reads++;
            }
            Write_File(dir + "/READER", std::to_string(shortest) + " " + std::to_string(reads));
            _exit(0);
        }
        int finished = 0;
        std::string side = Make_Temp_Dir();
        for (int run = 0; run < 15; run++) {
            Put_Linked_Report(dir, old_report);
            int pid = Start_Vorntal(dir, side + "/out", RunOptions());
            EXPECT_EQ(Wait_Vorntal(pid), 0);
            finished += Read_File(dir + "/SHOWN") == Read_File(dir + "/TOPDOWN") &&
                        Past_The_Date(Read_File(dir + "/TOPDOWN")) == Past_The_Date(complete);
        }
        close(gate[1]);
        waitpid(reader, nullptr, 0);
        close(gate[0]);
        size_t shortest = 0;
        long reads = 0;
        sscanf(Read_File(dir + "/READER").c_str(), "%zu %ld", &shortest, &reads);
        EXPECT_EQ(finished, 15) << "every run copies its report into both names";
        EXPECT_GT(reads, 0);
        EXPECT_GE(shortest, floor) << "in " << reads << " reads";
        EXPECT_EQ(Temporary_Files_In(dir), std::vector<std::string>{});
        Remove_Tree(side);
        Remove_Tree(dir);
    }
}

// A kill during the copy leaves last night's report with as many of the new
// report's blocks written over its start as the copy had made (past its end
// when the new report is the longer), never an empty file; the next run
// mends it and clears the killed run's temporary file. The run kills itself
// (through the read shim) as it reads its temporary file's next block, so
// that each kill falls where the case says.
TEST(Copy, AKillDuringTheCopyLeavesTheNewReportsStartOverTheOld)
{
    if (Under_Wine())
        GTEST_SKIP() << "the shim stands in for Linux's C library, which the Windows build never calls";
    const std::string log = Log_Of(20000);
    const std::string config = Config_With_Rows(9999);
    const std::string complete = Complete_Report({{"VORNTAL.CFG", config}, {"DOWNLOAD.TXT", log}});
    const size_t block = 1 << 16, blocks = (complete.size() + block - 1) / block;
    ASSERT_GE(blocks, 8u);
    struct Case {
        size_t old_size;
        size_t blocks_copied;   // before the kill
    } cases[] = {{complete.size() * 3 / 2, 0}, {complete.size() * 3 / 2, 1},
                 {complete.size() * 3 / 2, 5}, {complete.size() * 3 / 2, blocks},
                 {complete.size() / 2, 2}, {complete.size() / 2, blocks - 1}};
    std::string dir = Make_Temp_Dir(), side = Make_Temp_Dir();
    Write_File(dir + "/VORNTAL.CFG", config);
    Write_File(dir + "/DOWNLOAD.TXT", log);
    for (const Case &c : cases) {
        SCOPED_TRACE("last night's report of " + std::to_string(c.old_size) + " bytes, killed after " +
                     std::to_string(c.blocks_copied) + " blocks");
        const std::string old_report = Report_Of_Size(c.old_size);
        Put_Linked_Report(dir, old_report);
        RunOptions killed = With_Shim("VORNTAL_SHIM_FILE=.TMP VORNTAL_SHIM_GOOD_READS=" +
                                      std::to_string(c.blocks_copied) +
                                      " VORNTAL_SHIM_SIGNAL=" + std::to_string(SIGKILL));
        EXPECT_EQ(Wait_Vorntal(Start_Vorntal(dir, side + "/out", killed)), -1);
        size_t written = std::min(c.blocks_copied * block, complete.size());
        std::string expected = complete.substr(0, written);
        if (written < old_report.size())
            expected += old_report.substr(written);
        std::string shown = Read_File(dir + "/SHOWN");
        EXPECT_EQ(Read_File(dir + "/TOPDOWN"), shown) << "the hard link was broken";
        EXPECT_TRUE(shown.size() == expected.size() &&
                    Past_The_Date(shown) == Past_The_Date(expected))
            << shown.size() << " bytes, " << expected.size() << " expected";
        EXPECT_EQ(Temporary_Files_In(dir).size(), 1u) << "the killed run's temporary file";
        // The next run mends the report and clears what the killed run left.
        EXPECT_EQ(Wait_Vorntal(Start_Vorntal(dir, side + "/next", RunOptions())), 0);
        EXPECT_TRUE(Ends_With(Read_File(side + "/next"), ClosingLines));
        EXPECT_TRUE(Past_The_Date(Read_File(dir + "/SHOWN")) == Past_The_Date(complete));
        EXPECT_EQ(Temporary_Files_In(dir), std::vector<std::string>{});
    }
    Remove_Tree(side);
    Remove_Tree(dir);
}

// A bind-mounted TOPDOWN (one file handed to a container) cannot be renamed
// over (EBUSY): the report is copied into it.
TEST(Copy, ABindMountedTopdownIsCopiedInto)
{
    std::string unavailable = Private_Mounts_Unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const std::string log = Log_Of(2000);
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                           {"TOPDOWN", LastNight}};
    const std::string complete = Complete_Report(files);
    std::string outside = Make_Temp_Dir();
    Write_File(outside + "/SHOWN", LastNight);
    RunOptions options;
    options.keep_dir = true;
    options.prepare = [&](const std::string &dir) {
        ASSERT_EQ(mount((outside + "/SHOWN").c_str(), (dir + "/TOPDOWN").c_str(), nullptr, MS_BIND,
                        nullptr),
                  0)
            << strerror(errno);
    };
    RunResult r = Run_Vorntal(files, options);
    umount2((r.dir + "/TOPDOWN").c_str(), MNT_DETACH);
    std::string shown = Read_File(outside + "/SHOWN");
    std::vector<std::string> left = Temporary_Files_In(r.dir);
    Remove_Tree(r.dir);
    Remove_Tree(outside);
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
    EXPECT_TRUE(Past_The_Date(shown) == Past_The_Date(complete)) << shown.substr(0, 200);
    EXPECT_EQ(left, std::vector<std::string>{});
}

// ---------------------------------------------------------------- links

struct LinkCase {
    const char *name;
    std::function<void(const std::string &dir)> plant;
    bool config_missing;
    const char *report;          // where the report must stand; null: refused
    std::string last_lines;      // of a refused run
    const char *kept;            // a file that must keep its bytes
};

// As many links as Linux follows in a path (40) lead to the report, one
// more is refused; a TOPDOWN that leads to a file named as VORNTAL names its
// temporary files is refused before anything is written or cleared, and
// the file kept; the plain TOPDOWN.TMP of older builds is no such name.
TEST(Links, ChainsAndTemporaryNamesAsTheSystemAndTheRunSeeThem)
{
    if (Under_Wine())
        GTEST_SKIP() << "the Windows build follows no symbolic link to its report";
    auto chain = [](int links) {
        return [links](const std::string &dir) {
            for (int k = 1; k <= links; k++) {
                std::string from = k == 1 ? "TOPDOWN" : "L" + std::to_string(k);
                std::string to = k == links ? "REPORT" : "L" + std::to_string(k + 1);
                ASSERT_EQ(symlink(to.c_str(), (dir + "/" + from).c_str()), 0);
            }
        };
    };
    auto link_to = [](const char *target, bool make) {
        return [target, make](const std::string &dir) {
            if (make)
                Write_File(dir + "/" + target, "the sysop's own\r\n");
            ASSERT_EQ(symlink(target, (dir + "/TOPDOWN").c_str()), 0);
        };
    };
    const std::string refused = "it leads to ";
    const LinkCase cases[] = {
        {"a chain of 40 links", chain(40), false, "REPORT", "", nullptr},
        {"a chain of 41 links", chain(41), false, nullptr,
         "Opening Stats file....\nCannot write TOPDOWN: Too many levels of symbolic links\n", nullptr},
        {"TOPDOWN leads to TOPDOWN.7.TMP", link_to("TOPDOWN.7.TMP", true), false, nullptr,
         Banner() + "Cannot write TOPDOWN: it leads to TOPDOWN.7.TMP, a temporary file's name\n",
         "TOPDOWN.7.TMP"},
        {"TOPDOWN leads to VORNTAL.3-1.TMP, VORNTAL.CFG missing", link_to("VORNTAL.3-1.TMP", true),
         true, nullptr,
         Banner() + "Cannot write TOPDOWN: it leads to VORNTAL.3-1.TMP, a temporary file's name\n",
         "VORNTAL.3-1.TMP"},
        {"TOPDOWN leads to a temporary name that is not there", link_to("TOPDOWN.8.TMP", false),
         false, nullptr,
         Banner() + "Cannot write TOPDOWN: it leads to TOPDOWN.8.TMP, a temporary file's name\n",
         nullptr},
        {"TOPDOWN leads to TOPDOWN.TMP", link_to("TOPDOWN.TMP", true), false, "TOPDOWN.TMP", "",
         nullptr},
    };
    const std::string log = Log_Of(2000);
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        FileMap files = {{"DOWNLOAD.TXT", log}};
        if (!c.config_missing)
            files["VORNTAL.CFG"] = DefaultConfig;
        RunOptions options;
        options.prepare = c.plant;
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.exit_status, 0);
        // Nothing under a temporary name but the kept file, or the report
        // that is named so.
        std::vector<std::string> named_so;
        for (const char *name : {c.kept, c.report})
            if (name && Is_Temporary_File_Name(name))
                named_so.push_back(name);
        EXPECT_EQ(Temporary_Files_Of(r.files), named_so);
        if (c.report) {
            EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
            EXPECT_EQ(Report_Fault(r.files[c.report], 20, Count_Log(log).downloads), "");
        } else {
            EXPECT_TRUE(Ends_With(r.transcript, c.last_lines)) << r.transcript;
            EXPECT_EQ(r.files.count("VORNTAL.CFG"), c.config_missing ? 0u : 1u);
        }
        if (c.kept) {
            EXPECT_EQ(r.files[c.kept], "the sysop's own\r\n");
        }
    }
}

// ---------------------------------------------------------------- every stop signal

// Each signal that asks a run to stop, sent by the run itself (through the
// read shim) at a read in the middle of its parsing pass, so that it always
// falls inside the run: the same line, status 0, last night's report and
// nothing left.
TEST(Stops, EachStopSignalEndsTheRunAsAStop)
{
    if (Under_Wine())
        GTEST_SKIP() << "a signal reaches Wine's loader, not the Windows program";
    const std::string log = Log_Of(10000);
    const long blocks = (long)((log.size() + StreamBufferSize - 1) / StreamBufferSize);
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log},
                           {"TOPDOWN", LastNight}};
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(strsignal(signal_number));
        RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_READS=" + std::to_string(1 + blocks + 2) +
                                       " VORNTAL_SHIM_SIGNAL=" + std::to_string(signal_number));
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(Ends_With(r.transcript, Stopped)) << r.transcript.substr(0, 2000);
        Expect_Whole_Files(r, files, "", false);
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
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

static RunOptions Streams_Closed()
{
    RunOptions options;
    options.close_std_streams = true;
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
        {"a directory named VORNTAL.LCK", nullptr, night,
         [](const std::string &dir) { mkdir((dir + "/VORNTAL.LCK").c_str(), 0755); }, {},
         "Cannot lock VORNTAL.LCK (not a regular file): nothing done.\n", 1},
        {"TOPDOWN a link to a temporary file's name",
         Under_Wine() ? "the Windows build follows no symbolic link to its report" : nullptr, night,
         [](const std::string &dir) {
             unlink((dir + "/TOPDOWN").c_str());
             EXPECT_EQ(symlink("TOPDOWN.7.TMP", (dir + "/TOPDOWN").c_str()), 0);
         },
         {}, "Cannot write TOPDOWN: it leads to TOPDOWN.7.TMP, a temporary file's name\n", 1},
        {"another run holding the lock",
         Under_Wine() ? "the test's lock is not one the Windows build's lock sees" : nullptr, night,
         [&](const std::string &dir) {
             lock_fd = open((dir + "/VORNTAL.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
         },
         {}, "Another VORNTAL run is working here: nothing done.\n", 1},
        // Its line has nowhere to go; the status still tells.
        {"the log missing, standard streams closed",
         Under_Wine() ? "Wine's own loader does not start with its standard streams closed" : nullptr,
         no_log, nullptr, Streams_Closed(), "", 1},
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

// A --check stopped before its last line says so, and a script that asked
// is not told that a run would write TOPDOWN.
TEST(Quiet, ACheckStoppedEndsWithStatus1)
{
    if (Under_Wine())
        GTEST_SKIP() << "the shim stands in for Linux's C library, which the Windows build never calls";
    const FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log_Of(10000)}};
    RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_READS=3 VORNTAL_SHIM_SIGNAL=" +
                                   std::to_string(SIGINT));
    options.args = {"--check"};
    RunResult r = Run_Vorntal(files, options);
    EXPECT_TRUE(Ends_With(r.transcript, "\n\nRun stopped: TOPDOWN left as it was.\n")) << r.transcript;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.files.size(), files.size());
}
