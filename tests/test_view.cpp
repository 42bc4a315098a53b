// vorntal-view, the sysop's preview of TOPDOWN: code-page-437 bytes become
// their glyphs in UTF-8, "@X" codes become the ANSI colours of the PC text
// colours their digits stand for, bad codes stay visible as text, and every
// line end resets the colours. Expected previews are written out here from
// those rules.
#include "harness.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/wait.h>

struct ViewResult {
    std::string output, errors;
    int status = -1;
};

static std::string Quoted(const std::string &text)
{
    return "'" + text + "'";
}

// Runs vorntal-view with the given arguments (after the input file, if any)
// or with the input on standard input.
static ViewResult Run_View(const std::string &input, const std::string &how = "file")
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/in", input);
    std::string command = Quoted(VORNTAL_VIEW_BINARY);
    if (how == "file")
        command += " " + Quoted(dir + "/in");
    else if (how == "stdin")
        command += " < " + Quoted(dir + "/in");
    else
        command += " " + how;
    command += " > " + Quoted(dir + "/out") + " 2> " + Quoted(dir + "/err");
    ViewResult r;
    int status = system(command.c_str());
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.output = Read_File(dir + "/out");
    r.errors = Read_File(dir + "/err");
    Remove_Tree(dir);
    return r;
}

static std::string Sgr(int background, int foreground)
{
    return "\x1b[" + std::to_string(background) + ";" + std::to_string(foreground) + "m";
}

static const std::string Reset = "\x1b[0m";

TEST(ViewTranslation, TableOfScreens)
{
    struct Case {
        const char *name;
        std::string input, expected;
    } cases[] = {
        {"plain text is unchanged", "Hello, caller!", "Hello, caller!"},
        {"CR LF and LF end lines", "A\r\nB\nC\r\n", "A\nB\nC\n"},
        {"a CR not before LF is its glyph", "A\rB\r\r\n", "A♪B♪\n"},
        {"control bytes are the PC's glyphs", std::string("\x01\x02\x03\x07\x09\x1a\x1b\x7f\x00", 9),
         "☺☻♥•○→←⌂ "},
        {"code sets background then foreground", "@X1Fhi\r\n", Sgr(44, 97) + "hi" + Reset + "\n"},
        {"colours reset at every line end, not before", "@X1Fa\r\nb\r\n",
         Sgr(44, 97) + "a" + Reset + "\nb\n"},
        {"colours reset at the end of the file", "@XC0x", Sgr(101, 30) + "x" + Reset},
        {"5 magenta, 6 brown, D light magenta, E yellow", "@X56a@XDEb",
         Sgr(45, 33) + "a" + Sgr(105, 93) + "b" + Reset},
        {"lower-case hex digits", "@Xe9z", Sgr(103, 94) + "z" + Reset},
        {"unknown colour byte shows the code", "@X1\xFF\xBA", "@X1\u00A0║"},
        {"bad code keeps the colour in force", "@X1Fa@X1\xFF" "b",
         Sgr(44, 97) + "a@X1\u00A0b" + Reset},
        {"bad first digit", "@XG1", "@XG1"},
        {"code cut off by the end", "@X1", "@X1"},
        {"lone @ and lower-case x", "@@X17 @x17", "@" + Sgr(44, 37) + " @x17" + Reset},
        {"code split by a line end", "@X1\r\nF", "@X1\nF"},
    };
    for (const Case &c : cases) {
        ViewResult r = Run_View(c.input);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.output, c.expected) << c.name;
    }
}

// Every colour digit, in either position, shows as the ANSI colour of the PC
// text colour it stands for.
TEST(ViewTranslation, EveryColourDigitAsThePcColour)
{
    const struct {
        char digit;
        int foreground;
    } colours[] = {
        {'0', 30}, {'1', 34}, {'2', 32}, {'3', 36}, {'4', 31}, {'5', 35}, {'6', 33}, {'7', 37},
        {'8', 90}, {'9', 94}, {'A', 92}, {'B', 96}, {'C', 91}, {'D', 95}, {'E', 93}, {'F', 97},
    };
    for (const auto &colour : colours) {
        ViewResult r = Run_View(std::string("@X0") + colour.digit + "@X" + colour.digit + "0");
        EXPECT_EQ(r.output, Sgr(40, colour.foreground) + Sgr(colour.foreground + 10, 30) + Reset)
            << colour.digit;
    }
}

// The printable half of code page 437, checked against the C library's own
// code-page-437 table.
TEST(ViewTranslation, PrintableBytesMatchTheSystemCodePage)
{
    std::string input;
    for (int c = 0x20; c <= 0xFF; c++)
        if (c != 0x7F)
            input += (char)c;
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, (iconv_t)-1);
    std::string expected(input.size() * 3, '\0');
    char *in = &input[0], *out = &expected[0];
    size_t in_left = input.size(), out_left = expected.size();
    ASSERT_NE(iconv(cd, &in, &in_left, &out, &out_left), (size_t)-1);
    iconv_close(cd);
    expected.resize(expected.size() - out_left);
    EXPECT_EQ(Run_View(input).output, expected);
}

TEST(ViewTranslation, SmallScreenGolden)
{
    std::string screen = "@X1F  @X1E\xC9\xCD\xCD\xBB@X1F  \r\n"
                         "@X1F  @X1E\xBA@X1CAB@X1E\xBA@X1F  \r\n"
                         "@X1F  @X1E\xC8\xCD\xCD\xBC@X1F  \r\n";
    std::string S = Sgr(44, 97), B = Sgr(44, 93), D = Sgr(44, 91), E = Reset + "\n";
    std::string expected = S + "  " + B + "╔══╗" + S + "  " + E +
                           S + "  " + B + "║" + D + "AB" + B + "║" + S + "  " + E +
                           S + "  " + B + "╚══╝" + S + "  " + E;
    EXPECT_EQ(Run_View(screen).output, expected);
}

// ---------------------------------------------------------------- the default report

static std::string Repeat(const std::string &text, int n)
{
    std::string all;
    for (int k = 0; k < n; k++)
        all += text;
    return all;
}

static std::string Spaces(int n)
{
    return std::string(n, ' ');
}

// The preview of a report made with the default colours: screen 1F (white
// on blue), headings 15 (magenta on blue), figures 1C (light red on blue),
// and the border's unknown foreground "WHITE" leaving its code "@X1" and the byte 0xFF (a
// no-break space) as text, with the screen colours still in force.
struct DefaultPreview {
    std::string S = Sgr(44, 97), T = Sgr(44, 35), D = Sgr(44, 91), B = "@X1\u00A0";
    std::string E = Reset + "\n";

    std::string Frame(int margin, const std::string &left, const std::string &fill, int run,
                      const std::string &joint, int run2, const std::string &right, int tail)
    {
        std::string frame = left + Repeat(fill, run);
        if (!joint.empty())
            frame += joint + Repeat(fill, run2);
        return S + Spaces(margin) + B + frame + right + S + Spaces(tail) + E;
    }
    std::string Total(const std::string &figure)
    {
        return S + Spaces(21) + B + "║" + D + figure + B + "║" + S + Spaces(24) + E;
    }
    std::string Row(const std::string &name, const std::string &count)
    {
        return S + Spaces(24) + B + "║" + D + name + B + "║" + D + count + B + "║" + S +
               Spaces(28) + E;
    }
};

TEST(ViewDefaultReport, PreviewOfAReportWithTheDefaultConfiguration)
{
    std::string log = "[D],Ann Lee,12-01-2026,19:02,A.ZIP,Z,0,100\r\n"
                      "[D],Bob Ray,12-01-2026,19:10,B.ZIP,Z,0,200\r\n"
                      "[U],Bob Ray,12-01-2026,19:20,UP.ZIP,Z,0,150\r\n"
                      "[D],Cy Moss,12-01-2026,19:30,B.ZIP,Z,0,300\r\n";
    RunResult run = Run_Vorntal({{"DOWNLOAD.TXT", log}});
    ASSERT_EQ(run.files.count("TOPDOWN"), 1u);
    const std::string &report = run.files["TOPDOWN"];
    size_t at = report.find("File Stats for "), end = report.find(' ', at + 15);
    ASSERT_NE(at, std::string::npos);
    std::string date = report.substr(at + 15, end - at - 15);

    DefaultPreview p;
    std::string blank = p.S + Spaces(79) + p.E;
    std::string expected =
        p.S + Spaces(27) + "File Stats for " + date + Spaces(28) + p.E +
        p.S + Spaces(26) + "Generated by VORNTAL v1.1" + Spaces(28) + p.E + blank +
        p.Frame(21, "╔", "═", 32, "", 0, "╗", 24) +
        p.Total("        3   Downloaded Files    ") +
        p.Total("        1   Uploaded Files      ") +
        p.Total("   3.0:1   D/U Ratio           ") +
        p.Total("      200   CPS Average         ") +
        p.Total("        2   Different Filenames ") +
        p.Frame(21, "╚", "═", 32, "", 0, "╝", 24) + blank +
        p.Frame(24, "╔", "═", 25, "", 0, "╗", 28) +
        p.S + Spaces(24) + p.B + "║" + p.T + " Top 20 Downloaded Files " + p.B + "║" + p.S +
        Spaces(28) + p.E +
        p.Frame(24, "╟", "─", 16, "╥", 8, "╢", 28) +
        p.S + Spaces(24) + p.B + "║" + p.T + "    Filename    " + p.B + "║" + p.T + "# Dnlded" +
        p.B + "║" + p.S + Spaces(28) + p.E +
        p.Frame(24, "╠", "═", 16, "╬", 8, "╣", 28) +
        p.Row("  B.ZIP         ", "     2  ") + p.Row("  A.ZIP         ", "     1  ") +
        Repeat(p.Row(Spaces(16), Spaces(8)), 18) +
        p.Frame(24, "╚", "═", 16, "╩", 8, "╝", 28);

    ViewResult view = Run_View(report);
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.output, expected);
}

// ---------------------------------------------------------------- how it is run

TEST(ViewInvocation, StandardInputGivesTheSamePreviewAsAFile)
{
    std::string screen = "@X1Fhello\r\n@X4Eworld\r\n";
    ViewResult from_file = Run_View(screen), from_stdin = Run_View(screen, "stdin");
    EXPECT_EQ(from_stdin.status, 0);
    EXPECT_EQ(from_stdin.output, from_file.output);
    EXPECT_EQ(from_stdin.output, Sgr(44, 97) + "hello" + Reset + "\n" + Sgr(41, 93) + "world" +
                                     Reset + "\n");
}

TEST(ViewInvocation, MissingFileAndExtraArgumentsFail)
{
    ViewResult missing = Run_View("", "/nonexistent/TOPDOWN");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "");
    EXPECT_NE(missing.errors.find("cannot open /nonexistent/TOPDOWN"), std::string::npos)
        << missing.errors;

    ViewResult extra = Run_View("", "A B");
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.errors.find("usage: vorntal-view [FILE]"), std::string::npos) << extra.errors;
}
