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

// The progress text of the figures given, each after four backspaces.
static std::string Progress_Of(const std::vector<std::string> &figures)
{
    std::string text;
    for (const std::string &figure : figures)
        text += "\b\b\b\b" + figure;
    return text;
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
        // Three downloads: only the closing figure.
        EXPECT_EQ(r.transcript, Counted(3, 2) + "\b\b\b\b100%" + ClosingLines);
        EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), 3);
        EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Uploaded Files"), 2);
        EXPECT_EQ(r.errors, "");
    }
}

// The figure is downloads stored before each record times 100 over
// downloads - 5, shown on each multiple of 10 it reaches, never above 100;
// with five downloads or fewer that divisor says nothing. A pass that read the
// log to its end closes on 100%.
TEST(LogPasses, ProgressFiguresAndTheLastOneShown)
{
    // "[U],Bob" is too short for its fields and takes the download line
    // after it into its own record: that download is counted, never stored.
    const std::string hidden = Repeat("[U],Bob\r\n" + Download_Line("GONE.ZIP"), 6);
    struct {
        const char *name;
        std::string log;
        long long downloads, uploads;
        std::vector<std::string> figures;
    } cases[] = {
        {"100 downloads", Log_Of(std::string(100, 'D')), 100, 0,
         {"000%", "010%", "020%", "030%", "040%", "050%", "060%", "070%", "080%", "090%",
          "100%"}},
        // An upload record leaves the figure as it is: nothing is written.
        // 100% comes after five downloads, and nothing after it.
        {"10 downloads behind uploads", Log_Of("UDUDUDUDUDUDUDUDUDUD"), 10, 10,
         {"000%", "020%", "040%", "060%", "080%", "100%"}},
        // 100% after 32 downloads, and not again.
        {"37 downloads", Log_Of(std::string(20, 'D') + "UUU" + std::string(17, 'D')), 37, 3,
         {"000%", "040%", "050%", "090%", "100%"}},
        {"6 downloads", Log_Of("DDUDDDD"), 6, 1, {"000%", "100%"}},
        {"5 downloads", Log_Of("DDUDDUD"), 5, 2, {"100%"}},
        {"4 downloads", Log_Of("DDDD"), 4, 0, {"100%"}},
        {"no downloads", Log_Of("UUU"), 0, 3, {"100%"}},
        // 20 of 26 counted downloads stored: 17 and 19 of them give 80% and
        // 90%, the 20th 95%; the log read to its end closes on 100%.
        {"damaged lines hide 6 downloads", Log_Of(std::string(20, 'D')) + hidden, 26, 6,
         {"000%", "080%", "090%", "100%"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", c.log}});
        EXPECT_EQ(r.transcript, Counted(c.downloads, c.uploads) + Progress_Of(c.figures) + ClosingLines);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.errors, "");
    }
}

// The figures of every table size from 6 to 130 downloads and a few larger
// ones, worked out by the rule record by record: each size moves the counts
// at which the figure reaches its multiples of 10, and below 100 downloads
// some multiples are never met.
TEST(LogPasses, ProgressFiguresAtEveryTableSize)
{
    std::vector<long long> sizes;
    for (long long d = 6; d <= 130; d++)
        sizes.push_back(d);
    for (long long d : {205, 999, 1003})
        sizes.push_back(d);
    for (long long downloads : sizes) {
        SCOPED_TRACE(downloads);
        std::vector<std::string> figures;
        long long last = -1;
        for (long long stored = 0; stored < downloads; stored++) {
            long long figure = std::min(100LL, stored * 100 / (downloads - 5));
            if (figure % 10 == 0 && figure != last) {
                char text[24];
                snprintf(text, sizeof text, "%03lld%%", figure);
                figures.push_back(text);
                last = figure;
            }
        }
        if (last != 100)
            figures.push_back("100%");
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig},
                                   {"DOWNLOAD.TXT", Log_Of("U" + std::string((size_t)downloads, 'D'))}});
        EXPECT_EQ(r.transcript, Counted(downloads, 1) + Progress_Of(figures) + ClosingLines);
        EXPECT_EQ(r.errors, "");
    }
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
    EXPECT_EQ(r.transcript, Counted(2, 1) + Progress_Of({"100%"}) + ClosingLines);
    const std::string &report = r.files["TOPDOWN"];
    EXPECT_EQ(Report_Figure(report, "Downloaded Files"), 2);
    EXPECT_EQ(Report_Figure(report, "Uploaded Files"), 1);
    EXPECT_NE(report.find("FIRST.ZIP"), std::string::npos);
    EXPECT_NE(report.find("SECOND.ZIP"), std::string::npos);
    EXPECT_EQ(report.find("THIRD.ZIP"), std::string::npos);
    EXPECT_EQ(r.errors, "");
}

// A night without downloads reads like any other: the counts, the closing
// figure 100% and the closing lines, and a complete report of zeros.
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
        EXPECT_EQ(r.transcript, Counted(0, c.uploads) + Progress_Of({"100%"}) + ClosingLines);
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
    EXPECT_EQ(r.transcript, Counted(7, 0) + Progress_Of({"000%", "050%", "100%"}) + ClosingLines);
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), 7);
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Uploaded Files"), 0);
    EXPECT_EQ(r.errors, "");
}

// A table of 100,000 entries, well past what a 16-bit index reaches; the
// file downloaded after the first 40,000 is taken 60,000 times.
TEST(LogPasses, HundredThousandDownloads)
{
    std::string log = Log_Of("UUUUUUU");
    for (int k = 0; k < 100000; k++)
        log += Download_Line(k < 40000 ? "EARLY" + std::to_string(k % 10) + ".ZIP" : "LATE.ZIP");
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}});
    EXPECT_EQ(r.exit_status, 0);
    // Each figure once.
    EXPECT_EQ(r.transcript, Counted(100000, 7) +
                                Progress_Of({"000%", "010%", "020%", "030%", "040%", "050%",
                                             "060%", "070%", "080%", "090%", "100%"}) +
                                ClosingLines);
    const std::string &report = r.files["TOPDOWN"];
    EXPECT_EQ(Report_Figure(report, "Downloaded Files"), 100000);
    EXPECT_EQ(Report_Figure(report, "Different Filenames"), 11);
    size_t late = report.find("LATE.ZIP");
    ASSERT_NE(late, std::string::npos);
    EXPECT_NE(report.substr(late, report.find('\n', late) - late).find(" 60000 "),
              std::string::npos);
    EXPECT_EQ(r.errors, "");
}
