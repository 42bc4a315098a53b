// The record reader over crafted log lines, and the parsing pass storing
// what it reads. Every expected field below is worked out by hand from the
// record layout: Type read-part(4), a separator, UserName read-to-comma(26),
// Date read-part(11), a separator, Time read-part(6), a separator, FileName
// read-to-comma(13), Protocol read-char, a separator, Errors
// read-to-comma(4), CPS read-word.
#include "common/log_text.h"
#include "harness.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

static const std::string Good = "[D],Dave Hartley,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n";

// DnldRecord after one call of Read_Record, and the end-of-data flag then.
struct RecordFields {
    std::string type, user, date, time, file;
    char protocol;
    std::string errors, cps;   // cps "": a word too long to keep whole, only its value counts
    int32_t speed;    // decimal-value of the CPS text
    bool at_end;
};

struct ReaderCase {
    const char *name;
    std::string log;
    std::vector<RecordFields> records;
};

static const RecordFields GoodFields = {"[D]", "Dave Hartley", "12-01-2026", "19:02",
                                        "PKZ204G.EXE", 'Z', "0", "2280", 2280, true};

// The same fields for a record that more data follows.
static RecordFields Not_Last(RecordFields fields)
{
    fields.at_end = false;
    return fields;
}

static const ReaderCase ReaderCases[] = {
    {"well-formed line", Good, {GoodFields}},
    {"LF line end only", "[D],Dave Hartley,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\n", {GoodFields}},
    {"12-character name right before its comma",
     "[D],Dave Hartley,12-01-2026,19:02,ABCDEFGH.ZIP,X,3,1500\r\n",
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "ABCDEFGH.ZIP", 'X', "3", "1500", 1500,
       true}}},
    // 13 characters fill the field; its comma is then the protocol, the
    // protocol letter the separator, and the error count reads up to the
    // comma that follows at once.
    {"13-character name",
     "[D],Dave Hartley,12-01-2026,19:02,ABCDEFGHI.ZIP,X,3,1500\r\n",
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "ABCDEFGHI.ZIP", ',', "", "3,1500", 3,
       true}}},
    {"20-character name",
     "[D],Dave Hartley,12-01-2026,19:02,ABCDEFGHIJKLMNOP.ZIP,X,3,1500\r\n",
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "ABCDEFGHIJKLM", 'N', "P.ZI",
       "P,X,3,1500", 0, true}}},
    {"25-character user name still ends at its comma",
     "[D],ABCDEFGHIJKLMNOPQRSTUVWXY,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n",
     {{"[D]", "ABCDEFGHIJKLMNOPQRSTUVWXY", "12-01-2026", "19:02", "PKZ204G.EXE", 'Z', "0",
       "2280", 2280, true}}},
    // The comma after 26 characters stays in the stream and every later
    // field starts one character early.
    {"26-character user name shifts the later fields",
     "[D],ABCDEFGHIJKLMNOPQRSTUVWXYZ,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n",
     {{"[D]", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", ",12-01-202", ",19:0", "", 'P', "Z204",
       "G.EXE,Z,0,2280", 0, true}}},
    // The date stops after the short line's newline; the time and the rest
    // come out of the next line, which is swallowed.
    {"short line pulls in the next",
     "[D],Al,1-1-26\r\n" + Good,
     {{"[D]", "Al", "1-1-26\n", "D],Da", "e Hartley", '1', "-01-",
       "2026,19:02,PKZ204G.EXE,Z,0,2280", 2026, true}}},
    // read-word skips the line end and takes the next line's first word;
    // the next record then starts inside that line.
    {"empty speed takes the next line's first word",
     "[D],Dave Hartley,12-01-2026,19:02,A.ZIP,Z,0,\r\n"
     "[U],Bob Smith,12-01-2026,19:03,B.ZIP,Z,0,1000\r\n",
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "A.ZIP", 'Z', "0", "[U],Bob", 0, false},
      {"Smi", "h", "12-01-2026", "19:03", "B.ZIP", 'Z', "0", "1000", 1000, true}}},
    {"trailing blanks and blank lines after the last record",
     Good + "[U],Bob Smith,12-01-2026,19:03,B.ZIP,X,1,960  \t \r\n\r\n   \r\n\n",
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "PKZ204G.EXE", 'Z', "0", "2280", 2280,
       false},
      {"[U]", "Bob Smith", "12-01-2026", "19:03", "B.ZIP", 'X', "1", "960", 960, true}}},
    // The data ends inside the user name: that field ends there, the
    // read-parts and read-word keep the previous record's text, the protocol
    // keeps its letter, the comma-ended fields end empty.
    {"read-to-comma cut short by the end of the data",
     Good + "[D],Eve",
     {Not_Last(GoodFields),
      {"[D]", "Eve", "12-01-2026", "19:02", "", 'Z', "", "2280", 2280, true}}},
    {"data ends inside the date",
     Good + "[U],Eve,12-0",
     {Not_Last(GoodFields),
      {"[U]", "Eve", "12-0", "19:02", "", 'Z', "", "2280", 2280, true}}},
    {"speed of five digits and more",
     "[D],Dave Hartley,12-01-2026,19:02,FAST.ZIP,Z,0,123456\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,FASTER.ZIP,Z,0,2147483647\r\n",
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "FAST.ZIP", 'Z', "0", "123456", 123456,
       false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "FASTER.ZIP", 'Z', "0", "2147483647",
       INT32_MAX, true}}},
    // A speed past the 32-bit range is held at its limit, and however long
    // the word, the next record starts where it should.
    {"speeds beyond the 32-bit range are clamped",
     "[D],Dave Hartley,12-01-2026,19:02,A.ZIP,Z,0,2147483648\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,B.ZIP,Z,0,-99999999999\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,C.ZIP,Z,0,"
     "123456789012345678901234567890123456789012345678901234567890\r\n" +
         Good,
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "A.ZIP", 'Z', "0", "2147483648",
       INT32_MAX, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "B.ZIP", 'Z', "0", "-99999999999",
       INT32_MIN, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "C.ZIP", 'Z', "0", "", INT32_MAX, false},
      GoodFields}},
    // A word longer than the speed field counts by its whole text: leading
    // zeros and a sign take no room from the digits after them.
    {"speed words longer than the field",
     "[D],Dave Hartley,12-01-2026,19:02,A.ZIP,Z,0," + std::string(36, '0') + "12\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,B.ZIP,Z,0,-" + std::string(40, '0') + "5\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,C.ZIP,Z,0,+" + std::string(35, '0') + "2147483648\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,D.ZIP,Z,0,-" + std::string(29, '0') + "2147483647\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,E.ZIP,Z,0," + std::string(33, '0') + "12ab345\r\n" +
         Good,
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "A.ZIP", 'Z', "0", "", 12, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "B.ZIP", 'Z', "0", "", -5, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "C.ZIP", 'Z', "0", "", INT32_MAX, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "D.ZIP", 'Z', "0", "", -INT32_MAX, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "E.ZIP", 'Z', "0", "", 12, false},
      GoodFields}},
    // Four characters fill the error field; the comma left behind starts
    // the speed word, whose value is then 0.
    {"error count of four characters and more",
     "[D],Dave Hartley,12-01-2026,19:02,A.ZIP,Z,123,960\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,B.ZIP,Z,1234,960\r\n"
     "[D],Dave Hartley,12-01-2026,19:02,C.ZIP,Z,12345,960\r\n",
     {{"[D]", "Dave Hartley", "12-01-2026", "19:02", "A.ZIP", 'Z', "123", "960", 960, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "B.ZIP", 'Z', "1234", ",960", 0, false},
      {"[D]", "Dave Hartley", "12-01-2026", "19:02", "C.ZIP", 'Z', "1234", "5,960", 5, true}}},
};

// Opens `log` as the program's transfer log, in a directory of its own.
static std::string Open_Log(const std::string &log)
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/DOWNLOAD.TXT", log);
    if (!Dos_Open(&infile, (dir + "/DOWNLOAD.TXT").c_str()))
        abort();
    return dir;
}

static void Close_Log(const std::string &dir)
{
    Dos_Close(&infile);
    Remove_Tree(dir);
}

TEST(RecordReader, ReadsEachFieldByPosition)
{
    for (const ReaderCase &c : ReaderCases) {
        SCOPED_TRACE(c.name);
        memset(&DnldRecord, 0, sizeof DnldRecord);
        std::string dir = Open_Log(c.log);
        for (size_t k = 0; k < c.records.size(); k++) {
            SCOPED_TRACE("record " + std::to_string(k + 1));
            const RecordFields &want = c.records[k];
            ASSERT_FALSE(Dos_At_End(&infile));
            Read_Record(&infile);
            EXPECT_EQ(DnldRecord.Type, want.type);
            EXPECT_EQ(DnldRecord.UserName, want.user);
            EXPECT_EQ(DnldRecord.Date, want.date);
            EXPECT_EQ(DnldRecord.Time, want.time);
            EXPECT_EQ(DnldRecord.FileName, want.file);
            EXPECT_EQ(DnldRecord.Protocol, want.protocol);
            EXPECT_EQ(DnldRecord.Errors, want.errors);
            if (!want.cps.empty()) {
                EXPECT_EQ(DnldRecord.CPS, want.cps);
            }
            EXPECT_EQ(Decimal_Value(DnldRecord.CPS), want.speed);
            EXPECT_EQ(Dos_At_End(&infile), want.at_end);
        }
        Close_Log(dir);
    }
}

TEST(RecordReader, ReadToCommaStopsAtCommaLimitOrEndOfData)
{
    struct Case {
        const char *data;
        int m;
        const char *field, *rest;
        bool at_end;
    } cases[] = {
        {"ABC,DEF", 4, "ABC", "DEF", false},     // comma as the m-th character is consumed
        {"ABCD,EF", 4, "ABCD", ",EF", false},    // m characters, the comma stays
        {",X", 4, "", "X", false},
        {"AB", 4, "AB", "", true},                // the data ends the field
        {"", 4, "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        std::string dir = Open_Log(c.data);
        char field[8];
        memset(field, '#', sizeof field);
        Read_To_Comma(&infile, field, c.m);
        EXPECT_STREQ(field, c.field);
        EXPECT_EQ(Dos_At_End(&infile), c.at_end);
        std::string rest;
        for (int ch; (ch = Dos_Read_Char(&infile)) != EndOfData;)
            rest += (char)ch;
        EXPECT_EQ(rest, c.rest);
        Close_Log(dir);
    }
}

// The parsing pass over a log, with the table sized as the counting pass
// would have sized it: NumDnlds entries and not one more.
struct StoredEntry {
    std::string name;
    int32_t cps;
};

static std::vector<StoredEntry> Parse_With_Table(const std::string &log, long long downloads)
{
    std::string dir = Open_Log(log);
    NumDnlds = downloads;
    RawFileData = (FileData *)calloc((size_t)downloads, sizeof(FileData));
    Parse_Log_Records(false);
    std::vector<StoredEntry> stored;
    for (long long k = 0; k < recordcount; k++) {
        EXPECT_EQ(RawFileData[k].Num, 1);
        stored.push_back({RawFileData[k].FileName, RawFileData[k].CPS});
    }
    free(RawFileData);
    RawFileData = nullptr;
    Close_Log(dir);
    return stored;
}

static std::string Download(const std::string &name, const std::string &speed)
{
    return Log_Line("D", name, speed);
}

TEST(ParsingPass, StoresFirstTwelveCharactersOfLongNames)
{
    std::string log = Download("ABCDEFGH.ZIP", "1500") + Download("ABCDEFGHI.ZIP", "1500") +
                      "[U],Bob Smith,12-01-2026,19:03,UP.ZIP,Z,0,4000\r\n" +
                      Download("ABCDEFGHIJKLMNOP.ZIP", "1500") + Download("SPEEDY.ZIP", "987654");
    std::vector<StoredEntry> stored = Parse_With_Table(log, 4);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].name, "ABCDEFGH.ZIP");
    EXPECT_EQ(stored[0].cps, 1500);
    // The 13-character name's comma was taken as the protocol: the speed is
    // then the error count, 0.
    EXPECT_EQ(stored[1].name, "ABCDEFGHI.ZI");
    EXPECT_EQ(stored[1].cps, 0);
    EXPECT_EQ(stored[2].name, "ABCDEFGHIJKL");
    EXPECT_EQ(stored[2].cps, 0);
    EXPECT_EQ(stored[3].name, "SPEEDY.ZIP");
    EXPECT_EQ(stored[3].cps, 987654);
}

// More downloads than the table holds (the BBS appended after the count):
// the surplus is read past, never stored.
TEST(ParsingPass, DownloadsBeyondTheTableAreNotStored)
{
    std::string log;
    for (int k = 0; k < 6; k++)
        log += Download("FILE" + std::to_string(k) + ".ZIP", std::to_string(100 + k));
    for (long long table : {6LL, 2LL, 1LL}) {
        SCOPED_TRACE(table);
        std::vector<StoredEntry> stored = Parse_With_Table(log, table);
        EXPECT_EQ(recordcount, table);
        ASSERT_EQ(stored.size(), (size_t)table);
        for (long long k = 0; k < table; k++) {
            EXPECT_EQ(stored[k].name, "FILE" + std::to_string(k) + ".ZIP");
            EXPECT_EQ(stored[k].cps, 100 + k);
        }
    }
}

// The speed stored is the value of the whole word, also where the word
// crosses the end of a read block.
TEST(ParsingPass, StoresTheValueOfSpeedWordsOfAnyLength)
{
    const std::string zeros12 = std::string(36, '0') + "12";    // 38 characters
    const std::string upload = "[U],Bob Smith,12-01-2026,19:03,UP.ZIP,Z,0,4000";
    const std::string line_head = "[D],Dave Hartley,12-01-2026,19:02,C.ZIP,Z,0,";
    // The third line's long speed starts 20 bytes before the first block's
    // end; trailing blanks, which the speed's read-word passes over, put it
    // there.
    const size_t third = 65536 - 20 - line_head.size();
    std::string log = Download("A.ZIP", zeros12);
    while (log.size() + 2 * (upload.size() + 2) <= third)
        log += upload + "\r\n";
    log += upload + std::string(third - log.size() - upload.size() - 2, ' ') + "\r\n";
    log += line_head + zeros12 + "\r\n" + Download("D.ZIP", "-" + zeros12) +
           Download("E.ZIP", std::string(50, '0') + "99999999999");
    ASSERT_EQ(log.find(line_head + zeros12), 65536u - 20 - line_head.size());
    std::vector<StoredEntry> stored = Parse_With_Table(log, 4);
    ASSERT_EQ(stored.size(), 4u);
    const int32_t speeds[] = {12, 12, -12, INT32_MAX};
    for (size_t k = 0; k < stored.size(); k++)
        EXPECT_EQ(stored[k].cps, speeds[k]) << stored[k].name;
}

// The speed's fast conversion gives decimal-value's result for words of 1 to
// 9 digits as they stand, after a sign or a blank, and followed by junk: the
// bytes just below '0' and above '9', a blank, a high byte, a sign. The field
// holds an earlier record's digits after the word's end, which must not count.
TEST(ParsingPass, SpeedValueIsTheDecimalValue)
{
    const std::string digit_runs[] = {"1234567890", "9999999999", "0000000000", "0000000001"};
    const std::string befores[] = {"", "-", "+", " "};
    const std::string afters[] = {"", "/", ":", " ", "\xFF", "-5", "ab"};
    for (size_t digits = 1; digits <= 9; digits++)
        for (const std::string &run : digit_runs)
            for (const std::string &before : befores)
                for (const std::string &after : afters) {
                    std::string word = before + run.substr(0, digits) + after;
                    char field[sizeof DnldRecord.CPS];
                    memset(field, '7', sizeof field);
                    memcpy(field, word.c_str(), word.size() + 1);
                    EXPECT_EQ(Speed_Value(field), Decimal_Value(field)) << '"' << word << '"';
                }
}

