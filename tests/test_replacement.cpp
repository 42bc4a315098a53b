// How a run replaces its files whole: the temporary files it names, makes,
// clears and passes over (end to end and in the program itself), the copy
// into a TOPDOWN that cannot be renamed over (a second hard link, a bind
// mount) and what a reader or a kill finds in it, and the symbolic links
// that lead to the report.
#include "harness.h"
#include "common/fault_runs.h"
#include "common/log_text.h"
#include "common/run_checks.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------- temporary files

// The name a run makes is its own: planted directories under temporary
// names (numbered ones, and the plain TOPDOWN.TMP and VORNTAL.TMP) stay and
// are passed over, what killed runs left (unheld files, a link) is cleared,
// and a file another live run holds stays, byte for byte.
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

// Under a limit on open files, from none beyond the standard streams to
// enough for the whole run: whatever file a run made it removes again, and
// every line it ends on or warns with gives the system's reason, never a
// name taken ("File exists") where no other run took one.
TEST(TemporaryFiles, UnderADescriptorLimitNothingIsLeftAndTheLineSaysWhy)
{
    if (Under_Wine())
        GTEST_SKIP() << "Wine's loader and server need descriptors of their own";
    const std::string log = Log_Of(500);
    const std::string too_many = strerror(EMFILE);
    const std::vector<std::string> missing_lines = Text_Lines(Missing_Config_Lines());
    for (bool config_missing : {true, false}) {
        for (int limit = 3; limit <= 12; limit++) {
            SCOPED_TRACE(std::string(config_missing ? "VORNTAL.CFG missing" : "VORNTAL.CFG there") +
                         ", ulimit -n " + std::to_string(limit));
            FileMap files = {{"DOWNLOAD.TXT", log}, {"TOPDOWN", LastNight}};
            if (!config_missing)
                files["VORNTAL.CFG"] = DefaultConfig;
            RunOptions options;
            options.open_files_limit = limit;
            options.args = {"-q"};
            RunResult r = Run_Vorntal(files, options);
            EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
            EXPECT_EQ(r.files["DOWNLOAD.TXT"], log);
            // The system's loader needs descriptors too: below what it needs
            // the program never starts (status 127), and makes nothing.
            if (r.exit_status == 127) {
                EXPECT_EQ(r.files, files);
                continue;
            }
            for (const std::string &line : Text_Lines(r.errors)) {
                bool warned = std::count(missing_lines.begin(), missing_lines.end(), line) > 0;
                EXPECT_TRUE(warned || line.find(too_many) != std::string::npos) << line;
            }
            if (config_missing && r.files.count("VORNTAL.CFG")) {
                EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
            } else if (config_missing) {
                EXPECT_NE(r.errors.find("Cannot write VORNTAL.CFG (" + too_many + ")"),
                          std::string::npos)
                    << r.errors;
            }
            EXPECT_EQ(r.exit_status, r.files["TOPDOWN"] == LastNight ? 1 : 0) << r.errors;
        }
    }
}

// The sweep clears killed runs' leftovers, never what the log or the
// configuration is: a log or a configuration reached through a link named
// like a temporary file, or a log with a second name of that kind, is read
// and kept, and the run writes the report that log makes.
TEST(TemporaryFiles, TheSweepSparesTheLogAndTheConfigurationWhateverTheyAreNamed)
{
    const std::string log = Log_Of(2000);
    const std::string complete = Complete_Report({{"DOWNLOAD.TXT", log}, {"TOPDOWN", LastNight}});
    struct Case {
        const char *name;
        FileMap files;
        std::vector<std::pair<std::string, std::string>> links;    // link name, what it leads to
        bool symbolic;
    } cases[] = {
        {"the log a link to a first run's temporary name", {{"VORNTAL.5.TMP", log}},
         {{"DOWNLOAD.TXT", "VORNTAL.5.TMP"}}, true},
        {"the log a link to a report's temporary name",
         {{"TOPDOWN.5.TMP", log}, {"VORNTAL.CFG", DefaultConfig}},
         {{"DOWNLOAD.TXT", "TOPDOWN.5.TMP"}}, true},
        {"the configuration a link to a report's temporary name",
         {{"TOPDOWN.9.TMP", DefaultConfig}, {"DOWNLOAD.TXT", log}},
         {{"VORNTAL.CFG", "TOPDOWN.9.TMP"}}, true},
        {"the log with second names of both kinds", {{"DOWNLOAD.TXT", log}},
         {{"VORNTAL.7.TMP", "DOWNLOAD.TXT"}, {"TOPDOWN.7.TMP", "DOWNLOAD.TXT"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.symbolic && Under_Wine())
            continue;
        FileMap given = c.files;
        given["TOPDOWN"] = LastNight;
        RunOptions options;
        options.prepare = [&](const std::string &dir) {
            for (const auto &link : c.links) {
                std::string from = dir + "/" + link.second, to = dir + "/" + link.first;
                ASSERT_EQ(c.symbolic ? symlink(link.second.c_str(), to.c_str())
                                     : ::link(from.c_str(), to.c_str()),
                          0)
                    << strerror(errno);
            }
        };
        RunResult r = Run_Vorntal(given, options);
        EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
        EXPECT_TRUE(Past_The_Date(r.files["TOPDOWN"]) == Past_The_Date(complete));
        for (const auto &file : c.files) {
            EXPECT_TRUE(r.files.count(file.first) && r.files[file.first] == file.second)
                << file.first << " lost";
        }
        for (const auto &link : c.links) {
            if (!c.symbolic) {
                EXPECT_TRUE(r.files.count(link.first) && r.files[link.first] == log)
                    << link.first << " lost";
            }
        }
    }
}

// Another program puts a file of its own under the run's temporary name
// while the run writes (here while the run stands still, stopped at a known
// read of its parsing pass through the fault shim): the run does not put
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
    RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_CALLS=" + std::to_string(1 + blocks + 2) +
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
    const SparedType none = {};
    bool made = Create_Whole(&s, (dir + "/TOPDOWN").c_str(), "TOPDOWN", nullptr, &none, tried,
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

// What TOPDOWN holds after a failure or a kill on the copy path.
enum CopyHolds { HOLDS_LAST_NIGHTS, HOLDS_TONIGHTS, HOLDS_MIXED };

struct CopyFaultCase {
    const char *name;
    int last_night;        // last night's report shorter (-1), as long (0) or longer (1)
    bool linked;           // a second hard link, for the copy path; else the rename
    std::string shim;      // what the fault shim does
    CopyHolds holds;
    size_t tonights_bytes; // of a mixed TOPDOWN: how many of tonight's lead it
    std::string line;      // the run's last line; "" for a kill
    bool replaced;         // the line follows "Writing Reports to disk...."
};

// Each failure of the copy (and of the folder's sync after a rename), made
// by the fault shim on TOPDOWN's own calls: what TOPDOWN holds is worked
// out from where the failure fell, and the line says it, with -q's status.
// A kill leaves what the calls made so far left; the next run mends it.
TEST(Copy, EachFailureSaysWhatTopdownHolds)
{
    if (Under_Wine())
        GTEST_SKIP() << "the shim stands in for Linux's C library, which the Windows build never calls";
    const std::string log = Log_Of(2000);
    const std::string config = Config_With_Rows(9999);
    const std::string complete = Complete_Report({{"VORNTAL.CFG", config}, {"DOWNLOAD.TXT", log}});
    const std::string on_topdown = "VORNTAL_SHIM_FILE=/TOPDOWN VORNTAL_SHIM_GOOD_CALLS=0 ";
    const std::string eio = std::string(strerror(EIO)), enospc = std::string(strerror(ENOSPC));
    const std::string no_space = " VORNTAL_SHIM_ERRNO=" + std::to_string(ENOSPC);
    const std::string kill = " VORNTAL_SHIM_SIGNAL=" + std::to_string(SIGKILL);
    const std::string mixed = " (TOPDOWN holds the new report's start and the old one's end)";
    const std::string in_place = " (the new report is in place)";
    const CopyFaultCase cases[] = {
        {"a read error of the temporary file", 1, true,
         "VORNTAL_SHIM_FILE=.TMP VORNTAL_SHIM_GOOD_CALLS=0", HOLDS_LAST_NIGHTS, 0,
         "Cannot write TOPDOWN: " + eio, false},
        {"no room to reserve", -1, true, on_topdown + "VORNTAL_SHIM_CALL=fallocate" + no_space,
         HOLDS_LAST_NIGHTS, 0, "Cannot write TOPDOWN: " + enospc, false},
        {"no space at the first write", 1, true, on_topdown + "VORNTAL_SHIM_CALL=fwrite" + no_space,
         HOLDS_LAST_NIGHTS, 0, "Cannot write TOPDOWN: " + enospc, false},
        {"no space part way through the write", 1, true,
         on_topdown + "VORNTAL_SHIM_CALL=fwrite VORNTAL_SHIM_WRITTEN=1000" + no_space, HOLDS_MIXED,
         1000, "Cannot write TOPDOWN: " + enospc + mixed, false},
        {"the length not set, last night's longer", 1, true, on_topdown + "VORNTAL_SHIM_CALL=ftruncate",
         HOLDS_MIXED, complete.size(), "Cannot write TOPDOWN: " + eio + mixed, false},
        {"the length not set, the lengths equal", 0, true, on_topdown + "VORNTAL_SHIM_CALL=ftruncate",
         HOLDS_TONIGHTS, 0, "Cannot sync TOPDOWN: " + eio + in_place, true},
        {"the length not set, last night's shorter", -1, true,
         on_topdown + "VORNTAL_SHIM_CALL=ftruncate", HOLDS_TONIGHTS, 0,
         "Cannot sync TOPDOWN: " + eio + in_place, true},
        {"the sync failed", 1, true, on_topdown + "VORNTAL_SHIM_CALL=fsync", HOLDS_TONIGHTS, 0,
         "Cannot sync TOPDOWN: " + eio + in_place, true},
        {"the close failed", 1, true, on_topdown + "VORNTAL_SHIM_CALL=fclose", HOLDS_TONIGHTS, 0,
         "Cannot sync TOPDOWN: " + eio + in_place, true},
        {"the folder's sync after a good rename", 1, false,
         "VORNTAL_SHIM_FILE=/ VORNTAL_SHIM_GOOD_CALLS=0 VORNTAL_SHIM_CALL=fsync", HOLDS_TONIGHTS, 0,
         "Cannot sync the folder of TOPDOWN: " + eio + in_place, true},
        {"killed before the first write", 1, true, on_topdown + "VORNTAL_SHIM_CALL=fwrite" + kill,
         HOLDS_LAST_NIGHTS, 0, "", false},
        {"killed before the length, last night's longer", 1, true,
         on_topdown + "VORNTAL_SHIM_CALL=ftruncate" + kill, HOLDS_MIXED, complete.size(), "", false},
        {"killed before the length, last night's shorter", -1, true,
         on_topdown + "VORNTAL_SHIM_CALL=ftruncate" + kill, HOLDS_TONIGHTS, 0, "", false},
    };
    std::string dir = Make_Temp_Dir(), side = Make_Temp_Dir();
    Write_File(dir + "/VORNTAL.CFG", config);
    Write_File(dir + "/DOWNLOAD.TXT", log);
    for (const CopyFaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old_report =
            c.last_night == 0 ? Report_Of_Size(complete.size()).substr(0, complete.size())
                              : Report_Of_Size(c.last_night < 0 ? complete.size() / 2
                                                                : complete.size() * 3 / 2);
        std::string expected = old_report;
        if (c.holds == HOLDS_TONIGHTS)
            expected = complete;
        if (c.holds == HOLDS_MIXED)
            expected = complete.substr(0, c.tonights_bytes) + old_report.substr(c.tonights_bytes);
        for (bool quiet : {false, true}) {
            if (quiet && c.line.empty())
                continue;
            SCOPED_TRACE(quiet ? "with -q" : "plain");
            unlink((dir + "/SHOWN").c_str());
            unlink((dir + "/TOPDOWN").c_str());
            if (c.linked)
                Put_Linked_Report(dir, old_report);
            else
                Write_File(dir + "/TOPDOWN", old_report);
            RunOptions options = With_Shim(c.shim);
            if (quiet)
                options.args = {"-q"};
            int status = Wait_Vorntal(Start_Vorntal(dir, side + "/out", options));
            std::string shown = Read_File(dir + "/TOPDOWN"), out = Read_File(side + "/out");
            EXPECT_TRUE(shown.size() == expected.size() &&
                        Past_The_Date(shown) == Past_The_Date(expected))
                << shown.size() << " bytes, " << expected.size() << " expected";
            if (c.linked) {
                EXPECT_EQ(Read_File(dir + "/SHOWN"), shown) << "the hard link was broken";
            }
            if (c.line.empty()) {
                EXPECT_EQ(status, -1);
                EXPECT_EQ(Temporary_Files_In(dir).size(), 1u) << "the killed run's temporary file";
                // The next run mends the report and clears what the killed run left.
                EXPECT_EQ(Wait_Vorntal(Start_Vorntal(dir, side + "/next", RunOptions())), 0);
                EXPECT_TRUE(Ends_With(Read_File(side + "/next"), ClosingLines));
                EXPECT_TRUE(Past_The_Date(Read_File(dir + "/SHOWN")) == Past_The_Date(complete));
            } else if (quiet) {
                EXPECT_EQ(status, c.replaced ? 0 : 1);
                EXPECT_EQ(Read_File(side + "/out.err"), c.line + "\n");
            } else {
                EXPECT_EQ(status, 0);
                std::string ending = (c.replaced ? ClosingLines : "\n\n") + c.line + "\n";
                EXPECT_TRUE(Ends_With(out, ending)) << out;
            }
            EXPECT_EQ(Temporary_Files_In(dir), std::vector<std::string>{});
        }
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
// the file kept; the plain TOPDOWN.TMP is no such name, and the report is
// written through the link to it.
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
