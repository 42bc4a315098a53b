// The record reader reads a usual record straight from the stream's block
// and everything else character by character; both must give the same
// fields and leave the stream at the same place. A CR byte is dropped by the
// stream wherever it stands, but one inside a record sends that record to
// the character reader, so a log and the same log with CRs scattered
// through it must read as the same sequence of records. The logs below mix
// well-formed records with every kind of damage the reader meets (heads
// just within and just past the 64 bytes the block reader looks at, fields
// at and past their limits, missing commas, short lines, blank lines, long
// speeds) and run past several blocks.
#include "harness.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

static std::string Random_Text(std::mt19937 &rng, size_t most, const char *alphabet)
{
    size_t alphabet_size = strlen(alphabet);
    size_t n = std::uniform_int_distribution<size_t>(0, most)(rng);
    std::string text;
    for (size_t k = 0; k < n; k++)
        text += alphabet[std::uniform_int_distribution<size_t>(0, alphabet_size - 1)(rng)];
    return text;
}

// A record as the BBS writes it, or, one time in four, damaged.
static std::string Random_Line(std::mt19937 &rng)
{
    static const char *const Names[] = {"PKZ204G.EXE", "DOOM19S.ZIP", "ABCDEFGH.ZIP",
                                        "ABCDEFGHI.ZIP", "A", "", "NAME-LONGER-THAN-ITS-FIELD.ZIP"};
    static const char *const Speeds[] = {"2280", "0", "99999", "12345678", "-5", "12ab",
                                         "0000000000000000000000000000000000002280",
                                         "99999999999", "12345678901234", "2280ABCDEFGHIJKLMNOPQRSTUVWXYZ0",
                                         "2280ABCDEFGHIJKLMNOPQRSTUVWXYZ01"};
    std::uniform_int_distribution<int> pick(0, 99);
    // Users of every length up to past the field's limit put the end of the
    // head on either side of the 64 bytes the block reader looks at.
    int kind = pick(rng);
    std::string user = kind < 70   ? "Dave Hartley"
                       : kind < 90 ? Random_Text(rng, 30, "Ab")
                                   : Random_Text(rng, 30, "Ab ,");
    std::string name = Names[pick(rng) % 7];
    std::string speed = Speeds[pick(rng) % 11];
    std::string line = std::string("[") + (pick(rng) < 80 ? "D" : "U") + "]," + user +
                       ",12-01-2026,19:02," + name + ",Z," + (pick(rng) < 90 ? "0" : "1234") +
                       "," + speed;
    if (pick(rng) < 25) {    // damage: cut short, or bytes spliced in
        size_t at = std::uniform_int_distribution<size_t>(0, line.size())(rng);
        if (pick(rng) < 50)
            line.resize(at);
        else
            line.insert(at, Random_Text(rng, 6, ", \t\nX9"));
    }
    if (pick(rng) < 10)
        line += "   ";
    return line;
}

// Every CR byte is dropped by the stream; each line gets one at a random
// place, so its record (and often the ones around it) takes the character
// reader.
static std::string With_CRs(const std::vector<std::string> &lines, std::mt19937 &rng)
{
    std::string log;
    for (const std::string &line : lines) {
        size_t at = std::uniform_int_distribution<size_t>(0, line.size())(rng);
        log += line.substr(0, at) + "\r" + line.substr(at) + "\r\n";
    }
    return log;
}

static std::string Without_CRs(const std::vector<std::string> &lines)
{
    std::string log;
    for (const std::string &line : lines)
        log += line + "\n";
    return log;
}

// The fields of every record read from the log, one text per record.
static std::vector<std::string> Read_All_Records(const std::string &dir, const std::string &log)
{
    std::string path = dir + "/LOG";
    Write_File(path, log);
    DosTextType s;
    EXPECT_TRUE(Dos_Open(&s, path.c_str(), false));
    memset(&DnldRecord, 0, sizeof DnldRecord);
    std::vector<std::string> records;
    while (!Dos_At_End(&s)) {
        Read_Record(&s);
        const DnldRecordType &r = DnldRecord;
        records.push_back(std::string(r.Type) + "|" + r.UserName + "|" + r.Date + "|" + r.Time +
                          "|" + r.FileName + "|" + std::string(1, r.Protocol) + "|" + r.Errors +
                          "|" + r.CPS);
    }
    Dos_Close(&s);
    return records;
}

TEST(RecordPaths, BlockAndCharacterReadersGiveTheSameRecords)
{
    std::string dir = Make_Temp_Dir();
    std::mt19937 rng(20261222);
    for (int round = 0; round < 40; round++) {
        std::vector<std::string> lines;
        // Enough lines to cross a few block ends.
        for (int k = 0; k < 4000; k++)
            lines.push_back(Random_Line(rng));
        std::vector<std::string> plain = Read_All_Records(dir, Without_CRs(lines));
        std::vector<std::string> with_crs = Read_All_Records(dir, With_CRs(lines, rng));
        ASSERT_EQ(plain.size(), with_crs.size()) << "round " << round;
        for (size_t k = 0; k < plain.size(); k++)
            ASSERT_EQ(plain[k], with_crs[k]) << "round " << round << ", record " << k;
    }
    Remove_Tree(dir);
}

// Every head length around the 64 bytes the block reader looks at, with a
// byte that ends or spoils a field (a comma, a tab, a line end, a CR) put at
// each place near the 64th byte, read as it is and by the character reader
// alone (a CR leading each line sends its whole record there).
TEST(RecordPaths, HeadsAroundSixtyFourBytesReadAsByTheCharacterReader)
{
    std::string dir = Make_Temp_Dir();
    std::string log, reference;
    for (size_t user = 0; user <= 30; user++)
        for (size_t name : {1, 12, 13, 14, 30})
            for (const char *errors : {"0", "1234", "12345"})
                for (size_t at = 56; at <= 68; at++)
                    for (char spoiler : {',', '\t', '\n', '\r'}) {
                        std::string line = "[D]," + std::string(user, 'u') + ",12-01-2026,19:02," +
                                           std::string(name, 'N') + ",Z," + errors + ",2280";
                        if (at < line.size())
                            line.insert(at, 1, spoiler);
                        log += line + "\n";
                        reference += "\r" + line + "\n";
                    }
    std::vector<std::string> from_block = Read_All_Records(dir, log);
    std::vector<std::string> by_characters = Read_All_Records(dir, reference);
    ASSERT_EQ(from_block.size(), by_characters.size());
    for (size_t k = 0; k < from_block.size(); k++)
        ASSERT_EQ(from_block[k], by_characters[k]) << "record " << k;
    Remove_Tree(dir);
}

// The counting pass counts usual lines many at a time and the others one by
// one; both must count what its steps meet, worked out here on the text the
// stream gives (no CRs, nothing from a Ctrl-Z on): each record takes up to
// three characters, stopping after a line end, then skips to after the next
// line end, so a line of fewer than three characters hides the next one.
static void Counted_By_Steps(const std::string &log, long long *lines, long long *downloads)
{
    std::string text;
    for (char c : log.substr(0, log.find('\x1A')))
        if (c != '\r')
            text += c;
    *lines = *downloads = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        std::string part;
        while (part.size() < 3 && pos < text.size()) {
            part += text[pos++];
            if (part.back() == '\n')
                break;
        }
        (*lines)++;
        *downloads += part.size() >= 2 && part[1] == 'D';
        while (pos < text.size() && text[pos++] != '\n') {
        }
    }
}

TEST(RecordPaths, CountingPassCountsWhatItsStepsMeet)
{
    std::string dir = Make_Temp_Dir();
    std::mt19937 rng(20261224);
    std::uniform_int_distribution<int> pick(0, 999);
    for (int round = 0; round < 60; round++) {
        // Usual lines, with short and empty ones, CRs and line ends near a
        // line's start, 'D' in every place, lines past 64 bytes, a Ctrl-Z now
        // and then; across several blocks.
        int odd = round % 3 == 0 ? 0 : round % 3 == 1 ? 20 : 300;    // per thousand lines
        std::string log;
        while (log.size() < 200000) {
            std::string line = Random_Line(rng);
            if (pick(rng) < odd) {
                switch (pick(rng) % 5) {
                case 0: line = line.substr(0, (size_t)(pick(rng) % 4)); break;
                case 1: line.insert((size_t)(pick(rng) % 4) % (line.size() + 1), "\r"); break;
                case 2: line.insert((size_t)(pick(rng) % 3) % (line.size() + 1), "\n"); break;
                case 3: line = "D" + line + std::string((size_t)(pick(rng) % 90), 'D'); break;
                case 4: line += pick(rng) < 20 ? "\x1A" : "\r"; break;
                }
            }
            log += line + (pick(rng) < 500 ? "\r\n" : "\n");
        }
        if (round % 2)
            log.resize(log.size() - 1 - (size_t)(pick(rng) % 3));    // no final line end
        long long lines, downloads;
        Counted_By_Steps(log, &lines, &downloads);
        std::string path = dir + "/LOG";
        Write_File(path, log);
        ASSERT_TRUE(Dos_Open(&infile, path.c_str(), false));
        NumDnlds = NumUplds = 0;
        Count_Log_Lines();
        Dos_Close(&infile);
        ASSERT_EQ(NumDnlds, downloads) << "round " << round;
        ASSERT_EQ(NumUplds, lines - downloads) << "round " << round;
    }
    Remove_Tree(dir);
}
