// The sample files a sysop starts from: examples/VORNTAL.CFG carries a
// legend after its six lines, which the program must never read, and colour
// names that all give valid colour codes.
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>

static std::string Example(const std::string &name)
{
    return Read_File(std::string(VORNTAL_SOURCE_DIR) + "/examples/" + name);
}

// The first six CR LF lines of a configuration.
static std::string Six_Lines(const std::string &config)
{
    size_t end = 0;
    for (int line = 0; line < 6; line++) {
        end = config.find("\r\n", end);
        if (end == std::string::npos)
            return config;
        end += 2;
    }
    return config.substr(0, end);
}

static bool Valid_Colour_Codes(const std::string &report)
{
    for (size_t at = report.find("@X"); at != std::string::npos; at = report.find("@X", at + 2))
        if (at + 4 > report.size() || !isxdigit((unsigned char)report[at + 2]) ||
            !isxdigit((unsigned char)report[at + 3]))
            return false;
    return true;
}

TEST(Examples, SampleConfigurationReadsAsItsSixLinesAlone)
{
    const std::string config = Example("VORNTAL.CFG"), log = Example("DOWNLOAD.TXT");
    const std::string six = Six_Lines(config);
    ASSERT_GT(config.size(), six.size() + 200) << "the legend after line 6";
    ASSERT_NE(six.find("\r\nBLUE BWHITE\r\n"), std::string::npos) << six;

    RunResult with_legend = Run_Vorntal({{"VORNTAL.CFG", config}, {"DOWNLOAD.TXT", log}});
    RunResult alone = Run_Vorntal({{"VORNTAL.CFG", six}, {"DOWNLOAD.TXT", log}});
    ASSERT_EQ(alone.files.count("TOPDOWN"), 1u) << alone.transcript;
    EXPECT_EQ(with_legend.files["TOPDOWN"], alone.files["TOPDOWN"]);
    EXPECT_EQ(with_legend.transcript, alone.transcript);
    EXPECT_EQ(with_legend.files["VORNTAL.CFG"], config);
    EXPECT_TRUE(Valid_Colour_Codes(alone.files["TOPDOWN"]));
}
