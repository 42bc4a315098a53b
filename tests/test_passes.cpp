// Whole runs over transfer logs: the counts and the progress figures on the
// console, the stop when there is nothing to rank, and large logs.
#include "common/log_text.h"
#include "common/run_checks.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>


static std::string Download_Line(const std::string &name)
{
    return Log_Line("D", name);
}

static std::string Upload_Line(const std::string &name)
{
    return Log_Line("U", name, "1900", "Sue Miller");
}

// A log from a pattern of record kinds: 'D' a download, 'U' an upload.
static std::string Log_Of(const std::string &kinds)
{
    std::string log;
    for (size_t k = 0; k < kinds.size(); k++) {
        std::string name = "F" + std::to_string(k) + ".ZIP";
        log += kinds[k] == 'D' ? Download_Line(name) : Upload_Line(name);
    }
    return log;
}

// The progress the parsing pass prints over records of the given kinds:
// before each record, downloads stored so far times 100 over downloads - 5,
// truncated toward zero; a multiple of 10 that differs from the last figure
// printed is printed after four backspaces with at least three digits.
// Nothing at all when the divisor is 0.
static std::string Progress(const std::string &kinds, long long downloads)
{
    std::string shown, last;
    long long stored = 0;
    for (char kind : kinds) {
        long long divisor = downloads - 5;
        if (divisor != 0 && stored * 100 / divisor % 10 == 0) {
            char figure[32];
            snprintf(figure, sizeof figure, "\b\b\b\b%.3lld%%", stored * 100 / divisor);
            if (figure != last)
                shown += figure;
            last = figure;
        }
        if (kind == 'D' && stored < downloads)
            stored++;
    }
    return shown;
}

// The figures in a progress text, in order.
static std::vector<std::string> Figures(const std::string &progress)
{
    std::vector<std::string> figures;
    size_t at = 0;
    while ((at = progress.find("\b\b\b\b", at)) != std::string::npos) {
        at += 4;
        size_t end = progress.find('%', at);
        figures.push_back(progress.substr(at, end + 1 - at));
        at = end;
    }
    return figures;
}

TEST(LogPasses, CountsDownloadsAndUploads)
{
    const std::string kinds = "DUDUD";
    std::string log = Log_Of(kinds);
    struct {
        const char *name;
        std::string log;
    } cases[] = {
        {"final line end", log},
        {"no final line end", log.substr(0, log.size() - 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", c.log}});
        EXPECT_EQ(r.exit_status, 0);
        // Three downloads: the divisor is -2, so the figures go negative.
        EXPECT_EQ(Progress(kinds, 3), "\b\b\b\b000%\b\b\b\b-050%\b\b\b\b-100%");
        EXPECT_EQ(r.transcript, Counted(3, 2) + Progress(kinds, 3) + ClosingLines);
        EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), 3);
        EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Uploaded Files"), 2);
        EXPECT_EQ(r.errors, "");
    }
}

TEST(LogPasses, ProgressFiguresAndTheLastOneShown)
{
    struct {
        const char *name;
        std::string kinds;
        long long downloads;
        std::vector<std::string> figures;
    } cases[] = {
        {"100 downloads", std::string(100, 'D'), 100,
         {"000%", "010%", "020%", "030%", "040%", "050%", "060%", "070%", "080%", "090%",
          "100%"}},
        // An upload record leaves the figure as it is: nothing is written.
        {"10 downloads behind uploads", "UDUDUDUDUDUDUDUDUDUD", 10,
         {"000%", "020%", "040%", "060%", "080%", "100%", "120%", "140%", "160%", "180%"}},
        {"37 downloads", std::string(20, 'D') + "UUU" + std::string(17, 'D'), 37,
         {"000%", "040%", "050%", "090%", "100%"}},
        {"4 downloads", "DDDD", 4, {"000%", "-100%", "-200%", "-300%"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log_Of(c.kinds)}});
        long long uploads = (long long)c.kinds.size() - c.downloads;
        std::string progress = Progress(c.kinds, c.downloads);
        EXPECT_EQ(Figures(progress), c.figures);
        EXPECT_EQ(r.transcript, Counted(c.downloads, uploads) + progress + ClosingLines);
        EXPECT_EQ(r.exit_status, 0);
    }
}

TEST(LogPasses, FiveDownloadsShowNoProgress)
{
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log_Of("DDUDDUD")}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.transcript, Counted(5, 2) + ClosingLines);
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), 5);
    EXPECT_EQ(r.errors, "");
}

// The counting pass takes the empty line for an upload and, since the line
// end is already read, skips the next line unseen. The parsing pass skips
// the empty line as white space after a speed and meets all three
// downloads; the table holds the two counted, in log order.
TEST(LogPasses, EmptyLineCountsAsUploadAndHidesTheNextLine)
{
    std::string log = Download_Line("FIRST.ZIP") + "\r\n" + Download_Line("SECOND.ZIP") +
                      Download_Line("THIRD.ZIP");
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.transcript, Counted(2, 1) + Progress("DDD", 2) + ClosingLines);
    const std::string &report = r.files["TOPDOWN"];
    EXPECT_EQ(Report_Figure(report, "Downloaded Files"), 2);
    EXPECT_EQ(Report_Figure(report, "Uploaded Files"), 1);
    EXPECT_NE(report.find("FIRST.ZIP"), std::string::npos);
    EXPECT_NE(report.find("SECOND.ZIP"), std::string::npos);
    EXPECT_EQ(report.find("THIRD.ZIP"), std::string::npos);
    EXPECT_EQ(r.errors, "");
}

// A night without downloads reads like any other: the counts, the one
// figure 000% and the closing lines, and a complete report of zeros.
TEST(LogPasses, NoDownloadsGivesACompleteReport)
{
    struct {
        const char *name;
        std::string log;
        long long uploads;
    } cases[] = {
        {"uploads only", Log_Of("UUU"), 3},
        {"empty log", "", 0},
        // The first empty line hides the second from the count.
        {"empty lines only", "\r\n\r\n\r\n", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", c.log}});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.transcript, Counted(0, c.uploads) + "\b\b\b\b000%" + ClosingLines);
        const std::string &report = r.files["TOPDOWN"];
        EXPECT_EQ(Count_Of(report, "\r\n"), 37u) << "the whole report, its 20 rows blank";
        EXPECT_EQ(Report_Figure(report, "Downloaded Files"), 0);
        EXPECT_EQ(Report_Figure(report, "Uploaded Files"), c.uploads);
        EXPECT_EQ(Report_Figure(report, "CPS Average"), 0);
        EXPECT_EQ(Report_Figure(report, "Different Filenames"), 0);
        EXPECT_EQ(r.errors, "");
    }
}

TEST(LogPasses, DownloadsWithoutUploadsComplete)
{
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", Log_Of("DDDDDDD")}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.transcript, Counted(7, 0) + Progress("DDDDDDD", 7) + ClosingLines);
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), 7);
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Uploaded Files"), 0);
    EXPECT_EQ(r.errors, "");
}

// A table of 100,000 entries, well past what a 16-bit index reaches; the
// file downloaded after the first 40,000 is taken 60,000 times.
TEST(LogPasses, HundredThousandDownloads)
{
    std::string kinds = "UUUUUUU" + std::string(100000, 'D');
    std::string log = Log_Of("UUUUUUU");
    for (int k = 0; k < 100000; k++)
        log += Download_Line(k < 40000 ? "EARLY" + std::to_string(k % 10) + ".ZIP" : "LATE.ZIP");
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}});
    EXPECT_EQ(r.exit_status, 0);
    std::string progress = Progress(kinds, 100000);
    EXPECT_EQ(Figures(progress).back(), "100%");
    EXPECT_EQ(Figures(progress).size(), 11u) << "each figure once";
    EXPECT_EQ(r.transcript, Counted(100000, 7) + progress + ClosingLines);
    const std::string &report = r.files["TOPDOWN"];
    EXPECT_EQ(Report_Figure(report, "Downloaded Files"), 100000);
    EXPECT_EQ(Report_Figure(report, "Different Filenames"), 11);
    size_t late = report.find("LATE.ZIP");
    ASSERT_NE(late, std::string::npos);
    EXPECT_NE(report.substr(late, report.find('\n', late) - late).find(" 60000 "),
              std::string::npos);
    EXPECT_EQ(r.errors, "");
}
