// The command line: the help and version words, answered without touching a
// file, and every other word, which a nightly event may pass, ignored.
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
static RunResult Run_In_Empty_Dir(const std::vector<std::string> &args)
{
    RunOptions options;
    options.args = args;
    options.keep_dir = true;
    RunResult r = Run_Vorntal({}, options);
    EXPECT_EQ(Dir_Entries(r.dir), std::vector<std::string>{}) << args[0];
    Remove_Tree(r.dir);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.errors, "");
    return r;
}

TEST(CommandLine, VersionWordsPrintTheVersionAndTouchNothing)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-V"}, {"NIGHTLY", "--version"}}) {
        RunResult r = Run_In_Empty_Dir(args);
        EXPECT_EQ(r.transcript, "VORNTAL " VORNTAL_VERSION "\n") << args.back();
    }
}

TEST(CommandLine, HelpWordsPrintUsageAndTouchNothing)
{
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"NIGHTLY", "-h"}}) {
        RunResult r = Run_In_Empty_Dir(args);
        EXPECT_EQ(r.transcript.rfind("Usage: vorntal [--help | --version]\n", 0), 0u)
            << r.transcript;
        for (const char *named : {"VORNTAL.CFG", "DOWNLOAD.TXT", "TOPDOWN", "vorntal(1)"})
            EXPECT_NE(r.transcript.find(named), std::string::npos) << named;
        EXPECT_EQ(r.transcript.back(), '\n');
    }
}

// A nightly event may pass words of its own: they change nothing.
TEST(CommandLine, OtherWordsAreIgnored)
{
    FileMap files = {{"VORNTAL.CFG", Config}, {"DL.TXT", Log}};
    RunResult plain = Run_Vorntal(files);
    ASSERT_EQ(plain.files.count("TOPDOWN"), 1u) << plain.transcript;
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"NIGHTLY"}, {"-x", "--verbose", "/X"}, {"--versions"}, {""}}) {
        RunOptions options;
        options.args = args;
        RunResult r = Run_Vorntal(files, options);
        EXPECT_EQ(r.transcript, plain.transcript) << args[0];
        EXPECT_EQ(r.files, plain.files) << args[0];
    }
}
