// Quiet runs (-q), as a scheduler starts them, for each way a night can
// end (the refusals from the shared table), and a --check that is stopped.
#include "harness.h"
#include "common/fault_runs.h"
#include "common/refusals.h"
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
    RunOptions options;
    std::string errors;
    int status;
};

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
    const QuietCase cases[] = {
        {"a good night", nullptr, night, {}, "", 0},
        {"the default configuration written", nullptr, no_config, {},
         "Cannot open VORNTAL.CFG or VORNTAL.CFG not found!\nUsing default settings.\n", 0},
        {"an unknown colour", nullptr, pink, {},
         "Unknown colour \"PINK\" in VORNTAL.CFG: the screen is BLUE.\n", 0},
        {"a read error", shim_not_here, night,
         With_Shim("VORNTAL_SHIM_GOOD_CALLS=" + std::to_string(1 + blocks + 2)),
         "Cannot read DOWNLOAD.TXT: Input/output error\n", 1},
        {"a stop by a signal", shim_not_here, night,
         With_Shim("VORNTAL_SHIM_GOOD_CALLS=" + std::to_string(1 + blocks + 2) +
                   " VORNTAL_SHIM_SIGNAL=" + std::to_string(SIGTERM)),
         "Run stopped: TOPDOWN left as it was.\n", 1},
        // Its line has nowhere to go; the status still tells.
        {"the log missing, standard streams closed",
         Under_Wine() ? "Wine's own loader does not start with its standard streams closed" : nullptr,
         no_log, Streams_Closed(), "", 1},
    };
    for (const QuietCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.not_here) {
            printf("skipped: %s (%s)\n", c.name, c.not_here);
            continue;
        }
        RunOptions options = c.options;
        options.args = {"-q"};
        RunResult r = Run_Vorntal(c.files, options);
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
}

// Every refusing directory: nothing on standard output, the run's line
// alone on standard error, status 1, last night's TOPDOWN as it was.
TEST(Quiet, ARefusedRunSaysItsLineAloneOnStandardError)
{
    For_Each_Refusal(Log_Of(10000), [](const RefusalCase &c) {
        RefusalRun run = Run_Refusal(c, {"-q"});
        EXPECT_EQ(run.result.transcript, "");
        EXPECT_EQ(run.result.errors, c.line + "\n");
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_EQ(run.report_after, run.report_before);
    });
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
