// A BBS at work beside the run: appending to the log in pieces and in whole
// lines as fast as it can, cutting it back and writing it again, and cutting
// it short between the two passes. Whatever each pass sees, the run ends
// normally, nothing the BBS wrote is lost, and the report is complete and
// shows what the counting pass counted.
#include "common/log_cut.h"
#include "common/log_text.h"
#include "common/run_checks.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------- the BBS

// What a step of the BBS works with: the run's directory and process, and
// the log, open for reading and appending.
struct BbsType {
    std::string dir, log;
    int run_pid;
    int fd;
    int changes;            // changes of the log made so far
    std::string watched;    // for a step that watches the run's reading
};

// One step of the BBS: at most one change of the log; false once the BBS is
// done. A step whose change fails ends the BBS with status 255.
using BbsStep = std::function<bool(BbsType &)>;

static bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The BBS as a child process beside the run whose process and directory the
// harness hands to RunOptions::started: it opens the log, then makes steps
// until a step says it is done, Stop_Bbs asks it to stop, or a minute has
// passed. Returns once the log is open, so that the run surely has the BBS at
// work beside it.
static pid_t Start_Bbs(int run_pid, const std::string &dir, const BbsStep &step)
{
    int opened[2];
    if (pipe(opened) != 0)
        return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(opened[1]);
        char c;
        if (read(opened[0], &c, 1) != 1)
            pid = -1;
        close(opened[0]);
        return pid;
    }
    BbsType bbs = {dir, dir + "/DOWNLOAD.TXT", run_pid, -1, 0, ""};
    bbs.fd = open(bbs.log.c_str(), O_RDWR | O_APPEND);
    if (bbs.fd < 0 || write(opened[1], "1", 1) != 1)
        _exit(255);
    time_t give_up = time(nullptr) + 60;
    while (!Exists(dir + "/STOP") && time(nullptr) < give_up && step(bbs)) {
    }
    _exit(std::min(bbs.changes, 250));
}

// Stops the BBS; the number of changes it made (at most 250), or -1 when one
// of them failed.
static int Stop_Bbs(pid_t pid, const std::string &dir)
{
    Write_File(dir + "/STOP", "");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

// A step that changes the log with `change` from the moment the run has
// created its temporary report (the log is open by then) until the finished report
// stands as TOPDOWN (both passes are over by then): the run's whole reading
// of the log lies in that window.
static BbsStep During_The_Passes(void (*change)(BbsType &))
{
    return [change](BbsType &bbs) {
        if (bbs.changes == 0 && Temporary_Files_In(bbs.dir).empty()) {
            usleep(50);
            return true;
        }
        if (Exists(bbs.dir + "/TOPDOWN"))
            return false;
        change(bbs);
        bbs.changes++;
        usleep(200);
        return true;
    };
}

// ---------------------------------------------------------------- what the run shows

// Splits a completed run's transcript into its two counts; false when the
// transcript is not that of a run that went through.
static bool Read_Counts(const std::string &transcript, long long *downloads, long long *uploads)
{
    std::string head = Banner() + "Opening Stats file....\n\nDownloads : ";
    if (transcript.compare(0, head.size(), head) != 0 || !Ends_With(transcript, ClosingLines))
        return false;
    if (sscanf(transcript.c_str() + head.size(), "%lld\nUploads   : %lld", downloads, uploads) != 2)
        return false;
    std::string counts = Counted(*downloads, *uploads);
    return transcript.compare(0, counts.size(), counts) == 0;
}

// Lines of the log that start as a download.
static size_t Download_Lines(const std::string &log)
{
    return Count_Of("\n" + log, "\n[D]");
}

// The value of the "Downloads : " line of a transcript.
static long long Downloads_Shown(const std::string &transcript)
{
    size_t at = transcript.find("\nDownloads : ");
    return at == std::string::npos ? -1 : atoll(transcript.c_str() + at + 13);
}

// ---------------------------------------------------------------- a log growing in pieces

static const size_t LiveLogLines = 300000;

static std::string Live_Log()
{
    std::string log;
    for (size_t k = 0; k < LiveLogLines; k++)
        log += k % 100 == 0 ? Log_Line("U", "UP.ZIP", "1900", "Sue Miller")
                            : Log_Line("D", "OLD" + std::to_string(k % 500) + ".ZIP");
    return log;
}

// New download lines, written in pieces that end mid-line, as a writer's
// buffer would reach the disk.
static const std::string Appended = [] {
    std::string lines;
    for (int k = 0; k < 100; k++)
        lines += Log_Line("D", "NEW" + std::to_string(k) + ".ZIP");
    return lines;
}();

// The pieces follow one another through the new lines over and over, so
// that the only line the log holds cut short is its last one.
static void Append_Piece(BbsType &bbs)
{
    const size_t piece = 1000;
    std::string bytes;
    for (size_t at = (size_t)bbs.changes * piece; bytes.size() < piece; at++)
        bytes += Appended[at % Appended.size()];
    if (write(bbs.fd, bytes.data(), piece) != (ssize_t)piece)
        _exit(255);
}

// The run of a live log, with `step` for the BBS; the log as the BBS left
// it, and the number of changes it made.
static RunResult Run_With_Bbs(const FileMap &files, const BbsStep &step, std::string *left,
                              int *changes)
{
    pid_t bbs = -1;
    RunOptions options;
    options.keep_dir = true;
    options.started = [&](int pid, const std::string &dir) { bbs = Start_Bbs(pid, dir, step); };
    RunResult r = Run_Vorntal(files, options);
    EXPECT_GT(bbs, 0);
    *changes = bbs > 0 ? Stop_Bbs(bbs, r.dir) : -1;
    *left = Read_File(r.dir + "/DOWNLOAD.TXT");
    Remove_Tree(r.dir);
    return r;
}

TEST(LiveBbs, LinesAppendedWhileTheRunReads)
{
    std::string log = Live_Log(), grown;
    int appends = 0;
    RunResult r = Run_With_Bbs({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}},
                               During_The_Passes(Append_Piece), &grown, &appends);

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
static void Cut_And_Restore(BbsType &bbs)
{
    static std::string tail;
    struct stat st;
    fstat(bbs.fd, &st);
    if (bbs.changes % 2 == 0) {
        off_t half = st.st_size / 2;
        tail.resize((size_t)(st.st_size - half));
        if (pread(bbs.fd, &tail[0], tail.size(), half) < 0 || ftruncate(bbs.fd, half) != 0)
            _exit(255);
    } else if (write(bbs.fd, tail.data(), tail.size()) != (ssize_t)tail.size()) {
        _exit(255);
    }
}

TEST(LiveBbs, LogCutBackWhileTheRunReads)
{
    std::string log = Live_Log(), left;
    int changes = 0;
    RunResult r = Run_With_Bbs({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}},
                               During_The_Passes(Cut_And_Restore), &left, &changes);

    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_GT(changes, 0) << "the log was not changed while the run read it";
    long long downloads = -1, uploads = -1;
    ASSERT_TRUE(Read_Counts(r.transcript, &downloads, &uploads)) << r.transcript.substr(0, 300);
    EXPECT_GE(downloads, (long long)Download_Lines(log.substr(0, log.size() / 2)));
    EXPECT_LE(downloads, (long long)Download_Lines(log));
    EXPECT_EQ(Report_Figure(r.files["TOPDOWN"], "Downloaded Files"), downloads);
}

// ---------------------------------------------------------------- a large log

// A large log of A.ZIP downloads, with B.ZIP downloads in its last third.
static std::string Large_Log()
{
    return Repeat(Log_Line("D", "A.ZIP", "2000", "Sue Lindqvist") +
                      Log_Line("U", "MYBBS.ZIP", "1650", "Sue"),
                  200000) +
           Repeat(Log_Line("D", "B.ZIP", "1000", "Sue Lindqvist"), 200000);
}

// One download line per write, as fast as the BBS can, from the start of the
// run until it is stopped (or has added 256 MB, so that a slow run cannot
// fill the disk).
static const std::string LiveLine = Log_Line("D", "LIVE.ZIP", "1000", "Sue Lindqvist");

static bool Append_Line(BbsType &bbs)
{
    if (write(bbs.fd, LiveLine.data(), LiveLine.size()) != (ssize_t)LiveLine.size())
        _exit(255);
    bbs.changes = 1;
    static size_t written = 0;
    written += LiveLine.size();
    return written < (256u << 20);
}

TEST(LiveBbs, ABbsAppendingAtFullSpeedDuringTheRun)
{
    const std::string log = Large_Log();
    std::string grown;
    int changes = 0;
    RunResult r = Run_With_Bbs({{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}},
                               Append_Line, &grown, &changes);

    EXPECT_EQ(changes, 1) << "the BBS's writes failed, or it wrote nothing";
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
    // Nothing lost: the log is the old one and every line the BBS added.
    ASSERT_GE(grown.size(), log.size());
    size_t added = (grown.size() - log.size()) / LiveLine.size();
    EXPECT_GT(added, 0u) << "the BBS wrote nothing during the run";
    EXPECT_EQ(Fingerprint(grown), Fingerprint(log + Repeat(LiveLine, added)));
    // The run counted what was there when its counting pass began.
    long long downloads = Downloads_Shown(r.transcript);
    long long before = Count_Log(log).downloads;
    EXPECT_GE(downloads, before);
    EXPECT_LE(downloads, before + (long long)added);
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines));
    EXPECT_EQ(Report_Fault(r.files["TOPDOWN"], 20, downloads), "");
}

// Cuts the log to `cut` bytes the moment the run is between its passes
// (common/log_cut.h).
static BbsStep Cut_Between_The_Passes(long long size, long long cut)
{
    long long last = 0;
    return [size, cut, last](BbsType &bbs) mutable {
        long long pos = 0;
        if (!Log_Read_Position(bbs.run_pid, bbs.log, &bbs.watched, &pos))
            return true;
        if (!Between_The_Passes(pos, size, &last))
            return true;
        if (truncate(bbs.log.c_str(), cut) != 0)
            _exit(255);
        bbs.changes = 1;
        return false;
    };
}

TEST(LiveBbs, ALogCutShortBetweenThePasses)
{
    const std::string log = Large_Log();
    // Cut in the middle of a line, well before the first B.ZIP line.
    const long long cut = (long long)log.size() / 4 + 17;
    ASSERT_LT(cut, (long long)log.find("B.ZIP"));
    const long long downloads = Count_Log(log).downloads;
    FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
    // The cut is timed from outside the run: on a busy machine it may come
    // after the parsing pass has passed the B.ZIP lines, or not at all, and
    // then the run is made again.
    bool between_passes = false;
    for (int attempt = 1; attempt <= 5 && !between_passes; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        std::string left;
        int cuts = 0;
        RunResult r = Run_With_Bbs(files, Cut_Between_The_Passes((long long)log.size(), cut),
                                   &left, &cuts);
        EXPECT_EQ(r.exit_status, 0);
        // A BBS that got no turn before the run ended cut nothing: as with a
        // late cut, the run is made again.
        if (cuts == 0)
            continue;
        EXPECT_EQ(cuts, 1);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
        EXPECT_EQ(Fingerprint(left), Fingerprint(log.substr(0, (size_t)cut)));
        // The counting pass saw the whole log, the parsing pass only what
        // was left of it; the report is complete all the same.
        EXPECT_EQ(Downloads_Shown(r.transcript), downloads);
        EXPECT_TRUE(Ends_With(r.transcript, ClosingLines));
        EXPECT_EQ(Report_Fault(r.files["TOPDOWN"], 20, downloads), "");
        between_passes = r.files["TOPDOWN"].find("B.ZIP") == std::string::npos;
    }
    EXPECT_TRUE(between_passes) << "the cut never came before the parsing pass read past it";
}
