// The VORNTAL.CFG reader: the words and the one line it takes, in their
// order, from files a sysop might write; the default file it writes when
// there is none; and what overlong words become. Each test runs the reader
// in a fresh directory with every program-wide value cleared first. Last, a
// whole run over a VORNTAL.CFG that Notepad saved with a byte-order mark.
#include "common/log_text.h"
#include "common/program_state.h"
#include "harness.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

class ConfigReader : public ::testing::Test {
protected:
    std::string dir = Make_Temp_Dir();
    char home[4096];

    void SetUp() override
    {
        ASSERT_NE(getcwd(home, sizeof home), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        Reset_Program_Values();
    }

    void TearDown() override
    {
        EXPECT_EQ(chdir(home), 0);
        Remove_Tree(dir);
    }

    static void Read_From(const std::string &bytes)
    {
        Write_File(ConfigFileName, bytes);
        Read_Config(true);
    }
};

struct Values {
    std::string log;
    int top;
    std::string screen, border_bg, border_fg, text_bg, text_fg, data_bg, data_fg;
};

static Values Read_Values()
{
    return {inputfilename, TopDnldSize, screen_str, borderbg_str, borderfg_str,
            textbg_str,    textfg_str,  databg_str, datafg_str};
}

static void Expect_Values(const Values &want)
{
    Values got = Read_Values();
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.screen, want.screen);
    EXPECT_EQ(got.border_bg, want.border_bg);
    EXPECT_EQ(got.border_fg, want.border_fg);
    EXPECT_EQ(got.text_bg, want.text_bg);
    EXPECT_EQ(got.text_fg, want.text_fg);
    EXPECT_EQ(got.data_bg, want.data_bg);
    EXPECT_EQ(got.data_fg, want.data_fg);
}

struct ConfigCase {
    const char *what;
    std::string bytes;
    Values values;
};

TEST_F(ConfigReader, ReadsWordsAndLineTwoInOrder)
{
    const ConfigCase cases[] = {
        {"the default file", DefaultConfig,
         {"DOWNLOAD.TXT", 20, "BLUE", "BLUE", "WHITE", "BLUE", "YELLOW", "BLUE", "BRED"}},
        {"LF line ends", "LOG.TXT\n100\nRED\nGREEN CYAN\nBLUE YELLOW\nBLACK BRED\n",
         {"LOG.TXT", 100, "RED", "GREEN", "CYAN", "BLUE", "YELLOW", "BLACK", "BRED"}},
        {"a drive and directory before the name",
         "C:\\BBS\\LOGS\\DOWNLOAD.TXT\r\n9999\r\nRED\r\nGREEN CYAN\r\nBLUE YELLOW\r\nBLACK BRED\r\n",
         {"C:\\BBS\\LOGS\\DOWNLOAD.TXT", 9999, "RED", "GREEN", "CYAN", "BLUE", "YELLOW", "BLACK",
          "BRED"}},
        // Only four characters of line 2 are read: the fifth digit becomes
        // the screen colour and every later word moves up one place.
        {"five digits on line 2",
         "LOG.TXT\r\n12345\r\nRED\r\nGREEN CYAN\r\nBLUE YELLOW\r\nBLACK BRED\r\n",
         {"LOG.TXT", 1234, "5", "RED", "GREEN", "CYAN", "BLUE", "YELLOW", "BLACK"}},
        {"line 2 read by atol rules", "LOG.TXT\r\n -5x\r\nRED\r\nGREEN CYAN\r\n",
         {"LOG.TXT", -5, "RED", "GREEN", "CYAN", "", "", "", ""}},
        {"blank lines and a split pair",
         "\r\n\r\nLOG.TXT\r\n\r\n\r\n7\r\n\r\nRED\r\n\r\n\r\nGREEN\r\nCYAN\r\n\r\n"
         "BLUE   YELLOW\r\n\t\r\nBLACK\r\n\r\nBRED\r\n",
         {"LOG.TXT", 7, "RED", "GREEN", "CYAN", "BLUE", "YELLOW", "BLACK", "BRED"}},
        {"lower case kept as written",
         "download.txt\r\n20\r\nblue\r\nblue bwhite\r\nblue yellow\r\nblue bred\r\n",
         {"download.txt", 20, "blue", "blue", "bwhite", "blue", "yellow", "blue", "bred"}},
        {"colour words longer than any colour name match nothing",
         "LOG.TXT\r\n20\r\nBMAGENTAX\r\nBLUEBLUEBLUE BMAGENTA\r\nBLUE YELLOW\r\nBLUE BRED\r\n",
         {"LOG.TXT", 20, "", "", "BMAGENTA", "BLUE", "YELLOW", "BLUE", "BRED"}},
        {"Ctrl-Z after line 3",
         "LOG.TXT\r\n20\r\nRED\r\n\x1A" "BLUE WHITE\r\nBLUE YELLOW\r\nBLUE BRED\r\n",
         {"LOG.TXT", 20, "RED", "", "", "", "", "", ""}},
        {"file ends after line 1", "LOG.TXT", {"LOG.TXT", 0, "", "", "", "", "", "", ""}},
        {"file ends after line 1 and blank lines", "LOG.TXT\r\n\r\n",
         {"LOG.TXT", 0, "", "", "", "", "", "", ""}},
        {"empty file", "", {"", 0, "", "", "", "", "", "", ""}},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.what);
        Reset_Program_Values();
        Read_From(c.bytes);
        Expect_Values(c.values);
        EXPECT_FALSE(inputfilename_too_long);
        EXPECT_EQ(Read_File(ConfigFileName), c.bytes) << "the sysop's file is only read";
    }
}

TEST_F(ConfigReader, MissingFileIsWrittenWithDefaultsInCRLFAndRead)
{
    Read_Config(true);
    EXPECT_EQ(Read_File(ConfigFileName), DefaultConfig);
    Expect_Values({"DOWNLOAD.TXT", 20, "BLUE", "BLUE", "WHITE", "BLUE", "YELLOW", "BLUE", "BRED"});
}

TEST_F(ConfigReader, LogNameIsKeptWholeAndAnOverlongOneIsFlagged)
{
    std::string path;
    while (path.size() < 300)
        path += "directory-of-the-bbs/";
    path += "DOWNLOAD.TXT";
    Read_From(path + "\r\n20\r\nBLUE\r\n");
    EXPECT_EQ(std::string(inputfilename), path);
    EXPECT_FALSE(inputfilename_too_long);

    Reset_Program_Values();
    std::string huge(LogNameCapacity + 100, 'x');
    Read_From(huge + "\r\n20\r\nRED\r\n");
    EXPECT_TRUE(inputfilename_too_long);
    EXPECT_EQ(strlen(inputfilename), LogNameCapacity - 1);
    EXPECT_EQ(TopDnldSize, 20) << "the rest of the long name is passed over";
    EXPECT_STREQ(screen_str, "RED");
}

// Colour names match in any letter case; an overlong word must not be cut
// down into a name (BMAGENTAX is not BMAGENTA).
TEST_F(ConfigReader, ColourCodesFromLowerCaseAndOverlongWords)
{
    Read_From("LOG\r\n20\r\nBLUE\r\nBLUE BWHITE\r\nBLUE YELLOW\r\nBMAGENTA BRED\r\n");
    Build_Colors();
    const std::string upper[] = {screen_color, border_color, text_color, data_color};
    EXPECT_EQ(upper[1], "@X1F");
    EXPECT_EQ(upper[3], "@XDC");

    Reset_Program_Values();
    Read_From("log\r\n20\r\nblue\r\nblue bwhite\r\nBlue Yellow\r\nbmagenta bred\r\n");
    Build_Colors();
    const std::string lower[] = {screen_color, border_color, text_color, data_color};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(lower[k], upper[k]);

    Reset_Program_Values();
    Read_From("LOG\r\n20\r\nBLUE\r\nBLUE BWHITE\r\nBLUE YELLOW\r\nBMAGENTAX BRED\r\n");
    Build_Colors();
    EXPECT_EQ(std::string(data_color), "@X1C") << "the figures' default background, BLUE";
}

// ---------------------------------------------------------------- a whole run

static const std::string BomConfig = Config_Text("DL.TXT", "5");
static const std::string BomLog = Log_Line("D", "PKZ204G.EXE") + Log_Line("U", "NEWGAME.ZIP");

// Notepad's "UTF-8" puts EF BB BF before line 1: without skipping it the log
// name would be "\xEF\xBB\xBFDL.TXT", a file that is not there.
TEST(ConfigFile, LeadingByteOrderMarkIsSkipped)
{
    const std::string Mark = "\xEF\xBB\xBF";
    RunResult plain = Run_Vorntal({{"VORNTAL.CFG", BomConfig}, {"DL.TXT", BomLog}});
    RunResult marked = Run_Vorntal({{"VORNTAL.CFG", Mark + BomConfig}, {"DL.TXT", BomLog}});
    ASSERT_EQ(plain.files.count("TOPDOWN"), 1u) << plain.transcript;
    EXPECT_EQ(marked.transcript, plain.transcript);
    EXPECT_EQ(marked.files["TOPDOWN"], plain.files["TOPDOWN"]);
    EXPECT_EQ(marked.files["VORNTAL.CFG"], Mark + BomConfig);    // left as the sysop saved it

    // Only a mark at the very start is one: the same bytes later on are a word.
    RunResult later = Run_Vorntal({{"VORNTAL.CFG", "\r\n" + Mark + BomConfig}, {"DL.TXT", BomLog}});
    EXPECT_NE(later.transcript.find("Cannot open " + Mark + "DL.TXT or "), std::string::npos)
        << later.transcript;
}
