// Quiet runs (-q), as a scheduler starts them, for each way a night can
// end, and a --check that is stopped.
#include "harness.h"
#include "common/fault_runs.h"
#include "common/log_text.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
         With_Shim("VORNTAL_SHIM_GOOD_CALLS=" + std::to_string(1 + blocks + 2)),
         "Cannot read DOWNLOAD.TXT: Input/output error\n", 1},
        {"a stop by a signal", shim_not_here, night, nullptr,
         With_Shim("VORNTAL_SHIM_GOOD_CALLS=" + std::to_string(1 + blocks + 2) +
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
    RunOptions options = With_Shim("VORNTAL_SHIM_GOOD_CALLS=3 VORNTAL_SHIM_SIGNAL=" +
                                   std::to_string(SIGINT));
    options.args = {"--check"};
    RunResult r = Run_Vorntal(files, options);
    EXPECT_TRUE(Ends_With(r.transcript, "\n\nRun stopped: TOPDOWN left as it was.\n")) << r.transcript;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.files.size(), files.size());
}
