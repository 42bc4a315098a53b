// Each message that names the log shows the name with its bytes below 0x20
// and 0x7F as '?', so that a sysop sees every byte of a name the console
// would not show (or would act on); the name is still used as it stands.
#include "common/log_text.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

struct NameCase {
    std::string name, shown;
};
static const NameCase NameCases[] = {
    {"D\x01L.TXT", "D?L.TXT"},
    {"LOG\x1b[2J.TXT", "LOG?[2J.TXT"},
    {"A\x7f\x1f\x80.TXT", "A??\x80.TXT"},
};

static void Expect_Shown(const RunResult &r, const NameCase &c, const std::string &line)
{
    EXPECT_NE(r.transcript.find(line), std::string::npos) << r.transcript;
    EXPECT_EQ(r.transcript.find(c.name), std::string::npos) << r.transcript;
}

// Windows holds no name with such bytes, and says so as its reason.
TEST(Messages, MissingLogNameShowsInvisibleBytesAsQuestionMarks)
{
    for (const NameCase &c : NameCases) {
        RunResult r = Run_Vorntal({{"VORNTAL.CFG", Config_Text(c.name, "5")}});
        Expect_Shown(r, c, Under_Wine() ? "Cannot read " + c.shown + ": Invalid argument\n"
                                        : "Cannot open " + c.shown + " or " + c.shown + " not found!\n");
    }
}

// Files whose names hold such bytes, which only POSIX file names can.
TEST(Messages, UnreadableLogAndReportAsLogShowInvisibleBytesAsQuestionMarks)
{
    for (const NameCase &c : NameCases) {
        RunOptions dir;
        dir.prepare = [&](const std::string &d) { mkdir((d + "/" + c.name).c_str(), 0755); };
        RunResult unreadable = Run_Vorntal({{"VORNTAL.CFG", Config_Text(c.name, "5")}}, dir);
        Expect_Shown(unreadable, c, "Cannot read " + c.shown + ": ");

        RunOptions link;
        link.prepare = [&](const std::string &d) {
            Write_File(d + "/TOPDOWN", Log_Line("D", "PKZ204G.EXE"));
            EXPECT_EQ(symlink("TOPDOWN", (d + "/" + c.name).c_str()), 0);
        };
        RunResult report = Run_Vorntal({{"VORNTAL.CFG", Config_Text(c.name, "5")}}, link);
        Expect_Shown(report, c, "VORNTAL.CFG names " + c.shown +
                                    " as the log, but that is the report file TOPDOWN");
    }
}
