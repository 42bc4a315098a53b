// The first runs a sysop makes: no configuration and no log, then a second
// run over the configuration the first one wrote.
#include "harness.h"

#include <gtest/gtest.h>

static const std::string DefaultConfig =
    "DOWNLOAD.TXT\r\n20\r\nBLUE\r\nBLUE WHITE\r\nBLUE YELLOW\r\nBLUE BRED\r\n";

TEST(FirstRun, WritesDefaultConfigAndStopsWithoutLog)
{
    RunResult r = Run_Vorntal({});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.transcript, Banner() +
                                "Cannot open VORNTAL.CFG or VORNTAL.CFG not found!\n"
                                "Using default settings.\n\n"
                                "Opening Stats file....\n"
                                "Cannot open DOWNLOAD.TXT or DOWNLOAD.TXT not found!\n");
    // Stops here if the file is missing, since the lookup below would insert an empty entry and
    // report a misleading mismatch.
    ASSERT_EQ(r.files.count("VORNTAL.CFG"), 1u);
    EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
    EXPECT_EQ(r.files.count("TOPDOWN"), 0u);
}

TEST(FirstRun, SecondRunReadsTheWrittenConfigSilently)
{
    RunResult r = Run_Vorntal({{"VORNTAL.CFG", DefaultConfig}});
    EXPECT_EQ(r.exit_status, 0);
    // Exact equality also proves that neither configuration message appears.
    EXPECT_EQ(r.transcript, Banner() + "Opening Stats file....\n"
                                       "Cannot open DOWNLOAD.TXT or DOWNLOAD.TXT not found!\n");
    EXPECT_EQ(r.files["VORNTAL.CFG"], DefaultConfig);
}
