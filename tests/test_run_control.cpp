// Whole runs of the built program, as a sysop makes them: the first run that
// writes VORNTAL.CFG, a run over a real log, and every way the run can be
// stopped by its files (no log, a report it cannot write, a log that is the
// report, a configuration it cannot read or write, a log it cannot read).
// Every run must end with status 0 and print nothing on standard error.
#include "common/log_text.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>


static const std::string MissingConfigLines = Missing_Config_Lines();

static const std::string OpeningLine = "Opening Stats file....\n";

// Two downloads and one upload.
static const std::string Log =
    "[D],Dave Hartley,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n"
    "[U],Ann Smith,12-01-2026,19:10,NEWGAME.ZIP,Z,0,3100\r\n"
    "[D],Ann Smith,12-01-2026,19:15,PKZ204G.EXE,Z,0,2400\r\n";
static const std::string LogCounts = "\nDownloads : 2\nUploads   : 1\n\n";

static bool Starts_With(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The report is a DOS text file: every LF has its CR.
static bool Has_CRLF_Lines(const std::string &bytes)
{
    for (size_t i = 0; i < bytes.size(); i++)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;
    return !bytes.empty() && Ends_With(bytes, "\r\n");
}

// A run that stops at `before`, then prints exactly one line that names `name`.
static void Expect_One_Line_After(const RunResult &r, const std::string &before,
                                  const std::string &name)
{
    ASSERT_TRUE(Starts_With(r.transcript, before)) << r.transcript;
    std::string rest = r.transcript.substr(before.size());
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "one line: " << rest;
    EXPECT_NE(rest.find(name), std::string::npos) << rest;
}

static void Expect_Clean_Exit(const RunResult &r)
{
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
}

TEST(RunControl, FirstRunWritesDefaultConfigAndStopsWithoutLog)
{
    RunResult r = Run_Vorntal({});
    Expect_Clean_Exit(r);
    EXPECT_EQ(r.transcript, Banner() + MissingConfigLines + OpeningLine +
                                "Cannot open DOWNLOAD.TXT or DOWNLOAD.TXT not found!\n");
    EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
    EXPECT_EQ(r.files.count("TOPDOWN"), 0u);
}

TEST(RunControl, SecondRunReadsThatConfigSilentlyAndWritesTheReport)
{
    RunResult first = Run_Vorntal({});
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", first.files["VORNTAL.CFG"]}, {"DOWNLOAD.TXT", Log}});
    Expect_Clean_Exit(r);
    EXPECT_TRUE(Starts_With(r.transcript, Banner() + OpeningLine + LogCounts)) << r.transcript;
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
    EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
    EXPECT_EQ(r.files["DOWNLOAD.TXT"], Log);
    EXPECT_TRUE(Starts_With(r.files["TOPDOWN"], "@X1F"));
    EXPECT_TRUE(Has_CRLF_Lines(r.files["TOPDOWN"]));
}

// A colour word that is no colour name is named on the console, one line per
// slot in file order, before the log is opened; the slot takes the default
// configuration's colour, so the report keeps valid colour codes.
TEST(RunControl, UnknownColourNamesAreNamedOnTheConsole)
{
    const struct {
        const char *what;
        std::string colours;   // lines 3 to 6
        std::string lines;     // what the console says
        std::string codes;     // the first line's codes, up to the date
    } cases[] = {
        {"one unknown name", "BLEU\r\nBLUE WHITE\r\nBLUE YELLOW\r\nBLUE BRED\r\n",
         "Unknown colour \"BLEU\" in VORNTAL.CFG: the screen is BLUE.\n", "@X1F"},
        // An overlong word is shown as it stands, control bytes show as
        // '?', and missing words are empty.
        {"every kind of unknown word",
         "black\r\nGRAU b\x01\x7Fx\r\nBLUEBLUEBLUE\r\n",
         "Unknown colour \"GRAU\" in VORNTAL.CFG: the border background is BLUE.\n"
         "Unknown colour \"b??x\" in VORNTAL.CFG: the border foreground is WHITE.\n"
         "Unknown colour \"BLUEBLUEBLUE\" in VORNTAL.CFG: the heading background is BLUE.\n"
         "Unknown colour \"\" in VORNTAL.CFG: the heading foreground is YELLOW.\n"
         "Unknown colour \"\" in VORNTAL.CFG: the figures background is BLUE.\n"
         "Unknown colour \"\" in VORNTAL.CFG: the figures foreground is BRED.\n",
         "@X0F"},
        {"every name known", "BLACK\r\nWHITE white\r\nGREY BYELLOW\r\nRED BRED\r\n", "", "@X0F"},
        // Up to 20 bytes are shown, then "..."; a NUL makes a word no name,
        // even one that reads BLUE up to it.
        {"long words and a NUL",
         "BLACK\r\nBLUEISHGREENISHGREYISHWHITE WHITE\r\nBLUE" + std::string(1, '\0') +
             "GREEN BYELLOW\r\nABCDEFGHIJKLMNOPQRST ABCDEFGHIJKLMNOPQRSTU\r\n",
         "Unknown colour \"BLUEISHGREENISHGREYI...\" in VORNTAL.CFG: the border background is BLUE.\n"
         "Unknown colour \"BLUE?GREEN\" in VORNTAL.CFG: the heading background is BLUE.\n"
         "Unknown colour \"ABCDEFGHIJKLMNOPQRST\" in VORNTAL.CFG: the figures background is BLUE.\n"
         "Unknown colour \"ABCDEFGHIJKLMNOPQRST...\" in VORNTAL.CFG: the figures foreground is "
         "BRED.\n",
         "@X0F"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = Run_Vorntal(
            {{"VORNTAL.CFG", "DOWNLOAD.TXT\r\n5\r\n" + c.colours}, {"DOWNLOAD.TXT", Log}});
        Expect_Clean_Exit(r);
        EXPECT_TRUE(Starts_With(r.transcript, Banner() + c.lines + OpeningLine + LogCounts))
            << r.transcript;
        EXPECT_TRUE(Ends_With(r.transcript, ClosingLines));
        EXPECT_TRUE(Starts_With(r.files["TOPDOWN"], c.codes + std::string(27, ' ')));
    }
}

TEST(RunControl, LongLogNameOpensTheLogByThatPath)
{
    const std::string nested = "bbs/logs/transfers/of/the/nightly/event/kept/for/years/DOWNLOAD.TXT";
    ASSERT_GT(nested.size(), 49u);
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute path" : "relative path");
        RunOptions options;
        options.prepare = [&](const std::string &dir) {
            for (size_t slash = nested.find('/'); slash != std::string::npos;
                 slash = nested.find('/', slash + 1))
                mkdir((dir + "/" + nested.substr(0, slash)).c_str(), 0755);
            Write_File(dir + "/" + nested, Log);
            std::string name = absolute ? dir + "/" + nested : nested;
            Write_File(dir + "/VORNTAL.CFG", Config_Text(name, "20"));
        };
        RunResult r = Run_Vorntal({}, options);
        Expect_Clean_Exit(r);
        EXPECT_TRUE(Starts_With(r.transcript, Banner() + OpeningLine + LogCounts)) << r.transcript;
        EXPECT_TRUE(Ends_With(r.transcript, ClosingLines));
        EXPECT_EQ(r.files.count("TOPDOWN"), 1u);
    }
}

TEST(RunControl, ExistingReportIsReplacedNotAppendedTo)
{
    const std::string old_report(200000, 'Z');
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log},
                               {"TOPDOWN", old_report}});
    Expect_Clean_Exit(r);
    const std::string &report = r.files["TOPDOWN"];
    EXPECT_TRUE(Starts_With(report, "@X1F"));
    EXPECT_LT(report.size(), old_report.size());
    EXPECT_EQ(report.find("ZZZ"), std::string::npos);
}

// TOPDOWN is replaced whole, and as it stood: a link into another folder
// keeps leading to the new report, hard links all show it, the mode and
// the owner stay, and a leftover temporary file of a killed run is no
// obstacle.
TEST(RunControl, ReplacedReportKeepsItsLinksModeAndOwner)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> prepare;
        const char *report;       // where the new report must be found
        const char *other_name;   // another name that must show it, or nullptr
        unsigned mode;            // its mode afterwards
        bool owned_by_nobody;
        bool posix_only;          // modes, owners and symbolic links
    };
    const std::string last_night = "last night's report\r\n";
    auto old_report = [&](const std::string &path, unsigned mode) {
        Write_File(path, last_night);
        chmod(path.c_str(), mode);
    };
    const Case cases[] = {
        {"a new report", nullptr, "TOPDOWN", nullptr, 0644, false, true},
        {"a report of mode 0640 owned by another user",
         [&](const std::string &dir) {
             old_report(dir + "/TOPDOWN", 0640);
             ASSERT_EQ(chown((dir + "/TOPDOWN").c_str(), 65534, 65534), 0);
         },
         "TOPDOWN", nullptr, 0640, true, true},
        {"a symbolic link into the BBS's folder",
         [&](const std::string &dir) {
             mkdir((dir + "/display").c_str(), 0755);
             old_report(dir + "/display/BULLETIN", 0664);
             ASSERT_EQ(symlink("display/BULLETIN", (dir + "/TOPDOWN").c_str()), 0);
         },
         "display/BULLETIN", nullptr, 0664, false, true},
        {"a hard link",
         [&](const std::string &dir) {
             old_report(dir + "/TOPDOWN", 0644);
             ASSERT_EQ(link((dir + "/TOPDOWN").c_str(), (dir + "/SHOWN").c_str()), 0);
         },
         "TOPDOWN", "SHOWN", 0644, false, false},
        // A killed run's leftover that is a link: the link goes, the log
        // it leads to stays.
        {"a leftover temporary file that is a link to the log",
         [&](const std::string &dir) {
             old_report(dir + "/TOPDOWN", 0644);
             ASSERT_EQ(symlink("DOWNLOAD.TXT", (dir + "/TOPDOWN.1.TMP").c_str()), 0);
         },
         "TOPDOWN", nullptr, 0644, false, true},
    };
    mode_t old_mask = umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool posix = !Under_Wine();
        if ((c.posix_only && !posix) || (c.owned_by_nobody && !Running_As_Root()))
            continue;
        RunOptions options;
        options.prepare = c.prepare;
        options.keep_dir = true;
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log}}, options);
        Expect_Clean_Exit(r);
        EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
        std::string report = Read_File(r.dir + "/" + c.report);
        struct stat st = {}, at_other = {};
        stat((r.dir + "/" + c.report).c_str(), &st);
        if (c.other_name) {
            EXPECT_EQ(Read_File(r.dir + "/" + c.other_name), report);
            stat((r.dir + "/" + c.other_name).c_str(), &at_other);
        }
        bool temporary_left =
            !Temporary_Files_In(r.dir).empty() || !Temporary_Files_In(r.dir + "/display").empty();
        Remove_Tree(r.dir);
        EXPECT_TRUE(Starts_With(report, "@X1F")) << report.substr(0, 200);
        EXPECT_TRUE(Has_CRLF_Lines(report));
        EXPECT_FALSE(temporary_left);
        EXPECT_EQ(r.files["DOWNLOAD.TXT"], Log);
        if (c.other_name) {
            EXPECT_EQ(st.st_ino, at_other.st_ino) << "the hard link was broken";
        }
        if (posix) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, c.owned_by_nobody ? 65534u : geteuid());
        }
    }
    umask(old_mask);
}

struct ReportCase {
    const char *what;
    bool unprivileged;
    unsigned dir_mode;
    std::function<void(const std::string &)> prepare;
};

// The report cannot be created: one line naming TOPDOWN, the log untouched,
// and no figures read.
TEST(RunControl, UnwritableReportEndsTheRunWithOneLine)
{
    const ReportCase cases[] = {
        {"a directory named TOPDOWN", false, 0777,
         [](const std::string &dir) { mkdir((dir + "/TOPDOWN").c_str(), 0755); }},
        {"a read-only TOPDOWN", true, 0777,
         [](const std::string &dir) {
             Write_File(dir + "/TOPDOWN", "last night's report\r\n");
             chmod((dir + "/TOPDOWN").c_str(), 0444);
         }},
    };
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.prepare = c.prepare;
        options.unprivileged = c.unprivileged;
        options.dir_mode = c.dir_mode;
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log}}, options);
        Expect_Clean_Exit(r);
        Expect_One_Line_After(r, Banner() + OpeningLine, "TOPDOWN");
        EXPECT_EQ(r.files["DOWNLOAD.TXT"], Log);
        if (r.files.count("TOPDOWN")) {
            EXPECT_EQ(r.files["TOPDOWN"], "last night's report\r\n");
        }
    }
}

// The report's writes fail (here at a file-size limit, as `ulimit -f` sets
// one; a full disk is the fault suite's): no "Writing Reports" claim, one
// line naming TOPDOWN, and last night's report kept byte for byte.
TEST(RunControl, ReportWriteFailureKeepsLastNightsReport)
{
    if (Under_Wine())
        GTEST_SKIP() << "Wine itself writes files under the run's file-size limit";
    const std::string last_night(5000, 'L');
    RunOptions options;
    options.file_size_limit = 1000;
    RunResult r = Run_Vorntal(
        {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log}, {"TOPDOWN", last_night}}, options);
    Expect_Clean_Exit(r);
    EXPECT_TRUE(Ends_With(r.transcript, "\n\nCannot write TOPDOWN: File too large\n")) << r.transcript;
    EXPECT_EQ(r.transcript.find("Writing Reports"), std::string::npos);
    EXPECT_EQ(r.files["TOPDOWN"], last_night);
    EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
    EXPECT_EQ(r.files["DOWNLOAD.TXT"], Log);
}

struct SameFileCase {
    const char *what;
    std::string config_log_name;
    std::function<void(const std::string &)> prepare;   // leaves the log in `real`
    const char *real;
};

static void Link(const std::string &dir, const char *target, const char *name, bool hard)
{
    std::string to = dir + "/" + name;
    int rc = hard ? link((dir + "/" + target).c_str(), to.c_str()) : symlink(target, to.c_str());
    ASSERT_EQ(rc, 0);
}

// The log named by the configuration is the report itself: opening the
// report would truncate the log, so the run stops before that.
TEST(RunControl, LogThatIsTheReportIsNeverTruncated)
{
    auto log_as = [](const char *name) {
        return [name](const std::string &dir) { Write_File(dir + "/" + name, Log); };
    };
    const SameFileCase cases[] = {
        {"line 1 names TOPDOWN", "TOPDOWN", log_as("TOPDOWN"), "TOPDOWN"},
        {"the log is a symbolic link to TOPDOWN", "DOWNLOAD.TXT",
         [&](const std::string &dir) {
             log_as("TOPDOWN")(dir);
             Link(dir, "TOPDOWN", "DOWNLOAD.TXT", false);
         },
         "TOPDOWN"},
        {"TOPDOWN is a symbolic link to the log", "DOWNLOAD.TXT",
         [&](const std::string &dir) {
             log_as("DOWNLOAD.TXT")(dir);
             Link(dir, "DOWNLOAD.TXT", "TOPDOWN", false);
         },
         "DOWNLOAD.TXT"},
        {"the log is a hard link to TOPDOWN", "CALLERS.LOG",
         [&](const std::string &dir) {
             log_as("TOPDOWN")(dir);
             Link(dir, "TOPDOWN", "CALLERS.LOG", true);
         },
         "TOPDOWN"},
    };
    for (const SameFileCase &c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.prepare = c.prepare;
        RunResult r = Run_Vorntal(
            {{"VORNTAL.CFG", Config_Text(c.config_log_name, "20")}},
            options);
        Expect_Clean_Exit(r);
        Expect_One_Line_After(r, Banner() + OpeningLine, "TOPDOWN");
        EXPECT_EQ(r.files[c.real], Log);
    }
}

// The sysop's file stays as it was, and the run goes on with the defaults:
// the default log is read, not the one the file names.
TEST(RunControl, UnreadableConfigIsLeftAsItWas)
{
    const std::string config = "CALLERS.LOG\r\n5\r\nRED\r\nRED WHITE\r\nRED YELLOW\r\nRED BRED\r\n";
    RunOptions options;
    options.unprivileged = true;
    options.keep_dir = true;
    options.prepare = [](const std::string &dir) { chmod((dir + "/VORNTAL.CFG").c_str(), 0200); };
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", config}, {"DOWNLOAD.TXT", Log}}, options);
    Expect_Clean_Exit(r);

    const std::string path = r.dir + "/VORNTAL.CFG";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0200u);
    chmod(path.c_str(), 0600);
    EXPECT_EQ(Read_File(path), config);
    Remove_Tree(r.dir);

    ASSERT_TRUE(Starts_With(r.transcript, Banner())) << r.transcript;
    std::string message = r.transcript.substr(Banner().size());
    message = message.substr(0, message.find(OpeningLine));
    EXPECT_NE(message.find("VORNTAL.CFG"), std::string::npos) << message;
    EXPECT_EQ(message.find("not found"), std::string::npos) << "the file is there: " << message;
    EXPECT_NE(r.transcript.find(OpeningLine + LogCounts), std::string::npos) << r.transcript;
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines));
    EXPECT_TRUE(Starts_With(r.files["TOPDOWN"], "@X1F"));
}

// No VORNTAL.CFG and none can be written: the two lines and why, then the
// defaults.
// The BBS's directory is read-only and TOPDOWN leads into its writable
// display folder, where the lock and the temporary report go.
TEST(RunControl, MissingConfigInReadOnlyDirectoryRunsOnDefaults)
{
    if (Under_Wine())
        GTEST_SKIP() << "the Windows build follows no symbolic link to its report";
    RunOptions options;
    options.unprivileged = true;
    options.dir_mode = 0555;
    options.keep_dir = true;
    options.prepare = [](const std::string &dir) {
        ASSERT_EQ(mkdir((dir + "/display").c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir + "/display").c_str(), 0777), 0);
        ASSERT_EQ(symlink("display/BULLETIN", (dir + "/TOPDOWN").c_str()), 0);
    };
    RunResult r = Run_Vorntal({{"DOWNLOAD.TXT", Log}}, options);
    std::string report = Read_File(r.dir + "/display/BULLETIN");
    bool locked_there = access((r.dir + "/display/VORNTAL.LCK").c_str(), F_OK) == 0;
    auto left = Temporary_Files_In(r.dir + "/display");
    Remove_Tree(r.dir);
    Expect_Clean_Exit(r);
    EXPECT_NE(r.transcript.find(Banner() + Missing_Config_Lines(strerror(EACCES)) + OpeningLine),
              std::string::npos)
        << r.transcript;
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
    EXPECT_EQ(r.files.count("VORNTAL.CFG"), 0u);
    EXPECT_TRUE(Starts_With(report, "@X1F"));
    EXPECT_TRUE(locked_there);
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A log that cannot be read (here a directory): one line naming it and no
// figures from half-read data.
TEST(RunControl, LogReadErrorEndsTheRunWithOneLine)
{
    RunOptions options;
    options.prepare = [](const std::string &dir) { mkdir((dir + "/LOGDIR").c_str(), 0755); };
    const std::string last_night = "last night's report\r\n";
    RunResult r = Run_Vorntal(
        {{"VORNTAL.CFG", Config_Text("LOGDIR", "20")},
         {"TOPDOWN", last_night}},
        options);
    Expect_Clean_Exit(r);
    Expect_One_Line_After(r, Banner() + OpeningLine, "LOGDIR");
    EXPECT_EQ(r.transcript.find("Downloads"), std::string::npos);
    // The log is found unreadable before the report is opened for writing.
    EXPECT_EQ(r.files["TOPDOWN"], last_night);
}
