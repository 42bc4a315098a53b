// What a sysop meets before the first report: the options (answered
// without touching a file, a mistyped one refused, other words ignored), a
// VORNTAL.CFG saved by Notepad with a UTF-8 byte-order mark, and a log name
// with bytes the console would not show, shown as '?' in every message that
// names the log.
#include "common/log_text.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

static const std::string Config =
    "DL.TXT\r\n5\r\nBLUE\r\nBLUE BWHITE\r\nBLUE YELLOW\r\nBLUE BRED\r\n";
static const std::string Log =
    "[D],Dave Hartley,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n"
    "[U],Ann Smith,12-01-2026,19:10,NEWGAME.ZIP,Z,0,3100\r\n"
    "[D],Ann Smith,12-01-2026,19:15,PKZ204G.EXE,Z,0,2400\r\n";

static std::vector<std::string> Dir_Entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return {"(cannot open " + dir + ")"};
    while (struct dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

// Run in a directory that must stay empty: no configuration written, no
// report, no lock, no screen cleared (nothing before the answer).
static RunResult Run_In_Empty_Dir(const std::vector<std::string> &args, int status = 0)
{
    RunOptions options;
    options.args = args;
    options.keep_dir = true;
    RunResult r = Run_Vorntal({}, options);
    EXPECT_EQ(Dir_Entries(r.dir), std::vector<std::string>{}) << args[0];
    Remove_Tree(r.dir);
    EXPECT_EQ(r.exit_status, status);
    return r;
}

static const std::string Usage = "Usage: vorntal [-q | --quiet] [--check | --help | --version]\n";

// Help wins over the version, the version over --check, and -q changes
// neither.
TEST(CommandLine, VersionWordsPrintTheVersionAndTouchNothing)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-V"}, {"NIGHTLY", "--version"}, {"--check", "-V"}, {"-q", "-V"}}) {
        RunResult r = Run_In_Empty_Dir(args);
        EXPECT_EQ(r.transcript, "VORNTAL 1.1\n") << args.back();
        EXPECT_EQ(r.errors, "");
    }
}

TEST(CommandLine, HelpWordsPrintUsageAndTouchNothing)
{
    std::vector<std::vector<std::string>> words = {
        {"--help"}, {"-h"}, {"-?"}, {"NIGHTLY", "-h"}, {"--version", "--check", "--help"}, {"-q", "-h"}};
    if (Under_Wine())
        words.push_back({"/?"});
    for (const std::vector<std::string> &args : words) {
        RunResult r = Run_In_Empty_Dir(args);
        EXPECT_EQ(r.transcript.rfind(Usage, 0), 0u) << r.transcript;
        for (const char *named : {"VORNTAL.CFG", "DOWNLOAD.TXT", "TOPDOWN", "vorntal(1)", "-q, --quiet",
                                  "--check", "-h, -?, --help", "-V, --version",
                                  "\"A run here would write TOPDOWN.\""})
            EXPECT_NE(r.transcript.find(named), std::string::npos) << named;
        // "/?" is help on Windows alone.
        EXPECT_EQ(r.transcript.find("/?") != std::string::npos, Under_Wine());
        EXPECT_EQ(r.transcript.back(), '\n');
        EXPECT_EQ(r.errors, "");
        for (const std::string &line : Text_Lines(r.transcript))
            EXPECT_LE(line.size(), 79u) << line;
    }
}

// A mistyped option does nothing at all, whatever else stands beside it.
TEST(CommandLine, UnknownOptionsAreRefusedAndNothingIsDone)
{
    struct {
        std::vector<std::string> args;
        const char *refused;
    } cases[] = {
        {{"--verison"}, "--verison"},
        {{"-"}, "-"},
        {{"--"}, "--"},
        {{"-qV"}, "-qV"},
        {{"--quiet=yes"}, "--quiet=yes"},
        {{"-x", "--verbose"}, "-x"},
        {{"--help", "-H"}, "-H"},
        {{"--version", "-v"}, "-v"},
        {{"--check", "--checks"}, "--checks"},
        {{"-q", "NIGHTLY", "-Q"}, "-Q"},
        {{"-\x1b[2J"}, "-?[2J"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = Run_In_Empty_Dir(c.args, 2);
        EXPECT_EQ(r.transcript, "");
        EXPECT_EQ(r.errors, std::string("Unknown option \"") + c.refused +
                                "\": nothing done (--help lists the options).\n");
    }
}

// A nightly event may pass words of its own: they change nothing. So do
// words beginning with '/' on Windows, whose commands take them for options.
TEST(CommandLine, OtherWordsAreIgnored)
{
    FileMap files = {{"VORNTAL.CFG", Config}, {"DL.TXT", Log}};
    RunResult plain = Run_Vorntal(files);
    ASSERT_EQ(plain.files.count("TOPDOWN"), 1u) << plain.transcript;
    std::vector<std::vector<std::string>> words = {{"NIGHTLY"}, {"/X", "NIGHT-LY"}, {""}};
    if (!Under_Wine())
        words.push_back({"/?"});
    for (const std::vector<std::string> &args : words) {
        RunOptions options;
        options.args = args;
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.transcript, plain.transcript) << args[0];
        EXPECT_EQ(r.files, plain.files) << args[0];
        EXPECT_EQ(r.exit_status, 0);
    }
}

// Notepad's "UTF-8" puts EF BB BF before line 1: without skipping it the log
// name would be "\xEF\xBB\xBFDL.TXT", a file that is not there.
TEST(ConfigFile, LeadingByteOrderMarkIsSkipped)
{
    const std::string Mark = "\xEF\xBB\xBF";
    RunResult plain = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DL.TXT", Log}});
    RunResult marked = Run_Vorntal({{"VORNTAL.CFG", Mark + Config}, {"DL.TXT", Log}});
    ASSERT_EQ(plain.files.count("TOPDOWN"), 1u) << plain.transcript;
    EXPECT_EQ(marked.transcript, plain.transcript);
    EXPECT_EQ(marked.files["TOPDOWN"], plain.files["TOPDOWN"]);
    EXPECT_EQ(marked.files["VORNTAL.CFG"], Mark + Config);    // left as the sysop saved it

    // Only a mark at the very start is one: the same bytes later on are a word.
    RunResult later = Run_Vorntal({{"VORNTAL.CFG", "\r\n" + Mark + Config}, {"DL.TXT", Log}});
    EXPECT_NE(later.transcript.find("Cannot open " + Mark + "DL.TXT or "), std::string::npos)
        << later.transcript;
}

// Each message that names the log shows the name with its bytes below 0x20
// and 0x7F as '?' (the name is still used as it stands).
struct NameCase {
    std::string name, shown;
};
static const NameCase NameCases[] = {
    {"D\x01L.TXT", "D?L.TXT"},
    {"LOG\x1b[2J.TXT", "LOG?[2J.TXT"},
    {"A\x7f\x1f\x80.TXT", "A??\x80.TXT"},
};
static const std::string ConfigAfterName =
    "\r\n5\r\nBLUE\r\nBLUE BWHITE\r\nBLUE YELLOW\r\nBLUE BRED\r\n";

static void Expect_Shown(const RunResult &r, const NameCase &c, const std::string &line)
{
    EXPECT_NE(r.transcript.find(line), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find(c.name), std::string::npos) << r.transcript;
}

TEST(Messages, MissingLogNameShowsInvisibleBytesAsQuestionMarks)
{
    for (const NameCase &c : NameCases) {
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", c.name + ConfigAfterName}});
        Expect_Shown(r, c, "Cannot open " + c.shown + " or " + c.shown + " not found!\n");
    }
}

// Files whose names hold such bytes, which only POSIX file names can.
TEST(Messages, UnreadableLogAndReportAsLogShowInvisibleBytesAsQuestionMarks)
{
    for (const NameCase &c : NameCases) {
        RunOptions dir;
        dir.prepare = [&](const std::string &d) { mkdir((d + "/" + c.name).c_str(), 0755); };
        RunResult unreadable = Run_Vorntal({{"VORNTAL.CFG", c.name + ConfigAfterName}}, dir);
        Expect_Shown(unreadable, c, "Cannot read " + c.shown + ": ");

        RunOptions link;
        link.prepare = [&](const std::string &d) {
            Write_File(d + "/TOPDOWN", Log);
            EXPECT_EQ(symlink("TOPDOWN", (d + "/" + c.name).c_str()), 0);
        };
        RunResult report = Run_Vorntal({{"VORNTAL.CFG", c.name + ConfigAfterName}}, link);
        Expect_Shown(report, c, "VORNTAL.CFG names " + c.shown +
                                    " as the log, but that is the report file TOPDOWN");
    }
}
