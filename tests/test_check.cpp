// `vorntal --check` over a table of directories: what it says of each, that
// it leaves each directory exactly as it was (listing, bytes, modes and
// modification times), and that a real run in the same directory then ends
// as the check said it would.
#include "common/dir_snapshot.h"
#include "common/log_text.h"
#include "common/run_checks.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const std::string Header = "What a run here would do (--check: nothing is changed)\n";
static const std::string NoLock = "Lock:     no run is working here\n";
static const std::string WouldWrite = "A run here would write TOPDOWN.\n";
static const std::string LastNight = "last night's report\r\n";

static const std::string Log = Log_Line("D", "PKZ204G.EXE") + Log_Line("U", "NEWGAME.ZIP") +
                               Log_Line("D", "DOOM.ZIP") + Log_Line("D", "PKZ204G.EXE");

// The seven colour lines of the default colours, each from `source`.
static std::string Default_Colour_Lines(const std::string &source)
{
    const char *const slots[][3] = {
        {"screen            ", "BLUE  ", "blue, digit 1"},
        {"border background ", "BLUE  ", "blue, digit 1"},
        {"border foreground ", "WHITE ", "bright white, digit F"},
        {"heading background", "BLUE  ", "blue, digit 1"},
        {"heading foreground", "YELLOW", "magenta, digit 5"},
        {"figures background", "BLUE  ", "blue, digit 1"},
        {"figures foreground", "BRED  ", "light red, digit C"},
    };
    std::string lines;
    for (const auto &slot : slots)
        lines += std::string("Colour:   ") + slot[0] + " " + slot[1] + "   " + slot[2] + " (" +
                 source + ")\n";
    return lines;
}

struct CheckCase {
    const char *name;
    const char *not_here;    // why the case cannot run here, or nullptr
    FileMap files;
    std::function<void(const std::string &dir)> prepare;
    bool unprivileged;
    unsigned dir_mode;
    std::string output;      // the whole output, or its lines in order when `whole` is false
    bool whole;
    int status;
};

// The output holds these lines in this order (others may stand between).
static bool Holds_In_Order(const std::string &output, const std::string &lines)
{
    size_t at = 0;
    for (const std::string &line : Text_Lines(lines)) {
        at = output.find(line + "\n", at);
        if (at == std::string::npos)
            return false;
        at += line.size() + 1;
    }
    return true;
}

TEST(Check, SaysWhatARunWouldDoAndChangesNothing)
{
    const FileMap night = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log},
                           {"TOPDOWN", LastNight}};
    FileMap no_config = night, eight_rows = night, pink = night, other_log = night;
    no_config.erase("VORNTAL.CFG");
    eight_rows["VORNTAL.CFG"] = Config_Text("DOWNLOAD.TXT", "8");
    pink["VORNTAL.CFG"] =
        Config_Text({"DOWNLOAD.TXT", "20", "PINK", "BLUE WHTIE", "BLUE YELLOW", "BLUE BRED"});
    other_log["VORNTAL.CFG"] = Config_Text("DL.TXT", "20");
    int lock_fd = -1;
    const CheckCase cases[] = {
        {"a good directory", nullptr, night, nullptr, false, 0777,
         Header + NoLock + "Settings: from VORNTAL.CFG\n" +
             "Log:      DOWNLOAD.TXT (VORNTAL.CFG): opens; Downloads : 3, Uploads : 1\n" +
             "Table:    20 rows (VORNTAL.CFG); TOPDOWN will have 37 lines; 8 rows fit a 25-line "
             "screen\n" +
             Default_Colour_Lines("VORNTAL.CFG") + "Report:   TOPDOWN: can be replaced\n" +
             WouldWrite,
         true, 0},
        {"no VORNTAL.CFG", nullptr, no_config, nullptr, false, 0777,
         Header + NoLock +
             "Settings: the defaults; VORNTAL.CFG is not there, and a run would write it\n" +
             "Log:      DOWNLOAD.TXT (default): opens; Downloads : 3, Uploads : 1\n" +
             "Table:    20 rows (default); TOPDOWN will have 37 lines; 8 rows fit a 25-line "
             "screen\n" +
             Default_Colour_Lines("default") + "Report:   TOPDOWN: can be replaced\n" + WouldWrite,
         true, 0},
        {"a table that fits the screen", nullptr, eight_rows, nullptr, false, 0777,
         "Table:    8 rows (VORNTAL.CFG); TOPDOWN will have 25 lines\n" + WouldWrite, false, 0},
        {"unknown colours", nullptr, pink, nullptr, false, 0777,
         "Unknown colour \"PINK\" in VORNTAL.CFG: the screen is BLUE.\n"
         "Unknown colour \"WHTIE\" in VORNTAL.CFG: the border foreground is WHITE.\n"
         "Colour:   screen             BLUE     blue, digit 1 (default)\n"
         "Colour:   border background  BLUE     blue, digit 1 (VORNTAL.CFG)\n"
         "Colour:   border foreground  WHITE    bright white, digit F (default)\n" +
             WouldWrite,
         false, 0},
        {"the log not there", nullptr, other_log, nullptr, false, 0777,
         "Log:      DL.TXT (VORNTAL.CFG): Cannot open DL.TXT or DL.TXT not found!\n"
         "Cannot open DL.TXT or DL.TXT not found!\n",
         false, 1},
        {"an unreadable log", nullptr, night,
         [](const std::string &dir) { chmod((dir + "/DOWNLOAD.TXT").c_str(), 0); }, true, 0777,
         "Log:      DOWNLOAD.TXT (VORNTAL.CFG): Cannot read DOWNLOAD.TXT: Permission denied\n"
         "Cannot read DOWNLOAD.TXT: Permission denied\n",
         false, 1},
        {"TOPDOWN a directory", nullptr, night,
         [](const std::string &dir) {
             unlink((dir + "/TOPDOWN").c_str());
             mkdir((dir + "/TOPDOWN").c_str(), 0755);
         },
         false, 0777,
         "Report:   TOPDOWN: Cannot write TOPDOWN: not a regular file\n"
         "Cannot write TOPDOWN: not a regular file\n",
         false, 1},
        {"TOPDOWN a link into another folder",
         Under_Wine() ? "the Windows build follows no symbolic link of its own" : nullptr, night,
         [](const std::string &dir) {
             mkdir((dir + "/BBS").c_str(), 0755);
             Write_File(dir + "/BBS/SCREEN", LastNight);
             unlink((dir + "/TOPDOWN").c_str());
             EXPECT_EQ(symlink("BBS/SCREEN", (dir + "/TOPDOWN").c_str()), 0);
         },
         false, 0777, "Report:   TOPDOWN, which leads to BBS/SCREEN: can be replaced\n" + WouldWrite,
         false, 0},
        {"a read-only directory",
         Under_Wine() ? "the Windows build cannot tell a folder's permissions before it makes a file"
                      : nullptr,
         night, nullptr, true, 0555,
         "Lock:     Cannot lock VORNTAL.LCK (Permission denied): nothing done.\n"
         "Cannot lock VORNTAL.LCK (Permission denied): nothing done.\n",
         false, 1},
        {"a directory named VORNTAL.LCK", nullptr, night,
         [](const std::string &dir) { mkdir((dir + "/VORNTAL.LCK").c_str(), 0755); }, false, 0777,
         "Lock:     Cannot lock VORNTAL.LCK (not a regular file): nothing done.\n"
         "Cannot lock VORNTAL.LCK (not a regular file): nothing done.\n",
         false, 1},
        {"TOPDOWN a link to a temporary file's name",
         Under_Wine() ? "the Windows build follows no symbolic link to its report" : nullptr, night,
         [](const std::string &dir) {
             unlink((dir + "/TOPDOWN").c_str());
             EXPECT_EQ(symlink("TOPDOWN.7.TMP", (dir + "/TOPDOWN").c_str()), 0);
         },
         false, 0777,
         "Lock:     Cannot write TOPDOWN: it leads to TOPDOWN.7.TMP, a temporary file's name\n"
         "Cannot write TOPDOWN: it leads to TOPDOWN.7.TMP, a temporary file's name\n",
         false, 1},
        {"another run holding the lock in the folder TOPDOWN leads to",
         Under_Wine() ? "the Windows build follows no symbolic link to its report" : nullptr, night,
         [&](const std::string &dir) {
             mkdir((dir + "/BBS").c_str(), 0755);
             unlink((dir + "/TOPDOWN").c_str());
             EXPECT_EQ(symlink("BBS/SCREEN", (dir + "/TOPDOWN").c_str()), 0);
             lock_fd = open((dir + "/BBS/VORNTAL.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
         },
         false, 0777,
         "Lock:     BBS/VORNTAL.LCK is held by a run working here now\n"
         "Another VORNTAL run is working here: nothing done.\n",
         false, 1},
        {"another run holding the lock",
         Under_Wine() ? "the test's lock is not one the Windows build's lock sees" : nullptr, night,
         [&](const std::string &dir) {
             lock_fd = open((dir + "/VORNTAL.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
         },
         false, 0777,
         "Lock:     VORNTAL.LCK is held by a run working here now\n"
         "Another VORNTAL run is working here: nothing done.\n",
         false, 1},
        {"another run writing the file TOPDOWN is one hard link of",
         Under_Wine() ? "the test's lock is not one the Windows build's lock sees" : nullptr, night,
         [&](const std::string &dir) {
             ASSERT_EQ(link((dir + "/TOPDOWN").c_str(), (dir + "/SHOWN").c_str()), 0);
             lock_fd = open((dir + "/SHOWN").c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
         },
         false, 0777,
         "Report:   TOPDOWN: Another VORNTAL run is writing TOPDOWN: nothing done.\n"
         "Another VORNTAL run is writing TOPDOWN: nothing done.\n",
         false, 1},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.not_here) {
            printf("skipped: %s (%s)\n", c.name, c.not_here);
            continue;
        }
        std::string before;
        RunOptions options;
        options.unprivileged = c.unprivileged;
        options.dir_mode = c.dir_mode;
        options.prepare = [&](const std::string &dir) {
            if (c.prepare)
                c.prepare(dir);
            if (c.unprivileged)
                chmod(dir.c_str(), c.dir_mode);
            before = Dir_Snapshot(dir);
        };
        options.keep_dir = true;
        options.args = {"--check"};
        RunResult check = Run_Vorntal(c.files, options);
        if (lock_fd >= 0)
            close(lock_fd);
        lock_fd = -1;
        std::string after = Dir_Snapshot(check.dir);
        Remove_Tree(check.dir);
        EXPECT_EQ(after, before);
        if (c.whole)
            EXPECT_EQ(check.transcript, c.output);
        else
            EXPECT_TRUE(Holds_In_Order(check.transcript, c.output)) << check.transcript;
        EXPECT_TRUE(Ends_With(check.transcript, Text_Lines(c.output).back() + "\n"));
        EXPECT_EQ(check.errors, "");
        EXPECT_EQ(check.exit_status, c.status);

        // A run in the same directory ends as the check said.
        options.args = {};
        options.keep_dir = false;
        RunResult run = Run_Vorntal(c.files, options);
        if (lock_fd >= 0)
            close(lock_fd);
        lock_fd = -1;
        std::vector<std::string> lines = Text_Lines(check.transcript);
        if (c.status == 0)
            EXPECT_TRUE(Ends_With(run.transcript, ClosingLines)) << run.transcript;
        else
            EXPECT_TRUE(Ends_With(run.transcript, lines.back() + "\n")) << run.transcript;
    }
}
