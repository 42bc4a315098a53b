// `vorntal --check` over a table of directories: what it says of each, in
// the run's order, that it leaves each directory exactly as it was (listing,
// bytes, modes and modification times), and that a real run in the same
// directory then ends as the check said it would; every refusing directory
// of the shared table ends the check on the run's own line; the report's
// length it gives is the length a run writes.
#include "common/dir_snapshot.h"
#include "common/log_text.h"
#include "common/refusals.h"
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

// Three D lines and one U line, which is where "Downloads : 3, Uploads : 1" in the expected
// outputs comes from. A change here must be carried over to those texts.
static const std::string Log = Log_Line("D", "PKZ204G.EXE") + Log_Line("U", "NEWGAME.ZIP") +
                               Log_Line("D", "DOOM.ZIP") + Log_Line("D", "PKZ204G.EXE");

// The seven colour lines of the default colours, each from `source`.
static std::string Default_Colour_Lines(const std::string &source)
{
    // Slot name, colour word and description. The blanks are part of the expected text: slot names
    // are padded to 18 characters and colour words to 6, so that the columns line up. The word
    // YELLOW stands for digit 5, which the output describes as magenta.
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
    std::string output;      // the whole output, or its lines in order when `whole` is false
    bool whole;
};

// The output holds these lines in this order (others may stand between).
static bool Holds_In_Order(const std::string &output, const std::string &lines)
{
    size_t at = 0;
    for (const std::string &line : Text_Lines(lines)) {
        at = output.find(line + "\n", at);
        if (at == std::string::npos)
            return false;
        // Continues behind the matched line and its newline. Without this, "Cannot read
        // DOWNLOAD.TXT: Permission denied" would be found in the tail of the "Log:" line that ends
        // with the same words, and the separate last line would go unchecked.
        at += line.size() + 1;
    }
    return true;
}

// Directories a run writes in: what the check says of each, and that the
// run then writes TOPDOWN.
TEST(Check, SaysWhatARunWouldDoAndChangesNothing)
{
    const FileMap night = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log},
                           {"TOPDOWN", LastNight}};
    FileMap no_config = night, eight_rows = night, pink = night;
    no_config.erase("VORNTAL.CFG");
    eight_rows["VORNTAL.CFG"] = Config_Text("DOWNLOAD.TXT", "8");
    pink["VORNTAL.CFG"] =
        Config_Text({"DOWNLOAD.TXT", "20", "PINK", "BLUE WHTIE", "BLUE YELLOW", "BLUE BRED"});
    const std::string counts = "Log:      Downloads : 3, Uploads : 1\n";
    const std::string twenty_rows = "TOPDOWN will have 37 lines; 8 rows fit a 25-line screen\n";
    const CheckCase cases[] = {
        {"a good directory", nullptr, night, nullptr,
         Header + NoLock + "Settings: from VORNTAL.CFG\n" + Default_Colour_Lines("VORNTAL.CFG") +
             "Log:      DOWNLOAD.TXT (VORNTAL.CFG): opens\n" + "Report:   TOPDOWN: can be replaced\n" +
             counts + "Table:    20 rows (VORNTAL.CFG); " + twenty_rows + WouldWrite,
         true},
        {"no VORNTAL.CFG", nullptr, no_config, nullptr,
         Header + NoLock +
             "Settings: the defaults; VORNTAL.CFG is not there, and a run would write it\n" +
             Default_Colour_Lines("default") + "Log:      DOWNLOAD.TXT (default): opens\n" +
             "Report:   TOPDOWN: can be replaced\n" + counts + "Table:    20 rows (default); " +
             twenty_rows + WouldWrite,
         true},
        {"a table that fits the screen", nullptr, eight_rows, nullptr,
         "Table:    8 rows (VORNTAL.CFG); TOPDOWN will have 25 lines\n" + WouldWrite, false},
        {"unknown colours", nullptr, pink, nullptr,
         "Unknown colour \"PINK\" in VORNTAL.CFG: the screen is BLUE.\n"
         "Unknown colour \"WHTIE\" in VORNTAL.CFG: the border foreground is WHITE.\n"
         "Colour:   screen             BLUE     blue, digit 1 (default)\n"
         "Colour:   border background  BLUE     blue, digit 1 (VORNTAL.CFG)\n"
         "Colour:   border foreground  WHITE    bright white, digit F (default)\n" +
             WouldWrite,
         false},
        {"TOPDOWN a link into another folder",
         Under_Wine() ? "the Windows build follows no symbolic link of its own" : nullptr, night,
         [](const std::string &dir) {
             mkdir((dir + "/BBS").c_str(), 0755);
             Write_File(dir + "/BBS/SCREEN", LastNight);
             unlink((dir + "/TOPDOWN").c_str());
             EXPECT_EQ(symlink("BBS/SCREEN", (dir + "/TOPDOWN").c_str()), 0);
         },
         "Report:   TOPDOWN, which leads to BBS/SCREEN: can be replaced\n" + WouldWrite, false},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.not_here) {
            printf("skipped: %s (%s)\n", c.name, c.not_here);
            continue;
        }
        std::string before;
        RunOptions options;
        options.prepare = [&](const std::string &dir) {
            if (c.prepare)
                c.prepare(dir);
            before = Dir_Snapshot(dir);
        };
        options.keep_dir = true;
        options.args = {"--check"};
        RunResult check = Run_Vorntal(c.files, options);
        std::string after = Dir_Snapshot(check.dir);
        Remove_Tree(check.dir);
        EXPECT_EQ(after, before);
        if (c.whole)
            EXPECT_EQ(check.transcript, c.output);
        else
            EXPECT_TRUE(Holds_In_Order(check.transcript, c.output)) << check.transcript;
        EXPECT_TRUE(Ends_With(check.transcript, WouldWrite));
        EXPECT_EQ(check.errors, "");
        EXPECT_EQ(check.exit_status, 0);

        options.args = {};
        options.keep_dir = false;
        RunResult run = Run_Vorntal(c.files, options);
        EXPECT_TRUE(Ends_With(run.transcript, ClosingLines)) << run.transcript;
    }
}

// Every refusing directory: the check goes on through every step, ends on
// the line the run ends on, with status 1, and changes nothing.
TEST(Check, EndsOnTheLineARefusedRunEndsOn)
{
    For_Each_Refusal(Log_Of(10000), [](const RefusalCase &c) {
        RefusalRun run = Run_Refusal(c, {"--check"});
        const RunResult &r = run.result;
        EXPECT_TRUE(Ends_With(r.transcript, "\n" + c.line + "\n")) << r.transcript;
        EXPECT_TRUE(Holds_In_Order(r.transcript, "Colour:   screen             BLUE     blue, digit 1 "
                                                 "(VORNTAL.CFG)\n") ||
                    Holds_In_Order(r.transcript, "Colour:   screen             BLUE     blue, digit 1 "
                                                 "(default)\n"))
            << "the settings are shown past a stop\n" << r.transcript;
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(run.after, run.before);
    });
}

// The report's length the check gives is that of the TOPDOWN a run then
// writes, whatever the table's size; so is the number of rows that fit the
// screen: the rows are the report's lines less its frame.
TEST(Check, TheReportsLengthIsTheLengthARunWrites)
{
    for (int rows : {1, 8, 20, 200}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const FileMap files = {{"VORNTAL.CFG", Config_Text("DOWNLOAD.TXT", std::to_string(rows))},
                               {"DOWNLOAD.TXT", Log}};
        RunOptions options;
        options.args = {"--check"};
        RunResult check = Run_Vorntal(files, options);
        RunResult run = Run_Vorntal(files);
        ASSERT_TRUE(run.files.count("TOPDOWN"));
        long long lines = (long long)Text_Lines(run.files["TOPDOWN"]).size();
        std::string expected = "Table:    " + std::to_string(rows) + " rows (VORNTAL.CFG); TOPDOWN will have " +
                               std::to_string(lines) + " lines";
        if (lines > 25)
            expected += "; " + std::to_string(25 - (lines - rows)) + " rows fit a 25-line screen";
        EXPECT_TRUE(Holds_In_Order(check.transcript, expected + "\n")) << check.transcript;
        EXPECT_EQ(check.exit_status, 0);
    }
}
