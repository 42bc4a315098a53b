// The parsing pass walks usual records many at a time straight from the
// stream's block and leaves every other record to Read_Record's steps, the
// reference; both ways must store the same table, show the same progress
// figures and leave the same last record. A CR byte is dropped by the
// stream wherever it stands, but one inside a record sends that record to
// the steps, so a log and the same log with CRs scattered through it must
// give the same table too. The logs below mix well-formed records with every
// kind of damage the reader meets (fields just within and just past the 64
// bytes the walk looks at, fields at and past their limits, missing commas,
// short lines, blank lines, lines that begin with white space, long speeds)
// and run past several blocks.
#include "harness.h"
#include "vorntal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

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

// CR LF line ends, and with `scattered` a CR at a random place of each line,
// which sends its record (and often the ones around it) to the steps.
static std::string With_CRs(const std::vector<std::string> &lines, std::mt19937 &rng, bool scattered)
{
    std::string log;
    for (const std::string &line : lines) {
        size_t at = std::uniform_int_distribution<size_t>(0, line.size())(rng);
        log += scattered ? line.substr(0, at) + "\r" + line.substr(at) + "\r\n" : line + "\r\n";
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

// What a parsing pass leaves: each stored entry's bytes, the progress text
// it wrote, the last record read, and the callers it gathered for the
// callers' bulletin (each caller in the order of its first record: its
// name, its transfers and its first transfer of each kind; the totals).
struct PassResult {
    std::vector<std::string> entries;
    std::string progress;
    std::string last_record;
    std::vector<std::string> callers;
};

static std::vector<std::string> Gathered_Callers()
{
    std::vector<std::string> gathered;
    for (uint32_t n = 0; n < callers.count; n++) {
        const CallerType &c = *Caller(n);
        gathered.push_back(std::string(c.name, strnlen(c.name, sizeof c.name)) + "|" +
                           std::to_string(c.count[DownloadKind]) + "|" +
                           std::to_string(c.count[UploadKind]) + "|" +
                           std::to_string(c.first[DownloadKind]) + "|" +
                           std::to_string(c.first[UploadKind]));
    }
    gathered.push_back("transfers " + std::to_string(callers.transfers[DownloadKind]) + " " +
                       std::to_string(callers.transfers[UploadKind]));
    return gathered;
}

static std::string Record_Text(const DnldRecordType &r)
{
    return std::string(r.Type) + "|" + r.UserName + "|" + r.Date + "|" + r.Time + "|" +
           r.FileName + "|" + std::string(1, r.Protocol) + "|" + r.Errors + "|" + r.CPS;
}

// The parsing pass over the log at `path` with a table of `downloads`
// entries, walking usual records or (exact) by the steps alone; the console
// goes to a file for the progress text.
static PassResult Parse_Pass(const std::string &path, long long downloads, bool exact,
                             bool gather = false)
{
    std::string shown = path + ".progress";
    fflush(stdout);
    FILE *saved = fdopen(dup(fileno(stdout)), "w");
    EXPECT_NE(freopen(shown.c_str(), "w", stdout), nullptr);
    EXPECT_TRUE(Dos_Open(&infile, path.c_str()));
    memset(&DnldRecord, 0, sizeof DnldRecord);
    NumDnlds = downloads;
    std::vector<FileData> table((size_t)downloads + 1);
    RawFileData = table.data();
    callers_name = gather ? "TOPUSERS" : nullptr;
    Start_Callers();
    Parse_Log_Records(exact);
    Dos_Close(&infile);
    fflush(stdout);
    dup2(fileno(saved), fileno(stdout));
    fclose(saved);
    PassResult result;
    for (long long k = 0; k < recordcount; k++)
        result.entries.push_back(std::string((const char *)&table[(size_t)k], sizeof(FileData)));
    result.progress = Read_File(shown);
    result.last_record = Record_Text(DnldRecord);
    if (gather) {
        EXPECT_TRUE(callers.gathering);
        result.callers = Gathered_Callers();
    }
    Free_Callers();
    callers_name = nullptr;
    RawFileData = nullptr;
    return result;
}

// `log` written at `path`, and the downloads its counting pass counts.
static long long Counted_Downloads(const std::string &path, const std::string &log)
{
    Write_File(path, log);
    NumDnlds = NumUplds = 0;
    if (!Dos_Open(&infile, path.c_str())) {
        ADD_FAILURE() << "cannot open " << path;
        return 0;
    }
    Count_Log_Lines();
    Dos_Close(&infile);
    return NumDnlds;
}

// Both ways over `log`, with the table as the counting pass sizes it and
// with a smaller one (downloads the BBS appended between the passes).
static void Expect_Walk_As_Steps(const std::string &dir, const std::string &log, const std::string &what)
{
    std::string path = dir + "/LOG";
    long long counted = Counted_Downloads(path, log);
    for (long long downloads : {counted, counted / 2}) {
        SCOPED_TRACE(what + ", a table of " + std::to_string(downloads));
        PassResult steps = Parse_Pass(path, downloads, true);
        PassResult walk = Parse_Pass(path, downloads, false);
        ASSERT_EQ(walk.entries.size(), steps.entries.size());
        for (size_t k = 0; k < steps.entries.size(); k++)
            ASSERT_EQ(walk.entries[k], steps.entries[k]) << "entry " << k;
        EXPECT_EQ(walk.progress, steps.progress);
        EXPECT_EQ(walk.last_record, steps.last_record);
        // With the callers gathered, the walk counts each record's caller
        // as the steps do.
        EXPECT_EQ(Parse_Pass(path, downloads, false, true).callers,
                  Parse_Pass(path, downloads, true, true).callers);
    }
}

TEST(RecordPaths, WalkAndStepsStoreTheSameTable)
{
    std::string dir = Make_Temp_Dir();
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int round = 0; round < 30; round++) {
        std::vector<std::string> lines;
        // Enough lines to cross a few block ends.
        for (int k = 0; k < 4000; k++) {
            std::string line = Random_Line(rng);
            if (pick(rng) < 2)    // white space or a control byte first, or a line past the window
                line = std::string(1, " \t\x01"[pick(rng) % 3]) + line;
            else if (pick(rng) < 2)
                line += std::string((size_t)pick(rng) * 3, 'Z');
            lines.push_back(line);
        }
        std::string log = round % 2 ? Without_CRs(lines) : With_CRs(lines, rng, round % 4 == 0);
        if (round % 5 == 4)    // the data ends at a Ctrl-Z
            log.insert((size_t)pick(rng) * log.size() / 100, "\x1A");
        Expect_Walk_As_Steps(dir, log, "round " + std::to_string(round));
    }
    Remove_Tree(dir);
}

// Every head length around the 64 bytes the walk looks at, with a byte that
// ends or spoils a field (a comma, a tab, a line end, a CR, a space) put at
// each place near the 64th byte.
TEST(RecordPaths, FieldsAroundSixtyFourBytesWalkedAsByTheSteps)
{
    std::string dir = Make_Temp_Dir();
    std::string log;
    for (size_t user = 0; user <= 30; user++)
        for (size_t name : {1, 12, 13, 14, 30})
            for (const char *errors : {"0", "1234", "12345"})
                for (size_t at = 56; at <= 68; at++)
                    for (char spoiler : {',', '\t', '\n', '\r', ' '}) {
                        std::string line = "[D]," + std::string(user, 'u') + ",12-01-2026,19:02," +
                                           std::string(name, 'N') + ",Z," + errors + ",2280";
                        if (at < line.size())
                            line.insert(at, 1, spoiler);
                        log += line + "\r\n";
                    }
    Expect_Walk_As_Steps(dir, log, "heads");
    Remove_Tree(dir);
}

// A line far longer than the window's 128 bytes from its start, and with no
// control byte in them, after usual lines and starting at each place near
// the end of the stream's first block: the walk must read nothing past the
// block (the sanitizer build would see it) and leave the line to the steps.
// Three usual lines with users of up to 25 characters put it in place.
TEST(RecordPaths, LongLineAtTheBlockEndWalkedAsByTheSteps)
{
    std::string dir = Make_Temp_Dir();
    auto usual = [](size_t user) {
        return "[D]," + std::string(user, 'u') + ",12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n";
    };
    const size_t full = usual(12).size(), bare = usual(0).size();
    for (size_t before_end = 130; before_end <= 300; before_end++) {
        size_t at = StreamBufferSize - before_end;    // where the long line starts
        size_t lines = (at - 3 * bare) / full, rest = at - 3 * bare - lines * full;
        std::string log;
        for (size_t k = 0; k < lines; k++)
            log += usual(12);
        for (size_t k = 0; k < 3; k++)
            log += usual(rest / 3 + (k < rest % 3));
        log += "[D]," + std::string(400, 'u') + "\r\n" + usual(12);
        ASSERT_EQ(log.find("[D]," + std::string(400, 'u')), at);
        Expect_Walk_As_Steps(dir, log, std::to_string(before_end) + " bytes before the end");
    }
    Remove_Tree(dir);
}

// The callers each way gathers, against the rules worked out here: a
// caller is the name without the spaces and tabs around it, compared with
// ASCII letters alone folded (bytes from 0x80 on are letters of no case),
// shown as its first record writes it; in the order of first records, each
// with its downloads, uploads and the order of its first of each kind.
static std::vector<std::string> Callers_By_The_Rules(
    const std::vector<std::pair<char, std::string>> &records)
{
    struct Counted {
        std::string shown;
        long long count[2], first[2];
    };
    std::vector<std::string> keys;
    std::vector<Counted> counted;
    long long firsts[2] = {0, 0}, transfers[2] = {0, 0};
    for (const auto &record : records) {
        int kind = record.first == 'D' ? DownloadKind : UploadKind;
        transfers[kind]++;
        size_t from = record.second.find_first_not_of(" \t");
        if (from == std::string::npos)
            continue;
        std::string name = record.second.substr(from, record.second.find_last_not_of(" \t") + 1 - from);
        std::string key = name;
        for (char &c : key)
            if (c >= 'a' && c <= 'z')
                c = (char)(c - 'a' + 'A');
        size_t at = 0;
        while (at < keys.size() && keys[at] != key)
            at++;
        if (at == keys.size()) {
            keys.push_back(key);
            counted.push_back({name, {0, 0}, {0, 0}});
        }
        if (counted[at].count[kind]++ == 0)
            counted[at].first[kind] = firsts[kind]++;
    }
    std::vector<std::string> gathered;
    for (const Counted &c : counted)
        gathered.push_back(c.shown + "|" + std::to_string(c.count[0]) + "|" +
                           std::to_string(c.count[1]) + "|" + std::to_string(c.first[0]) + "|" +
                           std::to_string(c.first[1]));
    gathered.push_back("transfers " + std::to_string(transfers[0]) + " " + std::to_string(transfers[1]));
    return gathered;
}

TEST(RecordPaths, CallersAreNamedAsTheRulesSay)
{
    std::string dir = Make_Temp_Dir();
    std::string name26(26, 'q');
    struct Case {
        const char *what;
        std::vector<std::pair<char, std::string>> records;
    } cases[] = {
        {"letter case, spaces and tabs around",
         {{'D', "Dave Hartley"}, {'U', "DAVE HARTLEY"}, {'D', " \tdave hartley\t "}, {'U', "Dave  Hartley"}}},
        {"bytes from 0x80 have no case",
         {{'D', "Ren\xe1"}, {'D', "REN\xe1"}, {'U', "Ren\xc1"}, {'D', "\x82t\x82"}, {'D', "\xa2T\xa2"}}},
        {"letters next to the ASCII ones",
         {{'D', "a@z[`{"}, {'D', "A@Z[`{"}, {'D', "A@Z{`["}, {'U', "`"}, {'U', "@"}}},
        {"names of every length to the field's",
         {{'D', "a"}, {'D', "A"}, {'U', name26}, {'D', std::string(26, 'Q')}, {'D', std::string(15, 'b')},
          {'D', std::string(16, 'B')}, {'D', std::string(17, 'b')}, {'U', std::string(16, 'b')}}},
        {"blank names are no caller, inner ones stay",
         {{'D', " "}, {'D', "\t \t"}, {'U', "In\tSide"}, {'D', "in\tside "}, {'U', "In Side"}}},
        {"a long name after blanks",
         {{'D', "   " + std::string(23, 'w')}, {'U', std::string(23, 'W')}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        for (const auto &record : c.records)
            log += std::string("[") + record.first + "]," + record.second +
                   ",12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n";
        std::string path = dir + "/LOG";
        long long downloads = Counted_Downloads(path, log);
        std::vector<std::string> expected = Callers_By_The_Rules(c.records);
        EXPECT_EQ(Parse_Pass(path, downloads, true, true).callers, expected);
        EXPECT_EQ(Parse_Pass(path, downloads, false, true).callers, expected);
    }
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
        ASSERT_EQ(Counted_Downloads(dir + "/LOG", log), downloads) << "round " << round;
        ASSERT_EQ(NumUplds, lines - downloads) << "round " << round;
    }
    Remove_Tree(dir);
}
