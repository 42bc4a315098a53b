// DOS text streams: every CR dropped, Ctrl-Z ending the data for good, the
// end-of-data flag set only by a read that finds nothing, the reading
// operations built on that, LF written as CR LF, and atol-style numbers.
// Each case runs over a real file, and one set of cases crosses the stream's
// block boundaries.
#include "harness.h"
#include "platform.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <vector>

static DosTextType stream;

class DosText : public ::testing::Test {
protected:
    std::string dir = Make_Temp_Dir();

    ~DosText() override
    {
        if (stream.file)
            Dos_Close(&stream);
        Remove_Tree(dir);
    }

    std::string Path(const char *name) const { return dir + "/" + name; }

    void Open_Bytes(const std::string &bytes)
    {
        Write_File(Path("IN"), bytes);
        ASSERT_TRUE(Dos_Open(&stream, Path("IN").c_str()));
    }
};

// Reads every character left; the flag must stay clear while characters are
// still delivered and be set once a read finds nothing.
static std::string Drain(DosTextType *s)
{
    std::string out;
    for (;;) {
        bool flag_before = Dos_At_End(s);
        int c = Dos_Read_Char(s);
        if (c == EndOfData)
            break;
        EXPECT_FALSE(flag_before) << "flag set before the data was used up";
        EXPECT_GE(c, 0);
        out += (char)c;
    }
    EXPECT_TRUE(Dos_At_End(s));
    EXPECT_EQ(Dos_Read_Char(s), EndOfData);
    return out;
}

// What a reader must see of raw bytes: CRs dropped, nothing from Ctrl-Z on.
static std::string Expected_Data(const std::string &bytes)
{
    std::string out;
    for (char c : bytes) {
        if (c == 0x1A)
            break;
        if (c != '\r')
            out += c;
    }
    return out;
}

struct ReadCase {
    const char *what;
    std::string bytes;
    std::string delivered;
};

TEST_F(DosText, ReadCharDropsCRsAndStopsAtCtrlZAlsoAfterRewind)
{
    const ReadCase cases[] = {
        {"CR LF line ends", "A\r\nB\r\n", "A\nB\n"},
        {"LF line ends", "A\nB\n", "A\nB\n"},
        {"CR anywhere in a line", "\rA\rB\r\r\nC\r", "AB\nC"},
        {"nothing but CRs", "\r\r\r", ""},
        {"Ctrl-Z after a line", "A\n\x1A" "B\n", "A\n"},
        {"Ctrl-Z first", "\x1A" "ABC\n", ""},
        {"CR around Ctrl-Z", "A\r\x1A\r\n", "A"},
        {"empty file", "", ""},
        {"no final line end", "A\nB", "A\nB"},
        {"other bytes untouched", std::string("\x80\xFF\x00\t@\x1B\n", 7),
         std::string("\x80\xFF\x00\t@\x1B\n", 7)},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        Open_Bytes(c.bytes);
        EXPECT_FALSE(Dos_At_End(&stream));
        EXPECT_EQ(Drain(&stream), c.delivered);
        Dos_Rewind(&stream);
        EXPECT_FALSE(Dos_At_End(&stream)) << "rewind clears the flag";
        EXPECT_EQ(Drain(&stream), c.delivered);
        Dos_Close(&stream);
    }
}

struct PartCase {
    const char *what;
    std::string bytes;
    int n;
    std::vector<std::string> parts;   // what successive reads store
};

TEST_F(DosText, ReadPartStopsAfterNewlineOrNMinusOneAndKeepsFieldAtEnd)
{
    const PartCase cases[] = {
        {"short line", "AB\n", 4, {"AB\n"}},
        {"long line without end", "ABCDEF", 4, {"ABC", "DEF"}},
        {"long line", "ABCDEF\n", 4, {"ABC", "DEF", "\n"}},
        {"CR LF lines", "A\r\nBC\r\n", 4, {"A\n", "BC\n"}},
        {"empty lines", "\n\n", 4, {"\n", "\n"}},
        {"five digits in five places", "12345\r\n", 5, {"1234", "5\n"}},
        {"one character at a time", "AB", 2, {"A", "B"}},
        {"Ctrl-Z inside a line", "AB\x1A" "CD\n", 4, {"AB"}},
        {"empty file", "", 4, {}},
    };
    for (const PartCase &c : cases) {
        SCOPED_TRACE(c.what);
        Open_Bytes(c.bytes);
        char field[16];
        memset(field, '#', sizeof field);
        for (const std::string &part : c.parts) {
            ASSERT_TRUE(Dos_Read_Part(&stream, field, c.n));
            EXPECT_EQ(std::string(field), part);
        }
        char before[sizeof field];
        memcpy(before, field, sizeof field);
        EXPECT_FALSE(Dos_Read_Part(&stream, field, c.n));
        EXPECT_EQ(memcmp(before, field, sizeof field), 0) << "nothing stored at the end";
        EXPECT_TRUE(Dos_At_End(&stream));
        Dos_Close(&stream);
    }
}

TEST_F(DosText, ReadPartLeavesFlagClearAfterTheLastLine)
{
    Open_Bytes("AB\r\n");
    char field[8];
    ASSERT_TRUE(Dos_Read_Part(&stream, field, 8));
    EXPECT_FALSE(Dos_At_End(&stream));
    EXPECT_FALSE(Dos_Read_Part(&stream, field, 8));
    EXPECT_TRUE(Dos_At_End(&stream));
}

struct Word {
    std::string stored;
    size_t length;    // the word's full length, as read-word reports it
    bool at_end;      // the flag right after this word
};

struct WordCase {
    const char *what;
    std::string bytes;
    size_t capacity;
    std::vector<Word> words;
};

TEST_F(DosText, ReadWordSkipsWhiteSpaceOnBothSidesAndHonoursCapacity)
{
    const WordCase cases[] = {
        {"words on one line", "one two\tthree\r\n", 16,
         {{"one", 3, false}, {"two", 3, false}, {"three", 5, true}}},
        {"last word without line end", "one", 16, {{"one", 3, true}}},
        {"all kinds of trailing white space", "one \r\n \t\v\f\r\n", 16, {{"one", 3, true}}},
        {"blank lines between words", "\r\n\r\n one\r\n\r\n\r\ntwo", 16,
         {{"one", 3, false}, {"two", 3, true}}},
        {"word longer than the field", "BMAGENTAX BLUE", 9,
         {{"BMAGENTA", 9, false}, {"BLUE", 4, true}}},
        {"word that just fits", "BMAGENTA\r\n", 9, {{"BMAGENTA", 8, true}}},
        {"Ctrl-Z ends a word", "ab\x1A" "cd ef", 16, {{"ab", 2, true}}},
        {"high bytes are not white space", "x\xFFy z", 16, {{"x\xFFy", 3, false}, {"z", 1, true}}},
        {"only white space", "  \r\n\t", 16, {}},
        {"empty file", "", 16, {}},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.what);
        Open_Bytes(c.bytes);
        char field[16];
        memset(field, '#', sizeof field);
        for (const Word &w : c.words) {
            EXPECT_EQ(Dos_Read_Word(&stream, field, c.capacity), w.length);
            EXPECT_EQ(std::string(field), w.stored);
            EXPECT_EQ(Dos_At_End(&stream), w.at_end) << "after " << w.stored;
        }
        char before[sizeof field];
        memcpy(before, field, sizeof field);
        EXPECT_EQ(Dos_Read_Word(&stream, field, c.capacity), 0u);
        EXPECT_EQ(memcmp(before, field, sizeof field), 0) << "nothing stored at the end";
        EXPECT_TRUE(Dos_At_End(&stream));
        Dos_Close(&stream);
    }
}

// The configuration reads line 1 as a word and line 2 as a line: the word
// must take the blank lines after it but not the first character of line 2.
TEST_F(DosText, ReadWordLeavesTheNextLineWhole)
{
    Open_Bytes("DOWNLOAD.TXT \r\n\r\n\r\n20\r\nBLUE");
    char word[16], part[5];
    EXPECT_EQ(Dos_Read_Word(&stream, word, sizeof word), 12u);
    ASSERT_TRUE(Dos_Read_Part(&stream, part, sizeof part));
    EXPECT_STREQ(part, "20\n");
    EXPECT_EQ(Drain(&stream), "BLUE");
}

struct SkipCase {
    const char *what;
    std::string bytes;
    std::string left;   // what remains after one skip
    bool at_end;        // the flag right after the skip
};

TEST_F(DosText, SkipLineEndsAfterTheNewlineOrAtTheEnd)
{
    const SkipCase cases[] = {
        {"two lines", "abc\ndef\n", "def\n", false},
        {"last line ends with newline", "abc\r\n", "", false},
        {"last line without newline", "abc", "", true},
        {"empty first line", "\nabc", "abc", false},
        {"CR LF", "ab\r\ncd", "cd", false},
        {"Ctrl-Z before the newline", "ab\x1A\ncd\n", "", true},
        {"empty file", "", "", true},
    };
    for (const SkipCase &c : cases) {
        SCOPED_TRACE(c.what);
        Open_Bytes(c.bytes);
        Dos_Skip_Line(&stream);
        EXPECT_EQ(Dos_At_End(&stream), c.at_end);
        EXPECT_EQ(Drain(&stream), c.left);
        Dos_Close(&stream);
    }
}

struct WriteCase {
    const char *what;
    std::string text;
    std::string bytes;
};

TEST_F(DosText, WriteTurnsEachNewlineIntoCRLFAndNothingElse)
{
    const WriteCase cases[] = {
        {"one line", "X\n", "X\r\n"},
        {"empty lines", "A\nB\n\n", "A\r\nB\r\n\r\n"},
        {"no line end", "no newline", "no newline"},
        {"one byte", "X", "X"},
        {"other bytes as they are", "\r\x1A\xFF@X1F", "\r\x1A\xFF@X1F"},
        {"nothing", "", ""},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A stream for writing makes a new file, never one that is there.
        Write_File(Path("OUT"), "old contents\r\n");
        EXPECT_FALSE(Dos_Write_To(&stream, Plat_Create(Path("OUT").c_str())));
        EXPECT_EQ(stream.error, EEXIST);
        remove(Path("OUT").c_str());
        ASSERT_TRUE(Dos_Write_To(&stream, Plat_Create(Path("OUT").c_str())));
        Dos_Write(&stream, c.text.data(), c.text.size());
        EXPECT_TRUE(Dos_Close(&stream));
        EXPECT_EQ(Read_File(Path("OUT")), c.bytes);
    }
}

TEST_F(DosText, PrintfWritesCRLFAndLargeOutputCrossesTheBuffer)
{
    ASSERT_TRUE(Dos_Write_To(&stream, Plat_Create(Path("OUT").c_str())));
    Dos_Printf(&stream, "%s=%d\n", "rows", 20);
    std::string newlines(StreamBufferSize + 3, '\n');
    Dos_Write(&stream, newlines.data(), newlines.size());
    Dos_Printf(&stream, "Z");
    EXPECT_TRUE(Dos_Close(&stream));

    std::string expected = "rows=20\r\n";
    for (size_t i = 0; i < newlines.size(); i++)
        expected += "\r\n";
    expected += "Z";
    EXPECT_EQ(Read_File(Path("OUT")), expected);
}

TEST_F(DosText, OpenReportsFailureAndRefusesWhatIsNoRegularFile)
{
    EXPECT_FALSE(Dos_Open(&stream, Path("MISSING").c_str()));
    EXPECT_EQ(stream.error, ENOENT);
    EXPECT_EQ(stream.file, nullptr);
    EXPECT_FALSE(Dos_Write_To(&stream, Plat_Create(Path("no/such/dir/OUT").c_str())));
    EXPECT_EQ(stream.file, nullptr);

    EXPECT_FALSE(stream.not_regular);

    // A FIFO with no writer would hold a blocking open for ever.
    ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0644), 0);
    for (const std::string &name : {dir, Path("FIFO")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Dos_Open(&stream, name.c_str()));
        EXPECT_TRUE(stream.not_regular);
        EXPECT_EQ(stream.file, nullptr);
    }
}

// The BBS appends while we read: a pass stops at the size the file had when
// it began, and the next pass (after a rewind) sees the new lines.
TEST_F(DosText, APassStopsAtTheSizeItBeganWith)
{
    Open_Bytes("A\r\n");
    EXPECT_EQ(Dos_Read_Char(&stream), 'A');
    FILE *bbs = fopen(Path("IN").c_str(), "ab");
    ASSERT_NE(bbs, nullptr);
    fputs("B\r\n", bbs);
    fclose(bbs);
    EXPECT_EQ(Drain(&stream), "\n");
    Dos_Rewind(&stream);
    EXPECT_EQ(Drain(&stream), "A\nB\n");
}

// Raw layout, block by block (B = the stream's block size):
//   block 0: B-1 'a', then the CR of a CR LF whose LF opens block 1
//   block 1: LF, B-5 'b', " X " and a CR
//   block 2: LF, 'Y', then CRs to its end
//   block 3: nothing but CRs
//   block 4: "Z", LF, Ctrl-Z, then bytes that must never be read
//   block 5: a line that must never be read either
static std::string Block_Boundary_Bytes()
{
    const size_t B = StreamBufferSize;
    std::string bytes;
    bytes += std::string(B - 1, 'a') + "\r";
    bytes += "\n" + std::string(B - 5, 'b') + " X \r";
    bytes += "\nY" + std::string(B - 2, '\r');
    bytes += std::string(B, '\r');
    bytes += "Z\n\x1A" + std::string(B - 3, 'G');
    bytes += "GARBAGE\r\n";
    return bytes;
}

TEST_F(DosText, ReadingAcrossBlockBoundaries)
{
    const size_t B = StreamBufferSize;
    const std::string bytes = Block_Boundary_Bytes();
    Open_Bytes(bytes);
    std::string expected = Expected_Data(bytes);
    ASSERT_EQ(expected, std::string(B - 1, 'a') + "\n" + std::string(B - 5, 'b') + " X \nYZ\n");
    EXPECT_EQ(Drain(&stream), expected);

    Dos_Rewind(&stream);
    EXPECT_EQ(Drain(&stream), expected) << "Ctrl-Z in a later block ends the data again";

    Dos_Rewind(&stream);
    std::vector<char> field(2 * B);
    ASSERT_TRUE(Dos_Read_Part(&stream, field.data(), (int)field.size()));
    EXPECT_EQ(std::string(field.data()), std::string(B - 1, 'a') + "\n");

    Dos_Rewind(&stream);
    EXPECT_EQ(Dos_Read_Word(&stream, field.data(), field.size()), B - 1);
    EXPECT_EQ(Dos_Read_Word(&stream, field.data(), field.size()), B - 5);
    EXPECT_EQ(Dos_Read_Word(&stream, field.data(), field.size()), 1u);
    EXPECT_STREQ(field.data(), "X");
    EXPECT_FALSE(Dos_At_End(&stream));
    EXPECT_EQ(Dos_Read_Word(&stream, field.data(), field.size()), 2u);
    EXPECT_STREQ(field.data(), "YZ") << "the word after a block boundary keeps its first letter";
    EXPECT_TRUE(Dos_At_End(&stream));

    Dos_Rewind(&stream);
    Dos_Skip_Line(&stream);
    EXPECT_EQ(Dos_Read_Char(&stream), 'b');
    Dos_Skip_Line(&stream);
    EXPECT_EQ(Dos_Read_Char(&stream), 'Y');
    Dos_Skip_Line(&stream);
    EXPECT_FALSE(Dos_At_End(&stream));
    EXPECT_EQ(Dos_Read_Char(&stream), EndOfData);
}

struct NumberCase {
    const char *text;
    int32_t value;
};

TEST(DecimalValue, FollowsAtolAndHoldsTo32Bits)
{
    const NumberCase cases[] = {
        {"20", 20},
        {"0012", 12},
        {"  -17x", -17},
        {"+5", 5},
        {"\t\r\n\v\f 42", 42},
        {"12 34", 12},
        {"2280\n", 2280},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"--5", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(Decimal_Value(c.text), c.value) << '"' << c.text << '"';
}
