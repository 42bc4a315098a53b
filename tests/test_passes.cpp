// Whole runs over transfer logs: the counts and the progress figures on the
// console, the stop when there is nothing to rank, large logs, and a log
// that the BBS appends to or cuts back while the run reads it.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

static const std::string Config =
    "DOWNLOAD.TXT\r\n20\r\nBLUE\r\nBLUE WHITE\r\nBLUE YELLOW\r\nBLUE BRED\r\n";
static const std::string Reading = "Reading Download records......    ";
static const std::string Closing = "\n\nWriting Reports to disk....   \n\n";

static std::string Download_Line(const std::string &name)
{
    return "[D],Dave Hartley,12-01-2026,19:02," + name + ",Z,0,2280\r\n";
}

static std::string Upload_Line(const std::string &name)
{
    return "[U],Sue Miller,12-01-2026,20:15," + name + ",Z,0,1900\r\n";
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

static std::string Counts(long long downloads, long long uploads)
{
    return Banner() + "Opening Stats file....\n" + "\nDownloads : " + std::to_string(downloads) +
           "\nUploads   : " + std::to_string(uploads) + "\n\n" + Reading;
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

// The number the report shows in front of a label of its totals box.
static long long Report_Figure(const std::string &report, const std::string &label)
{
    size_t at = report.find(label);
    if (at == std::string::npos)
        return -1;
    while (at > 0 && report[at - 1] == ' ')
        at--;
    size_t end = at;
    while (at > 0 && isdigit((unsigned char)report[at - 1]))
        at--;
    return at == end ? -1 : std::stoll(report.substr(at, end - at));
}

static size_t Count_Of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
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
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", c.log}});
        EXPECT_EQ(r.exit_status, 0);
        // Three downloads: the divisor is -2, so the figures go negative.
        EXPECT_EQ(Progress(kinds, 3), "\b\b\b\b000%\b\b\b\b-050%\b\b\b\b-100%");
        EXPECT_EQ(r.transcript, Counts(3, 2) + Progress(kinds, 3) + Closing);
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
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", Log_Of(c.kinds)}});
        long long uploads = (long long)c.kinds.size() - c.downloads;
        std::string progress = Progress(c.kinds, c.downloads);
        EXPECT_EQ(Figures(progress), c.figures);
        EXPECT_EQ(r.transcript, Counts(c.downloads, uploads) + progress + Closing);
        EXPECT_EQ(r.exit_status, 0);
    }
}

TEST(LogPasses, FiveDownloadsShowNoProgress)
{
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", Log_Of("DDUDDUD")}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.transcript, Counts(5, 2) + Closing);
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
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", log}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.transcript, Counts(2, 1) + Progress("DDD", 2) + Closing);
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
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", c.log}});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.transcript, Counts(0, c.uploads) + "\b\b\b\b000%" + Closing);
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
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", Log_Of("DDDDDDD")}});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.transcript, Counts(7, 0) + Progress("DDDDDDD", 7) + Closing);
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
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", log}});
    EXPECT_EQ(r.exit_status, 0);
    std::string progress = Progress(kinds, 100000);
    EXPECT_EQ(Figures(progress).back(), "100%");
    EXPECT_EQ(Figures(progress).size(), 11u) << "each figure once";
    EXPECT_EQ(r.transcript, Counts(100000, 7) + progress + Closing);
    const std::string &report = r.files["TOPDOWN"];
    EXPECT_EQ(Report_Figure(report, "Downloaded Files"), 100000);
    EXPECT_EQ(Report_Figure(report, "Different Filenames"), 11);
    size_t late = report.find("LATE.ZIP");
    ASSERT_NE(late, std::string::npos);
    EXPECT_NE(report.substr(late, report.find('\n', late) - late).find(" 60000 "),
              std::string::npos);
    EXPECT_EQ(r.errors, "");
}

// ---------------------------------------------------------------- a live log

// The BBS at work beside the run: a child process that waits until the run
// has created TOPDOWN.TMP (the log is open by then), changes the log with
// `change` over and over until the finished report stands as TOPDOWN (both
// passes are over by then), and exits with the number of changes it made in
// that time. The run's whole reading of the log lies in that window. A run
// that never gets so far is ended by Stop_Log_Writer.
static pid_t Start_Log_Writer(const std::string &dir, void (*change)(int fd, int round))
{
    std::string log = dir + "/DOWNLOAD.TXT", report = dir + "/TOPDOWN", stop = dir + "/STOP";
    std::string being_written = dir + "/TOPDOWN.TMP";
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int fd = open(log.c_str(), O_RDWR | O_APPEND);
    time_t give_up = time(nullptr) + 60;
    struct stat st;
    while (stat(being_written.c_str(), &st) != 0 && stat(stop.c_str(), &st) != 0 &&
           time(nullptr) < give_up)
        usleep(50);
    int rounds = 0;
    while (stat(report.c_str(), &st) != 0 && stat(stop.c_str(), &st) != 0 &&
           time(nullptr) < give_up) {
        change(fd, rounds);
        rounds++;
        usleep(200);
    }
    _exit(rounds > 250 ? 250 : rounds);
}

static int Stop_Log_Writer(pid_t pid, const std::string &dir)
{
    Write_File(dir + "/STOP", "");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// New download lines, written in pieces that end mid-line, as a writer's
// buffer would reach the disk.
static const std::string Appended = [] {
    std::string lines;
    for (int k = 0; k < 100; k++)
        lines += Download_Line("NEW" + std::to_string(k) + ".ZIP");
    return lines;
}();

static void Append_Piece(int fd, int round)
{
    const size_t piece = 1000;
    size_t at = (size_t)round * piece % Appended.size();
    size_t n = std::min(piece, Appended.size() - at);
    if (write(fd, Appended.data() + at, n) != (ssize_t)n)
        _exit(255);
}

static const size_t LiveLogLines = 300000;

static std::string Live_Log()
{
    std::string log;
    for (size_t k = 0; k < LiveLogLines; k++)
        log += k % 100 == 0 ? Upload_Line("UP.ZIP") : Download_Line("OLD" + std::to_string(k % 500) + ".ZIP");
    return log;
}

// Splits a completed run's transcript into its two counts; false when the
// transcript is not that of a run that went through.
static bool Read_Counts(const std::string &transcript, long long *downloads, long long *uploads)
{
    std::string head = Banner() + "Opening Stats file....\n\nDownloads : ";
    if (transcript.compare(0, head.size(), head) != 0 || transcript.size() < Closing.size() ||
        transcript.compare(transcript.size() - Closing.size(), Closing.size(), Closing) != 0)
        return false;
    if (sscanf(transcript.c_str() + head.size(), "%lld\nUploads   : %lld", downloads, uploads) != 2)
        return false;
    std::string counts = Counts(*downloads, *uploads);
    return transcript.compare(0, counts.size(), counts) == 0;
}

static size_t Download_Lines(const std::string &log)
{
    return Count_Of("\n" + log, "\n[D]");
}

TEST(LiveLog, LinesAppendedWhileTheRunReads)
{
    std::string log = Live_Log();
    pid_t writer = -1;
    RunOptions options;
    options.keep_dir = true;
    options.prepare = [&](const std::string &dir) { writer = Start_Log_Writer(dir, Append_Piece); };
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", log}}, options);
    ASSERT_GT(writer, 0);
    int appends = Stop_Log_Writer(writer, r.dir);
    std::string grown = Read_File(r.dir + "/DOWNLOAD.TXT");
    Remove_Tree(r.dir);

    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_GT(appends, 0) << "the log did not grow while the run read it";
    long long downloads = -1, uploads = -1;
    ASSERT_TRUE(Read_Counts(r.transcript, &downloads, &uploads)) << r.transcript.substr(0, 300);
    EXPECT_GE(downloads, (long long)Download_Lines(log));
    EXPECT_LE(downloads, (long long)Download_Lines(grown));
    // A cut line at the end may count as one more upload.
    EXPECT_GE(uploads, (long long)(LiveLogLines / 100));
    EXPECT_LE(uploads, (long long)(LiveLogLines / 100) + 1);
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), downloads);
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Uploaded Files"), uploads);
}

// The BBS cutting its log back to half and writing the rest again, over and
// over: whatever each pass sees, the run ends normally and the report shows
// what the counting pass counted.
static void Cut_And_Restore(int fd, int round)
{
    static std::string tail;
    struct stat st;
    fstat(fd, &st);
    if (round % 2 == 0) {
        off_t half = st.st_size / 2;
        tail.resize((size_t)(st.st_size - half));
        if (pread(fd, &tail[0], tail.size(), half) < 0 || ftruncate(fd, half) != 0)
            _exit(255);
    } else if (write(fd, tail.data(), tail.size()) != (ssize_t)tail.size()) {
        _exit(255);
    }
}

TEST(LiveLog, LogCutBackWhileTheRunReads)
{
    std::string log = Live_Log();
    pid_t writer = -1;
    RunOptions options;
    options.keep_dir = true;
    options.prepare = [&](const std::string &dir) { writer = Start_Log_Writer(dir, Cut_And_Restore); };
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DOWNLOAD.TXT", log}}, options);
    ASSERT_GT(writer, 0);
    int changes = Stop_Log_Writer(writer, r.dir);
    Remove_Tree(r.dir);

    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_GT(changes, 0) << "the log was not changed while the run read it";
    long long downloads = -1, uploads = -1;
    ASSERT_TRUE(Read_Counts(r.transcript, &downloads, &uploads)) << r.transcript.substr(0, 300);
    EXPECT_GE(downloads, (long long)Download_Lines(log.substr(0, log.size() / 2)));
    EXPECT_LE(downloads, (long long)Download_Lines(log));
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), downloads);
}
