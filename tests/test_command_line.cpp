// The command line: the options, answered without touching a file, a
// mistyped one refused, and every other word, which a nightly event may
// pass, ignored.
#include "common/log_text.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>

static const std::string Config = Config_Text("DL.TXT", "5");
static const std::string Log = Log_Line("D", "PKZ204G.EXE") +
                               Log_Line("U", "NEWGAME.ZIP", "3100", "Ann Smith") +
                               Log_Line("D", "PKZ204G.EXE", "2400", "Ann Smith");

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

static const std::string Usage = "Usage: vorntal [-q | --quiet] [--callers FILE [--exclude NAME]...]\n"
                                  "               [--json FILE] [--check | --help | --version]\n";

// Help wins over the version, the version over --check, and -q changes
// neither.
TEST(CommandLine, VersionWordsPrintTheVersionAndTouchNothing)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-V"}, {"NIGHTLY", "--version"}, {"--check", "-V"}, {"-q", "-V"}}) {
        RunResult r = Run_In_Empty_Dir(args);
        EXPECT_EQ(r.transcript, "VORNTAL " VORNTAL_VERSION "\n") << args.back();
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
        // Windows has no manual pages: its help names the zip's README.TXT.
        const char *more = Under_Wine() ? "More in README.TXT." : "vorntal(1)";
        for (const char *named : {"VORNTAL.CFG", "DOWNLOAD.TXT", "TOPDOWN", more, "-q, --quiet",
                                  "--check", "-h, -?, --help", "-V, --version", "--callers FILE",
                                  "--exclude NAME", "--json FILE",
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

// The options that take a word: a file name may not begin with '-' (it is
// an option the name was forgotten before), a name may be any word; a
// refusal does nothing at all, whatever else the line asks for.
TEST(CommandLine, OptionsWithAWordAreRefusedWithoutIt)
{
    const std::string needs_file =
        "Option \"--callers\" needs a file name: nothing done (--help lists the options).\n";
    const std::string json_needs_file =
        "Option \"--json\" needs a file name: nothing done (--help lists the options).\n";
    const std::string needs_name =
        "Option \"--exclude\" needs a name: nothing done (--help lists the options).\n";
    const std::string only_with =
        "Option \"--exclude\" is for --callers: nothing done (--help lists the options).\n";
    const struct {
        std::vector<std::string> args;
        const std::string &refusal;
    } cases[] = {
        {{"--callers"}, needs_file},
        {{"--callers", "-q"}, needs_file},
        {{"--callers", "--exclude", "Bob"}, needs_file},
        {{"--help", "--callers"}, needs_file},
        {{"--callers", "TOPUSERS", "--exclude"}, needs_name},
        {{"--json"}, json_needs_file},
        {{"--json", "--check"}, json_needs_file},
        {{"--json", "-"}, json_needs_file},
        {{"--exclude", "Bob"}, only_with},
        {{"-q", "--check", "--exclude", "Sysop"}, only_with},
        // The word after --exclude is its name, whatever it is.
        {{"--exclude", "--callers", "TOPUSERS"}, only_with},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " ... " + c.args.back());
        RunResult r = Run_In_Empty_Dir(c.args, 2);
        EXPECT_EQ(r.transcript, "");
        EXPECT_EQ(r.errors, c.refusal);
    }
}

// The last --callers and the last --json stand; every --exclude counts,
// and a name that is an option's word is only a name.
TEST(CommandLine, TheLastFileOfEachOptionStands)
{
    RunOptions options;
    options.args = {"--callers", "FIRST", "--exclude", "-q", "--json", "ONE.JSON",
                    "--callers", "SECOND", "--json", "TWO.JSON"};
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config}, {"DL.TXT", Log}}, options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.files.count("FIRST"), 0u);
    EXPECT_EQ(r.files.count("SECOND"), 1u);
    EXPECT_EQ(r.files.count("ONE.JSON"), 0u);
    EXPECT_EQ(r.files.count("TWO.JSON"), 1u);
    EXPECT_TRUE(Ends_With(r.transcript, ClosingLines)) << r.transcript;
}
