// Hostile input and faults, end to end: logs and configurations no BBS should
// write, a report that cannot be written, and a log too big for memory. Every
// run must end normally with status 0, leave every file it was given exactly
// as it was, and either write a complete report whose counts are those of
// the log or stop with one line saying why.
#include "harness.h"
#include "common/log_text.h"
#include "common/run_checks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

static const std::string GoodLine = "[D],Dave Hartley,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280";
static const std::string NoMemory = "Insufficient main memory!\n";

static std::string Download(const std::string &file, const std::string &cps)
{
    return Log_Line("D", file, cps, "Sue Lindqvist");
}

// Every file the run was given keeps its bytes.
static void Expect_Nothing_Lost(const RunResult &r, const FileMap &given)
{
    for (const auto &file : given) {
        auto left = r.files.find(file.first);
        ASSERT_NE(left, r.files.end()) << file.first << " is gone";
        EXPECT_EQ(Fingerprint(left->second), Fingerprint(file.second)) << file.first << " changed";
    }
}

static void Expect_Ended_Normally(const RunResult &r, const FileMap &given)
{
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");   // where a sanitizer would report
    Expect_Nothing_Lost(r, given);
}

// The last line of a transcript, its line end included.
static std::string Last_Line(const std::string &transcript)
{
    size_t end = transcript.size() > 1 ? transcript.size() - 2 : 0;
    size_t from = transcript.rfind('\n', end);
    return transcript.substr(from == std::string::npos ? 0 : from + 1);
}

static std::string Counts_Text(const LineCounts &counts)
{
    return "\nDownloads : " + std::to_string(counts.downloads) +
           "\nUploads   : " + std::to_string(counts.uploads) + "\n\n";
}

// A run over `log` with a table of `rows` rows: the counts the log holds,
// then a complete report (of zeros and blank rows when the log holds no
// download).
static void Expect_Sound_Run(const RunResult &r, const FileMap &given, const std::string &log,
                             long long rows)
{
    Expect_Ended_Normally(r, given);
    LineCounts counts = Count_Log(log);
    EXPECT_NE(r.transcript.find(Counts_Text(counts)), std::string::npos)
        << "expected" << Counts_Text(counts) << "in the transcript";
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript.substr(0, 2000);
    auto report = r.files.find("TOPDOWN");
    ASSERT_NE(report, r.files.end());
    EXPECT_EQ(Report_Fault(report->second, rows, counts.downloads), "");
}

static void Expect_Sound_Log_Run(const std::string &log)
{
    FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
    RunResult r = Run_Vorntal(files);
    Expect_Sound_Run(r, files, log, 20);
}

// ---------------------------------------------------------------- hostile logs

// Random logs: plain random bytes, and random bytes drawn mostly from what
// the reader reacts to (separators, line ends, Ctrl-Z, kind letters,
// digits). The larger ones cross the reader's block boundaries.
static std::string Random_Log(uint64_t seed, size_t size, bool log_like)
{
    static const std::string Alphabet = "[D]U,,,\r\n\r\n\n\x1a 0123456789-.ZIPEXE\t\0\xff"s;
    std::mt19937_64 random(seed);
    std::string log(size, '\0');
    for (char &c : log) {
        if (log_like)
            c = Alphabet[random() % Alphabet.size()];
        else
            c = (char)(random() & 0xFF);
    }
    return log;
}

// A log made of lines of GoodLine's characters, mixed and cut at random.
static std::string Shuffled_Lines_Log(uint64_t seed, size_t lines)
{
    std::mt19937_64 random(seed);
    std::string log;
    for (size_t k = 0; k < lines; k++) {
        std::string line = GoodLine.substr(0, random() % (GoodLine.size() + 1));
        for (size_t swaps = random() % 4; swaps > 0 && !line.empty(); swaps--)
            std::swap(line[random() % line.size()], line[random() % line.size()]);
        log += line + (random() % 3 ? "\r\n" : "\n");
    }
    return log;
}

TEST(HostileLog, RandomBytesEndInACompleteReport)
{
    struct Case {
        const char *name;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"random bytes, 4 KiB", Random_Log(1, 4096, false)},
        {"random bytes, 64 KiB", Random_Log(2, 65536, false)},
        {"random bytes, 2.5 MiB", Random_Log(3, 5 << 19, false)},
        {"log-like bytes, 4 KiB", Random_Log(4, 4096, true)},
        {"log-like bytes, 64 KiB", Random_Log(5, 65536, true)},
        {"log-like bytes without Ctrl-Z, 2.5 MiB",
         [] {
             std::string log = Random_Log(6, 5 << 19, true);
             for (char &c : log)
                 if (c == '\x1a')
                     c = 'D';
             return log;
         }()},
        {"shuffled lines, 1000", Shuffled_Lines_Log(7, 1000)},
        {"shuffled lines, 60000", Shuffled_Lines_Log(8, 60000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Expect_Sound_Log_Run(c.log);
    }
}

TEST(HostileLog, OddBytesAndLineShapesAreCountedAsTheyStand)
{
    const std::string good = GoodLine + "\r\n";
    struct Case {
        const char *name;
        std::string log;
        long long downloads;   // worked out by hand; -1: left to Count_Log alone
    };
    std::vector<Case> cases = {
        {"NUL bytes", std::string(5000, '\0') + "\r\n" + good, 1},
        {"0xFF bytes", std::string(5000, '\xff') + "\r\n" + good + std::string(300, '\xff'), 1},
        {"NUL and 0xFF in the fields",
         Repeat("[D],\0Dave\xff,12-01-2026,19:02,\xff\0.ZIP,Z,0,\xff\r\n"s, 5) +
             Repeat("[D]\0\xff\0\r\n"s, 7),
         12},
        {"only CR bytes", std::string(10000, '\r'), 0},
        {"only Ctrl-Z bytes", std::string(100, '\x1a'), 0},
        {"a Ctrl-Z in the middle", Repeat(good, 3) + "\x1a" + Repeat(good, 5), 3},
        {"a Ctrl-Z inside a line", good + GoodLine.substr(0, 20) + "\x1a" + good, 2},
        {"no line end after the last line", good + GoodLine, 2},
        {"CR in the middle of every field", Repeat("[\rD]\r,Dave\r,12-01-2026,19:02,A\r.ZIP,Z,0,1\r0\r\n", 4), 4},
    };
    // Lines of every length from 0 to 40, the prefixes of a good line, first
    // all in one log, then each one alone before a good line (a short line
    // pulls the next one into its record).
    std::string every_length_crlf, every_length_lf;
    for (size_t n = 0; n <= 40; n++) {
        every_length_crlf += GoodLine.substr(0, n) + "\r\n";
        every_length_lf += GoodLine.substr(0, n) + "\n";
    }
    cases.push_back({"lines of every length 0 to 40, CR LF", every_length_crlf, -1});
    cases.push_back({"lines of every length 0 to 40, LF", every_length_lf, -1});
    for (size_t n = 0; n <= 40; n++)
        cases.push_back({"a line of one length before a good line",
                         GoodLine.substr(0, n) + "\r\n" + good + good, -1});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.log.size()) + " bytes)");
        if (c.downloads >= 0) {
            EXPECT_EQ(Count_Log(c.log).downloads, c.downloads);
        }
        Expect_Sound_Log_Run(c.log);
    }
}

TEST(HostileLog, FieldsOverTheirCapacityAreReadPastWithoutHarm)
{
    const std::string type = "[D]", user = "Dave Hartley", date = "12-01-2026", time = "19:02",
                      file = "PKZ204G.EXE", protocol = "Z", errors = "0", cps = "2280";
    auto line = [](const std::string &t, const std::string &u, const std::string &d,
                   const std::string &h, const std::string &f, const std::string &p,
                   const std::string &e, const std::string &s) {
        return t + "," + u + "," + d + "," + h + "," + f + "," + p + "," + e + "," + s + "\r\n";
    };
    const std::string longer(300, 'W');
    const std::vector<std::string> lines = {
        line("[DDDDDDDDDD]", user, date, time, file, protocol, errors, cps),
        line(type, longer, date, time, file, protocol, errors, cps),
        line(type, user, "12-01-2026-12-01-2026", time, file, protocol, errors, cps),
        line(type, user, date, "19:02:59:59", file, protocol, errors, cps),
        line(type, user, date, time, "AVERYLONGFILENAME.ZIP" + longer, protocol, errors, cps),
        line(type, user, date, time, file, "ZMODEM", errors, cps),
        line(type, user, date, time, file, protocol, "123456789", cps),
        line(type, user, date, time, file, protocol, errors, "1234567890123456789012345678901234567890"),
        line("[DDDDDDDDDD]", longer, longer, longer, longer, longer, longer, longer),
    };
    for (const std::string &bad : lines) {
        SCOPED_TRACE(bad.substr(0, 80));
        // Alone, and between good lines whose records it may shift.
        Expect_Sound_Log_Run(bad);
        Expect_Sound_Log_Run(Download("A.ZIP", "100") + bad + Download("B.ZIP", "200"));
    }
}

// A DOS text file drops every CR byte wherever it stands, and nothing after
// a Ctrl-Z is data: over a log of several read blocks, CR bytes sprinkled
// anywhere (runs of them across the block ends too) and bytes after a
// Ctrl-Z change neither the transcript nor the report by a byte.
TEST(HostileLog, CrBytesAnywhereAndBytesAfterCtrlZChangeNothing)
{
    std::mt19937_64 random(11);
    std::string plain;
    for (size_t k = 0; plain.size() < (3u << 20); k++) {
        std::string name = "F" + std::to_string(random() % 400) + ".ZIP";
        plain += k % 7 == 3 ? GoodLine.substr(0, random() % GoodLine.size()) + "\n"
                            : "[" + std::string(1, "DDDU"[random() % 4]) + "],Caller " +
                                  std::to_string(k) + ",12-01-2026,19:02," + name + ",Z,0," +
                                  std::to_string(random() % 3000) + "\n";
    }
    std::string sprinkled;
    for (char c : plain) {
        for (size_t crs = random() % 8 == 0 ? random() % 3 : 0; crs > 0; crs--)
            sprinkled += '\r';
        sprinkled += c;
    }
    for (size_t block = 1; block <= 3; block++)
        sprinkled.insert(block << 20, std::string(5000, '\r'));

    auto run = [](const std::string &log) {
        FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
        RunResult r = Run_Vorntal(files);
        Expect_Sound_Run(r, files, log, 20);
        return r.transcript + "--- TOPDOWN ---" + r.files["TOPDOWN"];
    };
    const std::string expected = run(plain);
    EXPECT_TRUE(run(sprinkled) == expected) << "CR bytes changed the run";
    EXPECT_TRUE(run(plain + "\x1a" + Random_Log(12, 100000, true)) == expected)
        << "bytes after a Ctrl-Z changed the run";
}

static std::string Total_Line(const char *format, long long value)
{
    char text[96];
    snprintf(text, sizeof text, format, value);
    return text;
}

TEST(HostileLog, SpeedsOutOfRangeAreHeldTo32BitsAndSummedWithoutOverflow)
{
    const long long Max = 2147483647LL, Min = -2147483648LL;
    struct Case {
        std::vector<std::string> speeds;
        long long average;
    };
    const std::vector<Case> cases = {
        {{"-5"}, -5},
        {{"99999999999"}, Max},
        {{"-99999999999"}, Min},
        {{"12ab"}, 12},
        {{"ab12"}, 0},
        {{"+7"}, 7},
        {{"2147483647", "2147483647", "2147483647"}, Max},   // the sum passes 32 bits
        {{"-2147483648", "-2147483648"}, Min},
        {{"99999999999", "-5"}, (Max - 5) / 2},
    };
    for (const Case &c : cases) {
        std::string log, shown;
        for (const std::string &speed : c.speeds) {
            log += Download("A.ZIP", speed);
            shown += speed + " ";
        }
        SCOPED_TRACE("speeds " + shown);
        FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
        RunResult r = Run_Vorntal(files);
        Expect_Sound_Run(r, files, log, 20);
        EXPECT_NE(r.files["TOPDOWN"].find(Total_Line("%9lld   CPS Average         ", c.average)),
                  std::string::npos);
    }
}

TEST(HostileLog, NamesWithEscapeAndColourBytesAreShownAsQuestionMarks)
{
    const std::string log = Download("\x1b[2J\x07@X1F.Z", "100") + Download("A\tB\x7f\x01.ZIP", "100") +
                            Download("\x1b[2J\x07@X1F.Z", "100");
    FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
    RunResult r = Run_Vorntal(files);
    Expect_Sound_Run(r, files, log, 20);
    const std::string &report = r.files["TOPDOWN"];
    // The BBS would act on an escape byte or an "@X" in a name; the report
    // carries exactly one "@X" per colour code (none inside a name).
    EXPECT_NE(report.find("  ?[2J??X1F.Z   "), std::string::npos);
    EXPECT_NE(report.find("  A?B??.ZIP     "), std::string::npos);
    EXPECT_EQ(report.find('\x1b'), std::string::npos);
}

TEST(HostileLog, OneHundredMegabyteLineWithoutLineEnd)
{
    // A download record whose speed field runs on for 100 MB.
    const std::string log = "[D],Sysop,12-01-2026,19:02,BIG.ZIP,Z,0," + std::string(100 << 20, '7');
    FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
    RunResult r = Run_Vorntal(files);
    Expect_Sound_Run(r, files, log, 20);
    EXPECT_NE(r.files["TOPDOWN"].find("  BIG.ZIP     "), std::string::npos);
    EXPECT_NE(r.files["TOPDOWN"].find(Total_Line("%9lld   CPS Average         ", 2147483647)),
              std::string::npos);
}

// ---------------------------------------------------------------- hostile configurations

static std::string Config_With_Line(size_t index, const std::string &line)
{
    std::vector<std::string> lines = DefaultConfigLines;
    lines[index] = line;
    return Config_Text(lines);
}

static std::string Config_Without_Line(size_t index)
{
    std::vector<std::string> lines = DefaultConfigLines;
    lines.erase(lines.begin() + (long)index);
    return Config_Text(lines);
}

TEST(HostileConfig, EveryConfigurationEndsInAReportOrOneLine)
{
    const std::string log = Download("A.ZIP", "100") + Download("B.ZIP", "300") +
                            "[U],Sue,12-01-2026,19:55,MYBBS.ZIP,Z,0,1650\r\n" + Download("A.ZIP", "200");
    const std::string ten_thousand(10000, 'X'), ten_thousand_digits(10000, '1');
    struct Case {
        const char *name;
        std::string config;
        long long rows;           // the table's rows, when the run writes a report
        std::string stop_line;    // otherwise what the run's last line says
        std::string log_name = "DOWNLOAD.TXT";
        std::function<void(const std::string &)> prepare = nullptr;
    };
    const std::vector<Case> cases = {
        // Line 1 missing: "20" is taken for the log name.
        {"line 1 missing", Config_Without_Line(0), 0, "Cannot open 20 or 20 not found!\n"},
        // Line 2 missing: line 2 is read from "BLUE", which is no number.
        {"line 2 missing", Config_Without_Line(1), 0, ""},
        {"line 3 missing", Config_Without_Line(2), 20, ""},
        {"line 4 missing", Config_Without_Line(3), 20, ""},
        {"line 5 missing", Config_Without_Line(4), 20, ""},
        {"line 6 missing", Config_Without_Line(5), 20, ""},
        {"only line 1", Config_Text({"DOWNLOAD.TXT"}), 0, ""},
        {"empty file", "", 0, "Cannot open  or  not found!\n"},
        {"a 10,000-character log name", Config_With_Line(0, ten_thousand), 0,
         "The log name in VORNTAL.CFG is longer than 4095 characters!\n"},
        // Line 2 gives its first four digits; the rest of it is the screen colour.
        {"a 10,000-character line 2", Config_With_Line(1, ten_thousand_digits), 1111, ""},
        {"a 10,000-character colour", Config_With_Line(2, ten_thousand), 20, ""},
        {"a 10,000-character colour pair", Config_With_Line(4, ten_thousand + " " + ten_thousand), 20, ""},
        {"line 2 of -1", Config_With_Line(1, "-1"), 0, ""},
        {"line 2 of 0", Config_With_Line(1, "0"), 0, ""},
        {"line 2 of 9999", Config_With_Line(1, "9999"), 9999, ""},
        {"line 2 of abcd", Config_With_Line(1, "abcd"), 0, ""},
        {"line 2 of five digits", Config_With_Line(1, "12345"), 1234, ""},
        {"line 2 of -999", Config_With_Line(1, "-999"), 0, ""},
        {"a log name that is a directory", Config_With_Line(0, "LOGS"), 0,
         "Cannot read LOGS: not a regular file\n", "", [](const std::string &dir) {
             ASSERT_EQ(mkdir((dir + "/LOGS").c_str(), 0755), 0);
         }},
        {"a log name that is /dev/null", Config_With_Line(0, "/dev/null"), 0,
         "Cannot read /dev/null: not a regular file\n", ""},
        // The first word is the name: "MY" is read, and "LOG.TXT" then
        // stands where line 2 is read (no number: no rows).
        {"a log name with a space", Config_With_Line(0, "MY LOG.TXT"), 0, "", "MY"},
        {"the report named as the log", Config_With_Line(0, "TOPDOWN"), 0,
         "VORNTAL.CFG names TOPDOWN as the log",
         "TOPDOWN"},
        {"binary bytes", std::string("\0\xff\x1b\x7f\r\r\n\x1a", 8), 0, "Cannot open  or  not found!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileMap files = {{"VORNTAL.CFG", c.config}, {"DOWNLOAD.TXT", log}};
        if (!c.log_name.empty())
            files[c.log_name] = log;
        RunOptions options;
        options.prepare = c.prepare;
        RunResult r = Run_Vorntal(files, options);
        if (c.stop_line.empty()) {
            Expect_Sound_Run(r, files, c.log_name.empty() ? "" : log, c.rows);
        } else {
            Expect_Ended_Normally(r, files);
            EXPECT_NE(Last_Line(r.transcript).find(c.stop_line), std::string::npos)
                << r.transcript.substr(0, 3000);
            EXPECT_EQ(r.transcript.find("Writing Reports"), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------- the report cannot be written

// TOPDOWN leading to a device: refused before anything is created, and the
// node stays a node (run as root, a rename would have replaced it).
TEST(ReportWrites, AReportThatLeadsToADeviceIsRefusedAndTheDeviceKept)
{
    if (!Running_As_Root())
        GTEST_SKIP() << "a device node can be made only as root";
    const std::string log = Repeat(Download("A.ZIP", "100"), 3) + Download("B.ZIP", "50");
    FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", log}};
    RunOptions options;
    options.keep_dir = true;
    options.prepare = [](const std::string &dir) {
        ASSERT_TRUE(Make_Full_Device(dir + "/FULL"));
        ASSERT_EQ(symlink("FULL", (dir + "/TOPDOWN").c_str()), 0);
    };
    RunResult r = Run_Vorntal(files, options);
    struct stat st;
    bool still_a_device = lstat((r.dir + "/FULL").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    bool left_temporary = !Temporary_Files_In(r.dir).empty();
    Remove_Tree(r.dir);
    Expect_Ended_Normally(r, files);
    EXPECT_TRUE(Ends_With(r.transcript, "Opening Stats file....\nCannot write TOPDOWN: not a regular file\n"))
        << r.transcript;
    EXPECT_TRUE(still_a_device);
    EXPECT_FALSE(left_temporary);
}

// ---------------------------------------------------------------- memory

TEST(Memory, MoreDownloadsThanMemoryHoldsGetTheMemoryMessage)
{
    if (UnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot start in a small address space";
    const long long limit = 32LL << 20;
    struct Case {
        const char *name;
        std::string log;
        bool fits;
    };
    // Two million downloads need a 48 MB table; a thousand fit easily, which
    // shows the limit leaves the run itself room to work.
    const std::vector<Case> cases = {
        {"2,000,000 downloads", Repeat("[D]\r\n", 2000000) + "[U]\r\n", false},
        {"1,000 downloads", Repeat(Download("A.ZIP", "100"), 1000) + "[U]\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileMap files = {{"VORNTAL.CFG", DefaultConfig}, {"DOWNLOAD.TXT", c.log}};
        RunOptions options;
        options.address_space_limit = limit;
        RunResult r = Run_Vorntal(files, options);
        if (c.fits) {
            Expect_Sound_Run(r, files, c.log, 20);
            continue;
        }
        Expect_Ended_Normally(r, files);
        EXPECT_TRUE(Ends_With(r.transcript, Counts_Text(Count_Log(c.log)) +
                                                "Reading Download records......    " + NoMemory))
            << r.transcript;
    }
}
