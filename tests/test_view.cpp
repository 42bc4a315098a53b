// vorntal-view, the sysop's preview of TOPDOWN: code-page-437 bytes become
// their glyphs in UTF-8, "@X" codes become the ANSI colours of the PC text
// colours their digits stand for, bad codes stay visible as text, and every
// line end resets the colours. Expected previews are written out here from
// those rules.
#include "common/log_text.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <pty.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

struct ViewResult {
    std::string output, errors;
    int status = -1;
};

static std::string Quoted(const std::string &text)
{
    return "'" + text + "'";
}

static int Run_Shell(const std::string &command)
{
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs vorntal-view in dir with the given arguments, its output and errors
// caught in files there.
static ViewResult Run_View_In(const std::string &dir, const std::string &arguments)
{
    ViewResult r;
    r.status = Run_Shell(Quoted(VORNTAL_VIEW_BINARY) + " " + arguments + " > " +
                         Quoted(dir + "/out") + " 2> " + Quoted(dir + "/err"));
    r.output = Read_File(dir + "/out");
    r.errors = Read_File(dir + "/err");
    return r;
}

// Runs vorntal-view over the input: "file" names it as FILE, "stdin" gives it
// on standard input, anything else is the whole argument list (no input);
// options go before FILE.
static ViewResult Run_View(const std::string &input, const std::string &how = "file",
                           const std::string &options = "")
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/in", input);
    std::string arguments = how == "file"    ? options + " " + Quoted(dir + "/in")
                            : how == "stdin" ? options + " < " + Quoted(dir + "/in")
                                             : how;
    ViewResult r = Run_View_In(dir, arguments);
    Remove_Tree(dir);
    return r;
}

static std::string Sgr(int background, int foreground)
{
    return "\x1b[" + std::to_string(background) + ";" + std::to_string(foreground) + "m";
}

static const std::string Reset = "\x1b[0m";

// The terminal preview in colour, whatever its output is.
static const std::string Colored = "--color=always";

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
        ViewResult r = Run_View(c.input, "file", Colored);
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
        ViewResult r = Run_View(std::string("@X0") + colour.digit + "@X" + colour.digit + "0",
                                "file", Colored);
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
    EXPECT_EQ(Run_View(screen, "file", Colored).output, expected);
}

// ---------------------------------------------------------------- the default report

static std::string Spaces(int n)
{
    return std::string(n, ' ');
}

// The preview of a report made with the default colours: screen 1F (white
// on blue), headings 15 (magenta on blue), figures 1C (light red on blue),
// and the border 1F (the default border foreground WHITE is bright white).
struct DefaultPreview {
    std::string S = Sgr(44, 97), T = Sgr(44, 35), D = Sgr(44, 91), B = Sgr(44, 97);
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
        p.S + Spaces(27) + "File Stats for " + date + Spaces(37 - (int)date.size()) + p.E +
        p.S + Spaces(26) + "Generated by VORNTAL v" VORNTAL_VERSION + Spaces(28) + p.E + blank +
        p.Frame(21, "╔", "═", 32, "", 0, "╗", 24) +
        p.Total("        3   Downloaded Files    ") +
        p.Total("        1   Uploaded Files      ") +
        p.Total("    3.0:1   D/U Ratio           ") +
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

    ViewResult view = Run_View(report, "file", Colored);
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.output, expected);
}

// ---------------------------------------------------------------- how it is run

TEST(ViewInvocation, StandardInputGivesTheSamePreviewAsAFile)
{
    std::string screen = "@X1Fhello\r\n@X4Eworld\r\n";
    ViewResult from_file = Run_View(screen, "file", Colored),
               from_stdin = Run_View(screen, "stdin", Colored);
    EXPECT_EQ(from_stdin.status, 0);
    EXPECT_EQ(from_stdin.output, from_file.output);
    EXPECT_EQ(from_stdin.output, Sgr(44, 97) + "hello" + Reset + "\n" + Sgr(41, 93) + "world" +
                                     Reset + "\n");
}

TEST(ViewInvocation, MissingFileFails)
{
    ViewResult missing = Run_View("", "/nonexistent/TOPDOWN");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "");
    EXPECT_NE(missing.errors.find("cannot open /nonexistent/TOPDOWN"), std::string::npos)
        << missing.errors;
}

TEST(ViewInvocation, BadArgumentsGiveTheUsage)
{
    const char *cases[] = {
        "--html --ansi", "--png", "--png a.png -o b.png", "-o a -o b", "-o", "A B",
        "--color=yes", "--color=", "--color", "--html --title", "--title a --title b",
        "--color=always --color", "--color=always=never", "--png a.png --html", "-o a --png b",
    };
    for (const char *arguments : cases) {
        ViewResult r = Run_View("", arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_EQ(r.output, "") << arguments;
        EXPECT_NE(r.errors.find("usage: vorntal-view [--color=auto|always|never] [-o OUT] [FILE]\n"
                                "       vorntal-view --html | --ansi [--title TEXT] [-o OUT] [FILE]\n"
                                "       vorntal-view --png OUT.png [FILE]\n"),
                  std::string::npos)
            << arguments << ": " << r.errors;
    }
}

// The word after --title or -o is its value, even one that looks like an
// option, and FILE may come before the options.
TEST(ViewInvocation, AnOptionTakesTheNextWordWhateverItIs)
{
    const struct {
        const char *arguments, *written, *holds;
    } cases[] = {
        {"--html --title --ansi in", "out", "<title>--ansi</title>"},
        {"in --title -x --html", "out", "<title>-x</title>"},
        {"--ansi -o --html in", "--html", "hi\r\n\x1b[0m\x1aSAUCE00"},
        {"-o -- in", "--", "hi\n"},
    };
    for (const auto &c : cases) {
        std::string dir = Make_Temp_Dir();
        Write_File(dir + "/in", "hi\r\n");
        int status = Run_Shell("cd " + Quoted(dir) + " && " + Quoted(VORNTAL_VIEW_BINARY) + " " +
                               c.arguments + " > out 2> err");
        std::string written = Read_File(dir + "/" + c.written), errors = Read_File(dir + "/err");
        Remove_Tree(dir);
        EXPECT_EQ(status, 0) << c.arguments << ": " << errors;
        EXPECT_NE(written.find(c.holds), std::string::npos) << c.arguments << ": " << written;
    }
}

// A mistyped option is named, and nothing is shown or written.
TEST(ViewInvocation, UnknownOptionsAreNamed)
{
    const struct {
        const char *arguments, *word;
    } cases[] = {{"-x", "-x"}, {"--html -x", "-x"}, {"--verison", "--verison"},
                 {"-o out.html --htm", "--htm"}, {"--colors", "--colors"},
                 {"--title=Owl", "--title=Owl"}, {"--html=yes", "--html=yes"},
                 {"-oOUT", "-oOUT"}, {"--help -x", "-x"}, {"-x --version", "-x"}};
    for (const auto &c : cases) {
        ViewResult r = Run_View("", c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.output, "") << c.arguments;
        EXPECT_EQ(r.errors, std::string("vorntal-view: unknown option \"") + c.word +
                                "\" (--help lists the options)\n")
            << c.arguments;
    }
}

// ---------------------------------------------------------------- the ANSI twin

// The colour setting of one "@X" code in the twin: reset, foreground,
// background (ANSI numbers its colours red before blue, the PC blue before
// red), then bold for a bright foreground and blink for a bright background.
static std::string Ansi_Color(int background, int foreground)
{
    static const int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return "\x1b[0;" + std::to_string(30 + ansi_of_pc[foreground & 7]) + ";" +
           std::to_string(40 + ansi_of_pc[background & 7]) + (foreground > 7 ? ";1" : "") +
           (background > 7 ? ";5" : "") + "m";
}

// The SAUCE record after an ANSI file's end-of-file byte, field by field as
// its layout places them (numbers little-endian).
struct SauceType {
    std::string id, title, author, group, date, font;
    unsigned file_size = 0, columns = 0, lines = 0, info3 = 0, info4 = 0;
    int data_type = -1, file_type = -1, comments = -1, flags = -1;
};

static unsigned Little_Endian(const std::string &bytes, size_t at, int width)
{
    unsigned value = 0;
    for (int k = width - 1; k >= 0; k--)
        value = value << 8 | (unsigned char)bytes[at + k];
    return value;
}

// Splits an ANSI file into the screen before the end-of-file byte and the
// 128-byte record after it; false when it does not end so.
static bool Split_Sauce(const std::string &file, std::string *screen, SauceType *sauce)
{
    if (file.size() < 129 || file[file.size() - 129] != '\x1a')
        return false;
    *screen = file.substr(0, file.size() - 129);
    std::string r = file.substr(file.size() - 128);
    sauce->id = r.substr(0, 7);
    sauce->title = r.substr(7, 35);
    sauce->author = r.substr(42, 20);
    sauce->group = r.substr(62, 20);
    sauce->date = r.substr(82, 8);
    sauce->file_size = Little_Endian(r, 90, 4);
    sauce->data_type = (unsigned char)r[94];
    sauce->file_type = (unsigned char)r[95];
    sauce->columns = Little_Endian(r, 96, 2);
    sauce->lines = Little_Endian(r, 98, 2);
    sauce->info3 = Little_Endian(r, 100, 2);
    sauce->info4 = Little_Endian(r, 102, 2);
    sauce->comments = (unsigned char)r[104];
    sauce->flags = (unsigned char)r[105];
    sauce->font = r.substr(106, 22);
    return true;
}

// Two ANSI files made on different days differ in the record's date alone.
static std::string Without_Sauce_Date(std::string file)
{
    if (file.size() >= 129 && file[file.size() - 129] == '\x1a')
        file.replace(file.size() - 46, 8, "YYYYMMDD");
    return file;
}

TEST(ViewAnsi, TableOfScreens)
{
    struct Case {
        const char *name;
        std::string input, expected;
        unsigned lines;
    } cases[] = {
        {"colour code and CR LF, reset at the end", "@X1Fhi\r\n",
         Ansi_Color(1, 15) + "hi\r\n" + Reset, 1},
        {"bright background as blink", "@XC0x", Ansi_Color(12, 0) + "x" + Reset, 1},
        {"5 magenta, 6 brown, both bright", "@X56a@XDEb", Ansi_Color(5, 6) + "a" +
                                                              Ansi_Color(13, 14) + "b" + Reset, 1},
        {"the colour stays across line ends", "@X4Ea\r\nb", Ansi_Color(4, 14) + "a\r\nb" + Reset, 2},
        {"LF becomes CR LF", "a\nb\n", "a\r\nb\r\n" + Reset, 2},
        {"empty lines count, a last one without a glyph does not", "\r\n\r\nc\r\n@X1F",
         "\r\n\r\nc\r\n" + Ansi_Color(1, 15) + Reset, 3},
        {"code-page-437 bytes pass unchanged", "\xC9\xCD\xBB\xFF\x80 ~", "\xC9\xCD\xBB\xFF\x80 ~" + Reset, 1},
        {"control bytes and lone CR as '?'", std::string("\x01\x07\x1b[2J\x1a\x7f\r\x00x", 11),
         "???[2J????x" + Reset, 1},
        {"an invalid code stays text", "@X1\xFF" "a@XG1", "@X1\xFF" "a@XG1" + Reset, 1},
        {"empty screen", "", Reset, 0},
    };
    for (const Case &c : cases) {
        ViewResult r = Run_View(c.input, "file", "--ansi");
        EXPECT_EQ(r.status, 0) << c.name;
        std::string screen;
        SauceType sauce;
        ASSERT_TRUE(Split_Sauce(r.output, &screen, &sauce)) << c.name;
        EXPECT_EQ(screen, c.expected) << c.name;
        EXPECT_EQ(sauce.file_size, c.expected.size()) << c.name;
        EXPECT_EQ(sauce.lines, c.lines) << c.name;
    }
}

static std::string Today()
{
    char date[9];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y%m%d", localtime(&now));
    return date;
}

// The record says what a viewer needs (an ANSI screen of 80 columns, its
// lines, iCE colours, the PC's 8-pixel font) and carries the --title in
// code page 437, cut to its 35 bytes.
TEST(ViewAnsi, SauceRecordDescribesTheScreen)
{
    const struct {
        const char *title, *expected;
    } cases[] = {
        {nullptr, ""},
        {"Night Owl BBS", "Night Owl BBS"},
        {"The Night Owl BBS, open since 1991 to all callers", "The Night Owl BBS, open since 1991 "},
        {"Caf\u00E9 \u2591\u263A\t\xFF!", "Caf\x82 \xB0??" "?!"},
    };
    for (const auto &c : cases) {
        std::string options = c.title ? "--ansi --title " + Quoted(c.title) : "--ansi";
        std::string before = Today();
        ViewResult r = Run_View("@X1Fhi\r\n@X9Fthere\r\n", "file", options);
        std::string after = Today();
        std::string screen;
        SauceType sauce;
        ASSERT_TRUE(Split_Sauce(r.output, &screen, &sauce)) << c.expected;
        std::string title = c.expected;
        title.resize(35, ' ');
        EXPECT_EQ(sauce.id, "SAUCE00");
        EXPECT_EQ(sauce.title, title);
        EXPECT_EQ(sauce.author, std::string(20, ' '));
        EXPECT_EQ(sauce.group, std::string(20, ' '));
        EXPECT_TRUE(sauce.date == before || sauce.date == after) << sauce.date;
        EXPECT_EQ(sauce.file_size, screen.size());
        EXPECT_EQ(sauce.data_type, 1) << "character";
        EXPECT_EQ(sauce.file_type, 1) << "ANSi";
        EXPECT_EQ(sauce.columns, 80u);
        EXPECT_EQ(sauce.lines, 2u);
        EXPECT_EQ(sauce.info3 + sauce.info4 + sauce.comments, 0u);
        EXPECT_EQ(sauce.flags & 1, 1) << "iCE colours";
        EXPECT_EQ(sauce.flags >> 1 & 3, 1) << "8-pixel letter spacing";
        EXPECT_EQ(sauce.font, std::string("IBM VGA") + std::string(15, '\0'));
    }
}

// ---------------------------------------------------------------- colour or not

enum OutputKind { TO_TERMINAL, TO_PIPE, TO_FILE };

// Runs vorntal-view over the file with the arguments before it, its standard
// output a pseudo-terminal (raw, so that its bytes arrive as written), a pipe
// or a file, in this environment changed by "NAME=value" and "NAME" (removed)
// each.
static ViewResult Run_View_To(OutputKind to, const std::vector<std::string> &arguments,
                              const std::string &file, const std::vector<std::string> &environment)
{
    ViewResult r;
    std::string dir = Make_Temp_Dir(), out = dir + "/out";
    int ends[2] = {-1, -1};
    if (to == TO_TERMINAL) {
        struct termios raw;
        if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0 ||
            tcgetattr(ends[1], &raw) != 0)
            abort();
        cfmakeraw(&raw);
        tcsetattr(ends[1], TCSANOW, &raw);
    } else if (to == TO_PIPE && pipe(ends) != 0) {
        abort();
    }
    pid_t pid = fork();
    if (pid == 0) {
        int output = to == TO_FILE ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : ends[1];
        int errors = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        for (int fd : {ends[0], ends[1], output, errors})
            if (fd > STDERR_FILENO)
                close(fd);
        for (const std::string &change : environment) {
            size_t equals = change.find('=');
            if (equals == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
        }
        std::vector<std::string> words = {VORNTAL_VIEW_BINARY};
        words.insert(words.end(), arguments.begin(), arguments.end());
        words.push_back(file);
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (ends[1] >= 0)
        close(ends[1]);
    char block[4096];
    for (ssize_t n; ends[0] >= 0 && (n = read(ends[0], block, sizeof block)) > 0;)
        r.output.append(block, (size_t)n); // a terminal ends with EIO once the program is gone
    if (ends[0] >= 0)
        close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (to == TO_FILE)
        r.output = Read_File(out);
    r.errors = Read_File(dir + "/err");
    Remove_Tree(dir);
    return r;
}

// Colour goes only to a terminal, and not where NO_COLOR is set to anything
// or TERM is dumb, unless --color says otherwise; without colour the text and
// the frames are the same.
TEST(ViewColor, ColourFollowsTheTerminalsConventions)
{
    std::string dir = Make_Temp_Dir(), file = dir + "/TOPDOWN";
    Write_File(file, "@X1F\xC9\xCD\xBB\r\n@X4Eok\r\n");
    const std::string colored = Sgr(44, 97) + "╔═╗" + Reset + "\n" + Sgr(41, 93) + "ok" + Reset + "\n";
    const std::string plain = "╔═╗\nok\n";
    struct Case {
        const char *name;
        OutputKind to;
        std::vector<std::string> environment, options;
        bool color;
    } cases[] = {
        {"a terminal", TO_TERMINAL, {"NO_COLOR", "TERM=xterm"}, {}, true},
        {"a terminal, no TERM", TO_TERMINAL, {"NO_COLOR", "TERM"}, {}, true},
        {"a terminal, NO_COLOR empty", TO_TERMINAL, {"NO_COLOR=", "TERM=xterm"}, {}, true},
        {"a terminal, NO_COLOR set", TO_TERMINAL, {"NO_COLOR=1", "TERM=xterm"}, {}, false},
        {"a dumb terminal", TO_TERMINAL, {"NO_COLOR", "TERM=dumb"}, {}, false},
        {"a pipe", TO_PIPE, {"NO_COLOR", "TERM=xterm"}, {}, false},
        {"a file", TO_FILE, {"NO_COLOR", "TERM=xterm"}, {}, false},
        {"auto on a terminal", TO_TERMINAL, {"NO_COLOR", "TERM=xterm"}, {"--color=auto"}, true},
        {"auto into a pipe", TO_PIPE, {"NO_COLOR", "TERM=xterm"}, {"--color=auto"}, false},
        {"always into a pipe", TO_PIPE, {"NO_COLOR", "TERM=xterm"}, {"--color=always"}, true},
        {"always over NO_COLOR and a dumb terminal", TO_TERMINAL, {"NO_COLOR=1", "TERM=dumb"},
         {"--color=always"}, true},
        {"never on a terminal", TO_TERMINAL, {"NO_COLOR", "TERM=xterm"}, {"--color=never"}, false},
        {"the later choice counts", TO_FILE, {"NO_COLOR=1", "TERM=dumb"},
         {"--color=never", "--color=always"}, true},
        {"-o from a terminal", TO_TERMINAL, {"NO_COLOR", "TERM=xterm"}, {"-o", dir + "/OUT"}, false},
    };
    for (const Case &c : cases) {
        remove((dir + "/OUT").c_str());
        ViewResult r = Run_View_To(c.to, c.options, file, c.environment);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.errors;
        std::string shown = c.options.size() == 2 && c.options[0] == "-o" ? Read_File(dir + "/OUT")
                                                                         : r.output;
        EXPECT_EQ(shown, c.color ? colored : plain) << c.name;
    }
    // The other modes write their own formats, colour choice or not.
    for (const char *mode : {"--html", "--ansi"}) {
        std::string made = Run_View_To(TO_FILE, {mode}, file, {"NO_COLOR", "TERM=xterm"}).output;
        EXPECT_NE(made.find("ok"), std::string::npos) << mode;
        for (OutputKind to : {TO_TERMINAL, TO_PIPE})
            for (const char *choice : {"--color=never", "--color=auto"}) {
                ViewResult r = Run_View_To(to, {mode, choice}, file, {"NO_COLOR=1", "TERM=dumb"});
                EXPECT_EQ(Without_Sauce_Date(r.output), Without_Sauce_Date(made)) << mode << " " << choice;
            }
    }
    Remove_Tree(dir);
}

// ---------------------------------------------------------------- the web page

static std::string Between(const std::string &text, const std::string &from,
                           const std::string &to)
{
    size_t at = text.find(from);
    if (at == std::string::npos)
        return "(no " + from + ")";
    at += from.size();
    size_t end = text.find(to, at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(ViewHtml, ScreenMarkup)
{
    struct Case {
        const char *name;
        std::string input, expected;
    } cases[] = {
        {"no span before the first code", "hi\r\n", "hi\n"},
        {"one span for a run of one pair", "@X1Fab@X1Fc", "<span class=\"b1 fF\">abc</span>"},
        {"a new pair ends the span, codes in a row make no empty span", "@X1Fa@X4E@X2Ab",
         "<span class=\"b1 fF\">a</span><span class=\"b2 fA\">b</span>"},
        {"the colour stays in force on the next line", "@X1Fa\r\nb\r\n",
         "<span class=\"b1 fF\">a</span>\n<span class=\"b1 fF\">b</span>\n"},
        {"lower-case digits", "@Xe9z", "<span class=\"bE f9\">z</span>"},
        {"characters HTML gives a meaning", "@X1F<i>&\"'</pre>",
         "<span class=\"b1 fF\">&lt;i&gt;&amp;&quot;&#39;&lt;/pre&gt;</span>"},
        {"invalid code and control bytes as glyphs", "@X1\xFF\x01\x1b\x7f", "@X1\u00A0☺←⌂"},
    };
    for (const Case &c : cases) {
        ViewResult r = Run_View(c.input, "file", "--html");
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(Between(r.output, "<pre>", "</pre>"), c.expected) << c.name;
    }
}

// The page names the report and its date line, or what --title says, and is
// complete in itself.
TEST(ViewHtml, TitleAndNothingFromOutside)
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/TOPDOWN", "@X1F   File Stats for <1/2/2026>   \r\n@X1Fsecond line\r\n");
    ViewResult page = Run_View_In(dir, "--html " + Quoted(dir + "/TOPDOWN"));
    ViewResult piped = Run_View_In(dir, "--html < " + Quoted(dir + "/TOPDOWN"));
    ViewResult titled = Run_View_In(dir, "--html --title 'Night Owl <BBS> & \"Caf\u00E9\" '\\''91' " +
                                             Quoted(dir + "/TOPDOWN"));
    Remove_Tree(dir);
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(Between(page.output, "<title>", "</title>"),
              "TOPDOWN: File Stats for &lt;1/2/2026&gt;");
    EXPECT_EQ(Between(piped.output, "<title>", "</title>"), "File Stats for &lt;1/2/2026&gt;");
    EXPECT_EQ(Between(titled.output, "<title>", "</title>"),
              "Night Owl &lt;BBS&gt; &amp; &quot;Caf\u00E9&quot; &#39;91");
    for (const char *outside : {"<script", "src=", "href=", "url(", "@import", "<link"})
        EXPECT_EQ(page.output.find(outside), std::string::npos) << outside;
    EXPECT_EQ(page.output.find("<meta charset=\"utf-8\">"), page.output.find("<meta"));
    EXPECT_NE(page.output.find("<meta name=\"viewport\" content=\"width=device-width, "
                               "initial-scale=1\">"),
              std::string::npos);
}

// ---------------------------------------------------------------- pictures
// What a viewer sees, checked in pictures drawn by real renderers: the
// library's "@X" loader (--png), ansilove (the ANSI twin beside the "@X"
// original) and a browser (the web page).

static bool Have_Program(const char *name)
{
    return Run_Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

#define NEED_PROGRAM(name, package)                                                      \
    if (!Have_Program(name)) {                                                           \
        GTEST_SKIP() << name << " is not installed (Debian package " << package         \
                     << "; bash tools/test.sh installs it)";                            \
    }

// The PC's colours of the sixteen colour digits, as 0xRRGGBB.
static const unsigned Pc_Rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

struct PictureType {
    int width = 0, height = 0;
    std::string rgb;
    unsigned At(int x, int y) const
    {
        const unsigned char *p = (const unsigned char *)rgb.data() + 3 * ((size_t)y * width + x);
        return (unsigned)p[0] << 16 | p[1] << 8 | p[2];
    }
};

// A PNG file's pixels, through ImageMagick's plain RGB form.
static PictureType Read_Picture(const std::string &png)
{
    PictureType picture;
    std::string ppm = png + ".ppm";
    if (Run_Shell("convert " + Quoted(png) + " -depth 8 ppm:" + Quoted(ppm) + " 2>/dev/null") != 0)
        return picture;
    std::string bytes = Read_File(ppm);
    int max = 0, used = 0;
    if (sscanf(bytes.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &max, &used) == 3 &&
        max == 255 && bytes.size() == (size_t)used + 1 + 3 * (size_t)picture.width * picture.height)
        picture.rgb = bytes.substr((size_t)used + 1);
    else
        picture.width = picture.height = 0;
    return picture;
}

static int Pixels_Differing(const PictureType &a, const PictureType &b)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int differing = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            differing += a.At(x, y) != b.At(x, y);
    return differing;
}

// The screen as a viewer lays it out: one cell per glyph, each with the
// colour pair in force (grey on black before the first code), lines split at
// CR LF or LF.
struct CellType {
    unsigned char glyph;
    int background, foreground;
};
using CellLines = std::vector<std::vector<CellType>>;

static int Hex_Digit(char c)
{
    const char *digits = "0123456789ABCDEF", *at = strchr(digits, toupper((unsigned char)c));
    return c && at ? (int)(at - digits) : -1;
}

static CellLines Cells_Of(const std::string &screen)
{
    CellLines lines(1);
    int background = 0, foreground = 7;
    for (size_t k = 0; k < screen.size(); k++) {
        if (screen.compare(k, 2, "@X") == 0 && k + 3 < screen.size() &&
            Hex_Digit(screen[k + 2]) >= 0 && Hex_Digit(screen[k + 3]) >= 0) {
            background = Hex_Digit(screen[k + 2]);
            foreground = Hex_Digit(screen[k + 3]);
            k += 3;
        } else if (screen[k] == '\n' || screen.compare(k, 2, "\r\n") == 0) {
            k += screen[k] == '\r';
            lines.emplace_back();
        } else {
            lines.back().push_back({(unsigned char)screen[k], background, foreground});
        }
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// The screens the pictures are made of: TOPDOWN from the sample log with the
// default colours and from hostile logs under other colours, and a screen of every colour
// pair (a left half block in each, so that a cell shows both colours).
struct PictureCase {
    std::string name, screen;
    // The colour digits of the configuration's names: screen, border
    // background and foreground, figures background and foreground (-1 for
    // a screen that is no report).
    int screen_bg, border_bg, border_fg, figures_bg, figures_fg;
};

static std::string View_Log_Line(const char *kind, const std::string &name, long long cps)
{
    return Log_Line(kind, name, std::to_string(cps), "Ann Lee");
}

// TOPDOWN of a run over the log, with the configuration given or (when it
// is empty) with the one VORNTAL writes by default.
static std::string Report_Of(const std::string &log, const std::string &config)
{
    FileMap files = {{"DOWNLOAD.TXT", log}};
    if (!config.empty())
        files["VORNTAL.CFG"] = config;
    return Run_Vorntal(files).files["TOPDOWN"];
}

static std::vector<PictureCase> Picture_Cases()
{
    std::string hostile = View_Log_Line("D", "<i>&\"'X.ZIP", 100) + View_Log_Line("D", "<i>&\"'X.ZIP", 100) +
                          View_Log_Line("D", "</pre><b>", 200) + View_Log_Line("D", "A@X1F.ZIP", 300) +
                          View_Log_Line("D", "\x01\x1b[2J.ZIP", 400) + View_Log_Line("D", "&lt;.ZIP", 500) +
                          View_Log_Line("U", "UP.ZIP", 1);
    std::string wide = View_Log_Line("D", "FAST.ZIP", 2000000000) + View_Log_Line("D", "FAST.ZIP", 2000000000);
    std::string pairs;
    for (int b = 0; b < 16; b++) {
        for (int f = 0; f < 16; f++)
            pairs += std::string("@X") + "0123456789ABCDEF"[b] + "0123456789ABCDEF"[f] + "\xDD";
        pairs += "\r\n";
    }
    return {
        {"sample report, default configuration",
         Report_Of(Read_File(VORNTAL_SOURCE_DIR "/examples/DOWNLOAD.TXT"), ""), 1, 1, 15, 1, 12},
        {"hostile names",
         Report_Of(hostile, "DOWNLOAD.TXT\r\n5\r\nCYAN\r\nRED BYELLOW\r\nGREEN BWHITE\r\nBLACK BCYAN\r\n"),
         3, 4, 14, 0, 11},
        {"wide figure",
         Report_Of(wide, "DOWNLOAD.TXT\r\n3\r\nGREEN\r\nBRED BWHITE\r\nBLUE MAGENTA\r\nBGREY BGREEN\r\n"),
         2, 12, 15, 8, 10},
        {"every colour pair", pairs, -1, -1, -1, -1, -1},
    };
}

// A cell of a screen to look at, and the colours it must show: a blank in
// its background, a glyph in both colours, or a left half block
// (foreground left, background right).
enum SpotKind { SPOT_BLANK, SPOT_GLYPH, SPOT_HALF_BLOCK };

struct SpotType {
    const char *what;
    int line, column, background, foreground;
    SpotKind kind;
};

// In a report: the screen's colour on a blank line, the box's top-left
// corner, and the first digit of the first figure (the downloads).
static std::vector<SpotType> Chosen_Spots(const PictureCase &c, const CellLines &lines)
{
    std::vector<SpotType> spots;
    if (c.screen_bg < 0) {
        for (int b = 0; b < 16; b++)
            for (int f = 0; f < 16; f++)
                spots.push_back({"colour pair", b, f, b, f, SPOT_HALF_BLOCK});
        return spots;
    }
    spots.push_back({"screen", 2, 5, c.screen_bg, 15, SPOT_BLANK});
    bool frame = false, figure = false;
    for (int l = 0; l < (int)lines.size(); l++)
        for (int k = 0; k < (int)lines[l].size(); k++) {
            unsigned char glyph = lines[l][k].glyph;
            if (!frame && glyph == 0xC9)
                spots.push_back({"frame", l, k, c.border_bg, c.border_fg, SPOT_GLYPH});
            if (frame && !figure && isdigit(glyph))
                spots.push_back({"figure", l, k, c.figures_bg, c.figures_fg, SPOT_GLYPH});
            figure = figure || (frame && isdigit(glyph));
            frame = frame || glyph == 0xC9;
        }
    EXPECT_TRUE(frame && figure) << c.name << ": no box or no figure in the report";
    return spots;
}

static std::string Describe(const PictureCase &c, const SpotType &s)
{
    return c.name + ", " + s.what + " at line " + std::to_string(s.line + 1) + " column " +
           std::to_string(s.column + 1);
}

// ---------------------------------------------------------------- --png

#if VORNTAL_VIEW_PNG
// In the library's picture a cell is 8 by 16 pixels of exactly its two
// colours; a line of 80 columns or more wraps, as on an 80-column screen.
static void Expect_Png_Cell(const PictureType &picture, int row, const PictureCase &c,
                            const SpotType &s)
{
    unsigned background = Pc_Rgb[s.background], foreground = Pc_Rgb[s.foreground];
    int in_background = 0, in_foreground = 0, other = 0;
    for (int y = row * 16; y < row * 16 + 16; y++)
        for (int x = s.column * 8; x < s.column * 8 + 8; x++) {
            unsigned p = picture.At(x, y);
            in_background += p == background;
            in_foreground += p == foreground && p != background;
            other += p != background && (p != foreground || s.kind == SPOT_BLANK);
        }
    EXPECT_EQ(other, 0) << Describe(c, s);
    EXPECT_GT(in_background, 0) << Describe(c, s) << ": no background";
    if (s.kind != SPOT_BLANK && s.background != s.foreground) {
        EXPECT_GT(in_foreground, 0) << Describe(c, s) << ": no foreground";
    }
    if (s.kind == SPOT_HALF_BLOCK) {
        EXPECT_EQ(picture.At(s.column * 8 + 1, row * 16 + 8), foreground) << Describe(c, s);
        EXPECT_EQ(picture.At(s.column * 8 + 6, row * 16 + 8), background) << Describe(c, s);
    }
}

TEST(ViewPng, PicturesShowTheScreensColoursInPcCells)
{
    NEED_PROGRAM("convert", "imagemagick");
    for (const PictureCase &c : Picture_Cases()) {
        std::string dir = Make_Temp_Dir();
        Write_File(dir + "/TOPDOWN", c.screen);
        ViewResult r = Run_View_In(dir, "--png " + Quoted(dir + "/top.png") + " " +
                                            Quoted(dir + "/TOPDOWN"));
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.errors;
        PictureType picture = Read_Picture(dir + "/top.png");
        CellLines lines = Cells_Of(c.screen);
        std::vector<int> first_row;
        int rows = 0;
        for (const auto &line : lines) {
            first_row.push_back(rows);
            rows += (int)line.size() / 80 + 1;
        }
        EXPECT_EQ(picture.width, 640) << c.name;
        ASSERT_EQ(picture.height, 16 * rows) << c.name;
        for (const SpotType &s : Chosen_Spots(c, lines))
            Expect_Png_Cell(picture, first_row[s.line], c, s);
        if (Have_Program("ansilove")) {
            Run_Shell("ansilove -t pcb -o " + Quoted(dir + "/pcb.png") + " " +
                      Quoted(dir + "/TOPDOWN") + " >/dev/null 2>&1");
            EXPECT_EQ(Pixels_Differing(picture, Read_Picture(dir + "/pcb.png")), 0) << c.name;
        }
        Remove_Tree(dir);
    }
}

// One bad "@X" makes the library refuse the screen: the sysop hears which
// line, and last night's picture stays.
TEST(ViewPng, AScreenWithABadCodeKeepsTheOldPicture)
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/TOPDOWN", "@X1Fline one\r\n@X1Fline two @X1\xFF\xBA\r\n");
    Write_File(dir + "/top.png", "last night");
    ViewResult r = Run_View_In(dir, "--png " + Quoted(dir + "/top.png") + " " +
                                        Quoted(dir + "/TOPDOWN"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "vorntal-view: cannot draw " + dir +
                            "/TOPDOWN: line 2 has an \"@X\" without two colour digits\n");
    EXPECT_EQ(Read_File(dir + "/top.png"), "last night");
    Remove_Tree(dir);
}
#else
TEST(ViewPng, ABuildWithoutTheLibrarySaysSoInOneLine)
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/TOPDOWN", "@X1Fhi\r\n");
    ViewResult r = Run_View_In(dir, "--png " + Quoted(dir + "/top.png") + " " +
                                        Quoted(dir + "/TOPDOWN"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "vorntal-view: this build has no PNG support\n");
    EXPECT_EQ(Read_File(dir + "/top.png"), "");
    Remove_Tree(dir);
}
#endif

// ---------------------------------------------------------------- --ansi in a viewer

// The twin drawn as its SAUCE record says (-S: iCE colours, the font, the
// width; no switch of ours) is the "@X" original drawn as such, pixel for
// pixel and of the same size. Without the record's iCE flag the bright
// backgrounds of these screens would be drawn dark.
TEST(ViewAnsi, TwinDrawsAsTheOriginal)
{
    NEED_PROGRAM("ansilove", "ansilove");
    NEED_PROGRAM("convert", "imagemagick");
    for (const PictureCase &c : Picture_Cases()) {
        std::string dir = Make_Temp_Dir();
        Write_File(dir + "/TOPDOWN", c.screen);
        ViewResult r = Run_View_In(dir, "--ansi -o " + Quoted(dir + "/top.ans") + " " +
                                            Quoted(dir + "/TOPDOWN"));
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.errors;
        EXPECT_EQ(Run_Shell("ansilove -t pcb -o " + Quoted(dir + "/pcb.png") + " " +
                            Quoted(dir + "/TOPDOWN") + " >/dev/null 2>&1"), 0) << c.name;
        EXPECT_EQ(Run_Shell("ansilove -S -t ans -o " + Quoted(dir + "/ans.png") + " " +
                            Quoted(dir + "/top.ans") + " >/dev/null 2>&1"), 0) << c.name;
        PictureType original = Read_Picture(dir + "/pcb.png"), twin = Read_Picture(dir + "/ans.png");
        Remove_Tree(dir);
        EXPECT_GT(original.height, 0) << c.name;
        EXPECT_EQ(twin.width, original.width) << c.name;
        EXPECT_EQ(twin.height, original.height) << c.name;
        EXPECT_EQ(Pixels_Differing(original, twin), 0) << c.name;
    }
}

// ---------------------------------------------------------------- --html in a browser

// The page asks for 16-pixel DejaVu Sans Mono, whose cells are 1233/2048 of
// the size wide, in lines 19 pixels apart.
constexpr double Html_Cell_Width = 16.0 * 1233 / 2048;
constexpr int Html_Line_Height = 19;

// Headless Chromium with a profile of the test's own and one pixel per CSS
// pixel; as root it runs only without its sandbox.
static std::string Chromium(const std::string &dir, int width, int height)
{
    std::string command = "timeout 120 chromium --headless";
    if (Running_As_Root())
        command += " --no-sandbox";
    return command +
           " --disable-gpu --disable-quic --disable-background-networking"
           " --disable-component-update --disable-sync --no-first-run --user-data-dir=" +
           Quoted(dir + "/profile") + " --window-size=" + std::to_string(width) + "," +
           std::to_string(height) + " --force-device-scale-factor=1 ";
}

static unsigned Distance(unsigned a, unsigned b)
{
    unsigned d = 0;
    for (int shift = 0; shift < 24; shift += 8)
        d += (unsigned)abs((int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF));
    return d;
}

// The browser smooths a glyph's edges, so a glyph must have a pixel close to
// its colour; its cell's corner and any blank are exactly the background.
static void Expect_Html_Cell(const PictureType &shot, const PictureCase &c, const SpotType &s)
{
    int left = (int)ceil(s.column * Html_Cell_Width);
    int right = (int)floor((s.column + 1) * Html_Cell_Width) - 1;
    int top = s.line * Html_Line_Height, middle = top + Html_Line_Height / 2;
    unsigned background = Pc_Rgb[s.background], foreground = Pc_Rgb[s.foreground];
    if (s.kind == SPOT_HALF_BLOCK) {
        EXPECT_EQ(shot.At(left + 1, middle), foreground) << Describe(c, s);
        EXPECT_EQ(shot.At(right - 1, middle), background) << Describe(c, s);
        return;
    }
    EXPECT_EQ(shot.At(left + 1, top + 1), background) << Describe(c, s);
    if (s.kind == SPOT_BLANK) {
        EXPECT_EQ(shot.At((left + right) / 2, middle), background) << Describe(c, s);
    }
    if (s.kind == SPOT_GLYPH) {
        unsigned nearest = 3 * 255;
        for (int y = top; y < top + Html_Line_Height; y++)
            for (int x = left; x <= right; x++)
                nearest = std::min(nearest, Distance(shot.At(x, y), foreground));
        EXPECT_LE(nearest, 48u) << Describe(c, s) << ": no pixel in the foreground colour";
    }
}

static std::string Decode_Entities(const std::string &html)
{
    static const char *const entities[][2] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\u00A0"},
        {"&amp;", "&"},
    };
    std::string text;
    for (size_t k = 0; k < html.size();) {
        bool decoded = false;
        for (const auto &e : entities)
            if (!decoded && html.compare(k, strlen(e[0]), e[0]) == 0) {
                text += e[1];
                k += strlen(e[0]);
                decoded = true;
            }
        if (!decoded)
            text += html[k++];
    }
    return text;
}

static std::string Strip_Tags(const std::string &html)
{
    std::string text;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<' || c == '>')
            in_tag = c == '<';
        else if (!in_tag)
            text += c;
    }
    return text;
}

static std::vector<std::string> Lines_Of(const std::string &text)
{
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// The preview's text: its output without the colour sequences.
static std::string Preview_Text(const std::string &preview)
{
    std::string text;
    for (size_t k = 0; k < preview.size(); k++) {
        if (preview.compare(k, 2, "\x1b[") == 0)
            k = preview.find('m', k);
        else
            text += preview[k];
    }
    return text;
}

static std::set<std::string> Tags_Of(const std::string &html)
{
    std::set<std::string> tags;
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        size_t from = html[at + 1] == '/' ? at + 2 : at + 1, to = from;
        while (to < html.size() && (isalnum((unsigned char)html[to]) || html[to] == '!'))
            to++;
        std::string tag = html.substr(from, to - from);
        for (char &c : tag)
            c = (char)tolower((unsigned char)c);
        tags.insert(tag);
    }
    return tags;
}

TEST(ViewHtml, PagesInABrowserShowTheScreen)
{
    NEED_PROGRAM("chromium", "chromium");
    NEED_PROGRAM("convert", "imagemagick");
    const std::set<std::string> page_tags = {"!doctype", "html", "head", "meta", "title",
                                             "style", "body", "pre", "span"};
    for (const PictureCase &c : Picture_Cases()) {
        std::string dir = Make_Temp_Dir();
        Write_File(dir + "/TOPDOWN", c.screen);
        ViewResult page = Run_View_In(dir, "--html -o " + Quoted(dir + "/top.html") + " " +
                                               Quoted(dir + "/TOPDOWN"));
        EXPECT_EQ(page.status, 0) << c.name << ": " << page.errors;
        std::string preview = Preview_Text(Run_View_In(dir, Quoted(dir + "/TOPDOWN")).output);
        CellLines lines = Cells_Of(c.screen);
        int height = Html_Line_Height * ((int)lines.size() + 1);
        std::string url = Quoted("file://" + dir + "/top.html");
        Run_Shell(Chromium(dir, 800, height) + "--screenshot=" + Quoted(dir + "/shot.png") + " " + url +
                  " >/dev/null 2>&1");
        Run_Shell(Chromium(dir, 800, height) + "--dump-dom " + url + " > " + Quoted(dir + "/dom.html") +
                  " 2>/dev/null");
        PictureType shot = Read_Picture(dir + "/shot.png");
        std::string dom = Read_File(dir + "/dom.html");
        Remove_Tree(dir);

        ASSERT_EQ(shot.width, 800) << c.name;
        ASSERT_EQ(shot.height, height) << c.name;
        for (const SpotType &s : Chosen_Spots(c, lines))
            Expect_Html_Cell(shot, c, s);
        EXPECT_EQ(Lines_Of(Decode_Entities(Strip_Tags(Between(dom, "<pre>", "</pre>")))),
                  Lines_Of(preview))
            << c.name;
        std::string first_line = Lines_Of(preview)[0];
        first_line.erase(0, first_line.find_first_not_of(' '));
        first_line.erase(first_line.find_last_not_of(' ') + 1);
        EXPECT_EQ(Decode_Entities(Between(dom, "<title>", "</title>")),
                  "TOPDOWN" + (first_line.empty() ? "" : ": " + first_line))
            << c.name;
        EXPECT_EQ(Tags_Of(dom), page_tags) << c.name;
    }
}

// A phone's window is 390 pixels wide: the page fits it without sideways
// scrolling, its screen shrunk to 2% of the width a glyph and filling most of
// it, with no seam between its lines. Headless Chromium keeps its own window
// at least 500 pixels wide, so the page's width is read in a frame of the
// phone's size, by a script of the test's own page that writes it into that
// page's DOM; the screenshot is taken at the phone's size.
TEST(ViewHtml, APhoneShowsTheWholeScreen)
{
    NEED_PROGRAM("chromium", "chromium");
    NEED_PROGRAM("convert", "imagemagick");
    constexpr int width = 390, height = 844;
    std::string dir = Make_Temp_Dir();
    std::string report = Report_Of(Read_File(VORNTAL_SOURCE_DIR "/examples/DOWNLOAD.TXT"), "");
    Write_File(dir + "/TOPDOWN", report);
    ViewResult page = Run_View_In(dir, "--html -o " + Quoted(dir + "/top.html") + " " +
                                           Quoted(dir + "/TOPDOWN"));
    EXPECT_EQ(page.status, 0) << page.errors;
    Write_File(dir + "/phone.html",
               "<!DOCTYPE html>\n<html><body>\n<iframe src=\"top.html\" width=\"390\" "
               "height=\"844\" onload=\"var page = this.contentDocument.documentElement; "
               "document.body.setAttribute('data-widths', page.scrollWidth + ' ' + "
               "page.clientWidth);\"></iframe>\n</body></html>\n");
    Run_Shell(Chromium(dir, 800, 900) + "--allow-file-access-from-files --dump-dom " +
              Quoted("file://" + dir + "/phone.html") + " > " + Quoted(dir + "/dom.html") +
              " 2>/dev/null");
    Run_Shell(Chromium(dir, width, height) + "--screenshot=" + Quoted(dir + "/shot.png") + " " +
              Quoted("file://" + dir + "/top.html") + " >/dev/null 2>&1");
    std::string widths = Between(Read_File(dir + "/dom.html"), "data-widths=\"", "\"");
    PictureType shot = Read_Picture(dir + "/shot.png");
    Remove_Tree(dir);

    int scroll = 0, client = 0;
    ASSERT_EQ(sscanf(widths.c_str(), "%d %d", &scroll, &client), 2) << widths;
    EXPECT_EQ(client, width);
    EXPECT_LE(scroll, client) << "the page scrolls sideways on a phone";
    ASSERT_EQ(shot.width, width);
    ASSERT_EQ(shot.height, height);
    const unsigned screen = Pc_Rgb[1]; // the default screen colour, blue
    const double line = width * 0.02 * 1.1875;
    int right = 0, blank_line = (int)(2.5 * line); // the report's third line is blank
    while (right < width && shot.At(right, blank_line) == screen)
        right++;
    EXPECT_GT(right, width * 9 / 10) << "the screen does not fill the phone's width";
    EXPECT_LT(right, width) << "the screen is cut at the phone's edge";
    double bottom = Cells_Of(report).size() * line;
    for (int y = 0; y < (int)bottom; y++)
        ASSERT_EQ(shot.At(1, y), screen) << "a seam at row " << y;
    for (int y = (int)bottom + 2; y < height; y++)
        ASSERT_EQ(shot.At(1, y), 0u) << "the screen reaches row " << y;
}

// ---------------------------------------------------------------- -o OUT

static std::set<std::string> Names_In(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d && (e = readdir(d));)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    if (d)
        closedir(d);
    return names;
}

TEST(ViewOutput, OutputReplacesTheFileWholeInEveryMode)
{
    std::string dir = Make_Temp_Dir(), in = Quoted(dir + "/TOPDOWN"), out = Quoted(dir + "/OUT");
    Write_File(dir + "/TOPDOWN", "@X1Fhello <caller>\r\n@X4Eworld\r\n");
    const std::set<std::string> names = {"OUT", "TOPDOWN", "err", "out"};
    for (std::string mode : {"", "--color=always ", "--html ", "--ansi "}) {
        Write_File(dir + "/OUT", "last night's file, longer than the new one ..........................");
        std::string expected = Run_View_In(dir, mode + in).output;
        ViewResult r = Run_View_In(dir, mode + "-o " + out + " " + in);
        EXPECT_EQ(r.status, 0) << mode << r.errors;
        EXPECT_EQ(r.output, "") << mode;
        EXPECT_EQ(Without_Sauce_Date(Read_File(dir + "/OUT")), Without_Sauce_Date(expected)) << mode;
        EXPECT_EQ(Names_In(dir), names) << mode;
    }
#if VORNTAL_VIEW_PNG
    Write_File(dir + "/OUT", "last night's picture");
    EXPECT_EQ(Run_View_In(dir, "--png " + out + " " + in).status, 0);
    EXPECT_EQ(Read_File(dir + "/OUT").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(Names_In(dir), names);
#endif
    ViewResult nowhere = Run_View_In(dir, "--html -o " + Quoted(dir + "/no/such/dir/top.html") + " " + in);
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.errors, "vorntal-view: cannot create a new file beside " + dir +
                                  "/no/such/dir/top.html: No such file or directory\n");
    Remove_Tree(dir);
}

// The page is written in large blocks whatever makes the file: the system
// calls that write to it are counted by strace, and a report under 64 KiB
// takes a handful in every mode (one a character made a 9999-row page take
// a second).
TEST(ViewOutput, OutputIsWrittenInBlocks)
{
    if (Run_Shell("command -v strace >/dev/null") != 0) {
        printf("skipped: strace is not installed (Debian package strace)\n");
        return;
    }
    std::string dir = Make_Temp_Dir(), report;
    for (int line = 0; report.size() < 40000; line++)
        report += "@X1F\xB3 @X1E" + std::to_string(line) + " FILE" + std::to_string(line % 97) +
                  ".ZIP   @X4C" + std::to_string(line * 37) + " \xB3\r\n";
    ASSERT_LT(report.size(), 65536u);
    Write_File(dir + "/TOPDOWN", report);
    for (std::string mode : {"", "--html ", "--ansi "}) {
        std::string trace = dir + "/trace";
        // (The sanitizer build's leak check cannot run under strace.)
        int status = Run_Shell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e "
                               "trace=write -o " + Quoted(trace) + " " +
                             Quoted(VORNTAL_VIEW_BINARY) + " " + mode + "-o " +
                             Quoted(dir + "/OUT") + " " + Quoted(dir + "/TOPDOWN"));
        EXPECT_EQ(status, 0) << mode;
        std::string calls = Read_File(trace);
        long writes = std::count(calls.begin(), calls.end(), '\n');
        EXPECT_GT(writes, 0) << mode;
        EXPECT_LE(writes, 16) << mode << ": " << writes << " write() calls";
        EXPECT_GT(Read_File(dir + "/OUT").size(), report.size() / 2) << mode;
    }
    Remove_Tree(dir);
}

// OUT replaced as TOPDOWN is: through its symbolic link, into a file with
// two names (both show the new page), keeping its mode; what is no regular
// file is refused and left as it is; a new file a killed preview left is
// passed over.
TEST(ViewOutput, OutputKeepsLinksAndModeAndRefusesWhatIsNoRegularFile)
{
    std::string dir = Make_Temp_Dir(), in = dir + "/TOPDOWN";
    Write_File(in, "@X1Fhello\r\n");
    std::string page = Run_View_In(dir, "--html " + Quoted(in)).output;
    auto write_to = [&](const std::string &out) {
        return Run_View_In(dir, "--html -o " + Quoted(dir + "/" + out) + " " + Quoted(in));
    };
    auto is_link = [&](const std::string &name) {
        struct stat st;
        return lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };

    Write_File(dir + "/page.html", "last night");
    ASSERT_EQ(symlink("page.html", (dir + "/linked.html").c_str()), 0);
    EXPECT_EQ(write_to("linked.html").status, 0);
    EXPECT_TRUE(is_link("linked.html"));
    EXPECT_EQ(Read_File(dir + "/page.html"), page);

    Write_File(dir + "/first.html", "last night");
    ASSERT_EQ(link((dir + "/first.html").c_str(), (dir + "/second.html").c_str()), 0);
    ASSERT_EQ(chmod((dir + "/first.html").c_str(), 0640), 0);
    EXPECT_EQ(write_to("first.html").status, 0);
    EXPECT_EQ(Read_File(dir + "/second.html"), page);
    struct stat st;
    ASSERT_EQ(stat((dir + "/first.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ViewResult fifo = write_to("fifo");
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.errors, "vorntal-view: cannot write " + dir + "/fifo: not a regular file\n");
    ASSERT_EQ(stat((dir + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A killed preview's new file under the name this one would take first
    // (the shell's process number, which exec hands on) is passed over and
    // left alone.
    Write_File(dir + "/page.html", "last night");
    EXPECT_EQ(Run_Shell("cd " + Quoted(dir) + " && sh -c 'echo $$ >pid; echo killed >\"$0.$$-0~\"; " +
                        "exec \"$1\" --html -o \"$0\" TOPDOWN' page.html " +
                        Quoted(VORNTAL_VIEW_BINARY)),
              0);
    EXPECT_EQ(Read_File(dir + "/page.html"), page);
    std::string pid = Read_File(dir + "/pid"), killed = "page.html." + pid.substr(0, pid.size() - 1) + "-0~";
    EXPECT_EQ(Read_File(dir + "/" + killed), "killed\n");

    EXPECT_EQ(Names_In(dir), (std::set<std::string>{"TOPDOWN", "err", "out", "page.html", "linked.html",
                                                    "first.html", "second.html", "fifo", "pid", killed}));
    Remove_Tree(dir);
}

// A disk that fills up during the write leaves last night's page as it was,
// with nothing beside it.
TEST(ViewOutput, AFullDiskKeepsTheOldFile)
{
    if (!Running_As_Root())
        GTEST_SKIP() << "a small file system of its own needs root";
    std::string dir = Make_Temp_Dir(), disk = dir + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (Run_Shell("mount -t tmpfs -o size=64k vorntal-full " + Quoted(disk) + " 2>/dev/null") != 0) {
        Remove_Tree(dir);
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    Write_File(disk + "/top.html", "last night");
    std::string screen;
    for (int k = 0; k < 3000; k++)
        screen += "@X1F" + std::string(79, 'x') + "\r\n";
    Write_File(dir + "/TOPDOWN", screen);
    ViewResult r = Run_View_In(dir, "--html -o " + Quoted(disk + "/top.html") + " " +
                                        Quoted(dir + "/TOPDOWN"));
    std::string kept = Read_File(disk + "/top.html");
    std::set<std::string> names = Names_In(disk);
    Run_Shell("umount " + Quoted(disk));
    Remove_Tree(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "vorntal-view: cannot write " + disk + "/top.html: No space left on device\n");
    EXPECT_EQ(kept, "last night");
    EXPECT_EQ(names, std::set<std::string>{"top.html"});
}

// Help and the version answer wherever they stand, help before the
// version, but as an option's value, which is that option's.
TEST(ViewInvocation, HelpAndVersionWordsAnswer)
{
    for (const char *word : {"--version", "-V", "TOPDOWN --version", "--html -V --ansi",
                             "--title -h --version"}) {
        ViewResult r = Run_View("", word);
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.output, "vorntal-view " VORNTAL_VERSION "\n") << word;
    }
    for (const char *word : {"--help", "-h", "TOPDOWN --help", "--html -o x.html -h", "-V --help",
                             "--version -h", "-o --version --help"}) {
        ViewResult r = Run_View("", word);
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.output.rfind("usage: vorntal-view ", 0), 0u) << r.output;
        for (const char *named : {"--html", "--ansi", "--png", "-o OUT", "--color=WHEN", "auto",
                                  "always", "never", "NO_COLOR", "--title TEXT", "vorntal-view(1)"})
            EXPECT_NE(r.output.find(named), std::string::npos) << named;
    }
}
