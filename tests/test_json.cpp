// The JSON (--json) end to end: small logs go in, and what the JSON holds,
// read back by Python's json module, must be what the counting rules give,
// worked out here by hand for each log, and must agree with the TOPDOWN of
// the same run: its figures, its day, its rows as the ranking's first
// entries. Then the JSON refused or failed alone, with TOPDOWN written all
// the same, plainly, with -q and with --check; and the nights that end
// before the report, which leave last night's JSON.
#include "harness.h"
#include "common/extra_refusals.h"
#include "common/fault_runs.h"
#include "common/json_read.h"
#include "common/log_text.h"
#include "common/run_checks.h"
#include "common/screen_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

static const std::string LastJson = "{\"last\": \"night\"}\n";

// A file of the ranking: its name as the log has it, and as the JSON must
// hold it in UTF-8.
struct FileEntry {
    std::string raw, utf8;
    long long downloads;
};

struct CallerEntry {
    std::string utf8;
    long long count;
};

struct JsonCase {
    const char *what;
    std::string log;
    int rows;
    std::vector<std::string> args;     // beside --json stats.json
    long long downloads, uploads, cps;
    std::string ratio;
    std::vector<FileEntry> files;
    bool callers;
    std::vector<CallerEntry> uploaders, downloaders;
};

static std::string Download(const std::string &file, const std::string &caller = "Dave Hartley")
{
    return Log_Line("D", file, "2280", caller);
}

static std::string Upload(const std::string &caller)
{
    return Log_Line("U", "NEW.ZIP", "2280", caller);
}

static std::string Downloads(const std::string &file, size_t times,
                             const std::string &caller = "Dave Hartley")
{
    return Repeat(Download(file, caller), times);
}

static const std::string Name26 = "Bartholomew Featherstonhau";   // the reader's most

static std::vector<JsonCase> Json_Cases()
{
    return {
        {"names of code page 437, control bytes, quotes, backslashes and '@'",
         Downloads("\x81" "BER.ZIP", 5) + Downloads("A\"B.ZIP", 4) + Downloads("C\\D.ZIP", 3) +
             Downloads("E\x01" "F.ZIP", 2) + Downloads("@G\xE1.ZIP", 1) +
             Repeat(Upload("Ren\x82 \"Q\" \\"), 2),
         20, {"--callers", "TOPUSERS"}, 15, 2, 2280, "7.5",
         {{"\x81" "BER.ZIP", "\xC3\xBC" "BER.ZIP", 5},
          {"A\"B.ZIP", "A\"B.ZIP", 4},
          {"C\\D.ZIP", "C\\D.ZIP", 3},
          {"E\x01" "F.ZIP", "E?F.ZIP", 2},
          {"@G\xE1.ZIP", "@G\xC3\x9F.ZIP", 1}},
         true, {{"Ren\xC3\xA9 \"Q\" \\", 2}}, {{"Dave Hartley", 15}}},
        // Names are copied many bytes at a time up to their first byte that
        // needs more: such bytes at every place of the second eight, a name
        // at the limit, and callers' names past sixteen bytes.
        {"bytes that need more past a name's eighth, names at the limit",
         Downloads("ABCDEFGH\"I.Z", 7) + Downloads("ABCDEFGHI\xE1JK", 6) +
             Downloads("ABCDEFGHIJ\x7FL", 5) + Downloads("ABCDEFGHIJK\\", 4) +
             Downloads("ABCDEFGHIJKL", 3) + Downloads("MNOPQRSTUVWX", 2) + Download("A") +
             Upload("Seventeen Letters\x82") + Upload("Sixteen Letters\x01"),
         20, {"--callers", "TOPUSERS"}, 28, 2, 2280, "14.0",
         {{"ABCDEFGH\"I.Z", "ABCDEFGH\"I.Z", 7},
          {"ABCDEFGHI\xE1JK", "ABCDEFGHI\xC3\x9FJK", 6},
          {"ABCDEFGHIJ\x7FL", "ABCDEFGHIJ?L", 5},
          {"ABCDEFGHIJK\\", "ABCDEFGHIJK\\", 4},
          {"ABCDEFGHIJKL", "ABCDEFGHIJKL", 3},
          {"MNOPQRSTUVWX", "MNOPQRSTUVWX", 2},
          {"A", "A", 1}},
         true, {{"Seventeen Letters\xC3\xA9", 1}, {"Sixteen Letters?", 1}}, {{"Dave Hartley", 28}}},
        {"no uploads: the ratio null, no uploaders", Downloads("A.ZIP", 3) + Download("B.ZIP"), 20,
         {"--callers", "TOPUSERS"}, 4, 0, 2280, "null",
         {{"A.ZIP", "A.ZIP", 3}, {"B.ZIP", "B.ZIP", 1}}, true, {}, {{"Dave Hartley", 4}}},
        {"no downloads: zeros, no files, the uploads as counted",
         Repeat(Upload("Ann"), 2) + Upload("Bob"), 20, {"--callers", "TOPUSERS"}, 0, 3, 0, "0.0",
         {}, true, {{"Ann", 2}, {"Bob", 1}}, {}},
        {"without --callers, no callers", Download("A.ZIP") + Upload("Ann"), 20, {}, 1, 1, 2280,
         "1.0", {{"A.ZIP", "A.ZIP", 1}}, false, {}, {}},
        // "  ann  " and "Ann" are one caller, shown as the first record has
        // it; the sysop is left out; Cal and Dee tie, Cal's upload first. A
        // name of the reader's most shifts the rest of its record, so its
        // transfers are uploads, which name no file.
        {"every file and caller past the table's rows, by the bulletin's rules",
         Upload("Sysop") + Download("A.ZIP", "  ann  ") + Upload(Name26) +
             Downloads("A.ZIP", 2, "Ann") + Upload(Name26) + Downloads("A.ZIP", 2, "Bob") +
             Downloads("B.ZIP", 3, "Sysop") + Downloads("C.ZIP", 2, "Sysop") +
             Download("D.ZIP", "Eve") + Upload("Cal") + Upload("Dee"),
         2, {"--callers", "TOPUSERS", "--exclude", " sysop "}, 11, 5, 2280, "2.2",
         {{"A.ZIP", "A.ZIP", 5}, {"B.ZIP", "B.ZIP", 3}, {"C.ZIP", "C.ZIP", 2},
          {"D.ZIP", "D.ZIP", 1}},
         true, {{Name26, 2}, {"Cal", 1}, {"Dee", 1}}, {{"ann", 3}, {"Bob", 2}, {"Eve", 1}}},
    };
}

// The day of TOPDOWN's heading ("Stats for M/D/Y") in ISO 8601.
static std::string Heading_Day(const std::string &report)
{
    size_t at = report.find("Stats for ");
    if (at == std::string::npos)
        return "no heading";
    int month = 0, day = 0, year = 0;
    sscanf(report.c_str() + at + 10, "%d/%d/%d", &month, &day, &year);
    char iso[32];
    snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
    return iso;
}

static std::vector<std::string> Expected_Lines(const JsonCase &c, const std::string &day)
{
    std::vector<std::string> e = {
        "vorntal " VORNTAL_VERSION,
        "date " + day,
        "log " + Hex("DOWNLOAD.TXT"),
        "downloads " + std::to_string(c.downloads),
        "uploads " + std::to_string(c.uploads),
        "different_files " + std::to_string(c.files.size()),
        "cps_average " + std::to_string(c.cps),
        "ratio " + c.ratio,
    };
    for (const FileEntry &f : c.files)
        e.push_back("file " + Hex(f.utf8) + " " + std::to_string(f.downloads));
    for (const CallerEntry &u : c.uploaders)
        e.push_back("uploader " + Hex(u.utf8) + " " + std::to_string(u.count));
    for (const CallerEntry &d : c.downloaders)
        e.push_back("downloader " + Hex(d.utf8) + " " + std::to_string(d.count));
    return e;
}

// The value of a key among the read lines, "" when missing.
static std::string Value_Of(const JsonRead &read, const std::string &key)
{
    for (const std::string &line : read.lines)
        if (line.compare(0, key.size() + 1, key + " ") == 0)
            return line.substr(key.size() + 1);
    return "";
}

// The D/U line of the totals box: its figure as the JSON has it.
static std::string Report_Ratio(const std::string &report)
{
    size_t at = report.find("   D/U Ratio");
    if (at == std::string::npos || at < 9)
        return "none";
    std::string figure = report.substr(at - 9, 9);
    figure = figure.substr(figure.find_first_not_of(' '));
    return figure == "N/A" ? "null" : figure.substr(0, figure.size() - 2);   // less ":1"
}

// A row of TOPDOWN's table as the report shows a name: control bytes and
// '@' as '?'.
static std::string Row_Text(const std::string &raw, long long count)
{
    std::string shown;
    for (unsigned char c : raw)
        shown += c < 0x20 || c == 0x7F || c == '@' ? '?' : (char)c;
    return "\xBA@X1C  " + shown + Sp(12 - shown.size()) + "  @X1F\xBA@X1C" +
           Right(std::to_string(count), 6);
}

// The totals box and the day are TOPDOWN's; its rows are the ranking's
// first entries (the table's rows start on line 17).
static void Expect_Same_As_Topdown(const JsonRead &read, const std::string &report,
                                   const std::vector<FileEntry> &ranked, int rows)
{
    EXPECT_EQ(Value_Of(read, "date"), Heading_Day(report));
    const struct {
        const char *key, *label;
    } figures[] = {{"downloads", "Downloaded Files"}, {"uploads", "Uploaded Files"},
                   {"cps_average", "CPS Average"}, {"different_files", "Different Filenames"}};
    for (const auto &f : figures)
        EXPECT_EQ(Value_Of(read, f.key), std::to_string(Report_Figure(report, f.label))) << f.key;
    EXPECT_EQ(Value_Of(read, "ratio"), Report_Ratio(report));
    std::vector<std::string> lines = Lines(report);
    for (size_t k = 0; k < ranked.size() && k < (size_t)rows; k++) {
        ASSERT_LT(16 + k, lines.size());
        EXPECT_NE(lines[16 + k].find(Row_Text(ranked[k].raw, ranked[k].downloads)),
                  std::string::npos)
            << lines[16 + k];
    }
}

static FileMap Night(const std::string &log, int rows)
{
    return {{"VORNTAL.CFG", Config_With_Rows(rows)}, {"DOWNLOAD.TXT", log}, {"TOPDOWN", LastNight},
            {"stats.json", LastJson}};
}

TEST(Json, HoldsTheNightsFiguresAndEveryRankedFileAndCaller)
{
    if (!Have_Python())
        GTEST_SKIP() << "python3 is missing (Debian python3)";
    for (const JsonCase &c : Json_Cases()) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.args = {"-q", "--json", "stats.json"};
        options.args.insert(options.args.end(), c.args.begin(), c.args.end());
        RunResult r = Run_Vorntal(Night(c.log, c.rows), options);
        EXPECT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        JsonRead read = Read_Json(r.files["stats.json"]);
        ASSERT_TRUE(read.parsed) << read.error << r.files["stats.json"];
        EXPECT_EQ(read.lines, Expected_Lines(c, Heading_Day(r.files["TOPDOWN"])));
        Expect_Same_As_Topdown(read, r.files["TOPDOWN"], c.files, c.rows);
        EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
    }
}

// Files downloaded equally often keep the report's tie order: the first
// entries are TOPDOWN's rows whatever the table's size, the rest follow
// each once, and TOPDOWN is the plain run's.
TEST(Json, TheRankingGoesOnFromTopdownsRows)
{
    if (!Have_Python())
        GTEST_SKIP() << "python3 is missing (Debian python3)";
    std::vector<std::string> names;
    for (int k = 0; k < 40; k++)
        names.push_back("F" + std::to_string(100 + (k * 17) % 40) + ".ZIP");
    std::string log;
    long long downloads = 0;
    for (int round = 0; round < 4; round++)
        for (int k = 0; k < 40; k++)
            if (k % 4 >= round) {
                log += Download(names[k]);
                downloads++;
            }
    for (int rows : {1, 10, 39}) {
        SCOPED_TRACE(rows);
        RunOptions options;
        options.args = {"--json", "stats.json"};
        RunResult r = Run_Vorntal(Night(log, rows), options);
        RunResult plain = Run_Vorntal(Night(log, rows));
        EXPECT_EQ(Past_The_Date(r.files["TOPDOWN"]), Past_The_Date(plain.files["TOPDOWN"]));
        JsonRead read = Read_Json(r.files["stats.json"]);
        ASSERT_TRUE(read.parsed) << read.error;
        std::vector<FileEntry> ranked;
        std::map<std::string, long long> counted;
        for (const std::string &line : read.lines) {
            char hex[64];
            long long count;
            if (sscanf(line.c_str(), "file %63s %lld", hex, &count) != 2)
                continue;
            std::string name;
            for (size_t k = 0; hex[k] && hex[k + 1]; k += 2)
                name += (char)std::stoi(std::string(hex + k, 2), nullptr, 16);
            ranked.push_back({name, name, count});
            counted[name] += count;
            if (ranked.size() > 1) {
                EXPECT_LE(count, ranked[ranked.size() - 2].downloads) << name;
            }
        }
        ASSERT_EQ(ranked.size(), 40u);
        for (int k = 0; k < 40; k++)
            EXPECT_EQ(counted[names[k]], k % 4 + 1) << names[k];
        EXPECT_EQ(Value_Of(read, "downloads"), std::to_string(downloads));
        Expect_Same_As_Topdown(read, r.files["TOPDOWN"], ranked, rows);
    }
}

// ---------------------------------------------------------------- the JSON refused, TOPDOWN written

static const std::string SmallLog = Download("A.ZIP", "Ann") + Upload("Bob");

static FileMap Night_Files()
{
    FileMap files = Night(SmallLog, 20);
    files["TOPUSERS"] = "last night's bulletin\r\n";
    return files;
}

struct RefusalCase {
    const char *what;
    std::vector<std::string> args;   // --json's word, and what else the run is given
    std::function<void(const std::string &dir)> prepare;
    std::string line;
    // posix: not for the Windows build under Wine, which follows no link to
    // a report and whose folders take files whatever their POSIX mode.
    bool unprivileged, posix;
};

static std::vector<RefusalCase> Refusal_Cases()
{
    auto none = [](const std::string &) {};
    auto link_to = [](const std::string &target) { return Link_At("stats.json", target); };
    auto replace_by = [](mode_t kind) { return Replace_By("stats.json", kind); };
    const std::vector<std::string> bulletin = {"stats.json", "--callers", "TOPUSERS"};
    return {
        {"the log", {"DOWNLOAD.TXT"}, none, "Cannot write DOWNLOAD.TXT: it is the log", false,
         false},
        {"a link to the log", {"stats.json"}, link_to("DOWNLOAD.TXT"),
         "Cannot write stats.json: it is the log", false, true},
        {"the configuration", {"VORNTAL.CFG"}, none, "Cannot write VORNTAL.CFG: it is VORNTAL.CFG",
         false, false},
        {"TOPDOWN under another spelling", {"./TOPDOWN"}, none,
         "Cannot write ./TOPDOWN: it is TOPDOWN", false, false},
        {"the lock", {"VORNTAL.LCK"}, none, "Cannot write VORNTAL.LCK: it is VORNTAL.LCK", false,
         false},
        {"the callers' bulletin", {"./TOPUSERS", "--callers", "TOPUSERS"}, none,
         "Cannot write ./TOPUSERS: it is TOPUSERS", false, false},
        {"a link to the callers' bulletin", bulletin, link_to("TOPUSERS"),
         "Cannot write stats.json: it is TOPUSERS", false, true},
        {"a link to TOPDOWN's temporary file's name", {"stats.json"}, link_to("TOPDOWN.77.TMP"),
         "Cannot write stats.json: it leads to TOPDOWN.77.TMP, a temporary file's name", false,
         true},
        {"a link to its own temporary file's name", {"stats.json"}, link_to("stats.json.77-1.TMP"),
         "Cannot write stats.json: it leads to stats.json.77-1.TMP, a temporary file's name", false,
         true},
        {"a link to the bulletin's temporary file's name", bulletin, link_to("TOPUSERS.77-1.TMP"),
         "Cannot write stats.json: it leads to TOPUSERS.77-1.TMP, a temporary file's name", false,
         true},
        {"a folder", {"stats.json"}, replace_by(S_IFDIR),
         "Cannot write stats.json: not a regular file", false, false},
        {"a FIFO", {"stats.json"}, replace_by(S_IFIFO),
         "Cannot write stats.json: not a regular file", false, false},
        // TOPDOWN is left for the unprivileged run to replace.
        {"a read-only file", {"stats.json"},
         [](const std::string &dir) {
             chmod((dir + "/TOPDOWN").c_str(), 0666);
             chmod((dir + "/stats.json").c_str(), 0444);
         },
         "Cannot create stats.json: " + std::string(strerror(EACCES)), true, false},
    };
}

// One line after "Writing Reports" (after the bulletin's), TOPDOWN new, the
// JSON nowhere; -q says the line alone and fails; --check ends on it.
TEST(JsonRefused, TopdownIsWrittenAndTheJsonIsNot)
{
    for (const RefusalCase &c : Refusal_Cases()) {
        SCOPED_TRACE(c.what);
        if (!Refusal_Runs_Here(c.posix, c.unprivileged))
            continue;
        RunOptions options;
        options.args = {"--json"};
        options.args.insert(options.args.end(), c.args.begin(), c.args.end());
        options.prepare = c.prepare;
        options.unprivileged = c.unprivileged;
        Expect_Refused_Beside(Night_Files(), options, c.line,
                              Past_The_Date(Complete_Report(Night_Files())), "\"vorntal\"");
    }
}

// Both files refused: the bulletin's line, then the JSON's; --check ends on
// the bulletin's.
TEST(JsonRefused, TheBulletinsLineComesFirst)
{
    const std::string bulletin = "Cannot write VORNTAL.CFG: it is VORNTAL.CFG",
                      json = "Cannot write VORNTAL.LCK: it is VORNTAL.LCK";
    RunOptions options;
    options.args = {"--json", "VORNTAL.LCK", "--callers", "VORNTAL.CFG"};
    RunResult plain = Run_Vorntal(Night_Files(), options);
    EXPECT_TRUE(Ends_With(plain.transcript, ClosingLines + bulletin + "\n" + json + "\n"))
        << plain.transcript;
    options.args.push_back("-q");
    RunResult quiet = Run_Vorntal(Night_Files(), options);
    EXPECT_EQ(quiet.exit_status, 1);
    EXPECT_EQ(quiet.errors, bulletin + "\n" + json + "\n");
    options.args.back() = "--check";
    RunResult check = Run_Vorntal(Night_Files(), options);
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_TRUE(Ends_With(check.transcript, "JSON:     VORNTAL.LCK (every file ranked): " + json +
                                                "\n" + bulletin + "\n"))
        << check.transcript;
}

// A JSON that cannot be written whole: a size limit that the new TOPDOWN
// fits under and the JSON of 200 files does not.
TEST(JsonRefused, AFailedWriteLeavesLastNightsJson)
{
    if (Under_Wine())
        GTEST_SKIP() << "the size limit's signal reaches Wine's loader, not the Windows program";
    std::string log;
    for (int k = 0; k < 200; k++)
        log += Download("F" + std::to_string(1000 + k) + ".ZIP");
    Expect_Failed_Write_Beside(Night(log, 20), {"--json", "stats.json"}, "stats.json", LastJson);
}

// A night that ends before the report, or whose TOPDOWN fails, leaves last
// night's JSON.
TEST(JsonRefused, WhenTopdownIsNotWrittenNeitherIsTheJson)
{
    const struct {
        const char *what;
        std::function<void(const std::string &dir)> prepare;
        RunOptions options;
        std::string ends;
        bool posix;
    } cases[] = {
        {"a night without a log",
         [](const std::string &dir) { unlink((dir + "/DOWNLOAD.TXT").c_str()); }, RunOptions(), "",
         false},
        {"TOPDOWN a folder",
         [](const std::string &dir) {
             unlink((dir + "/TOPDOWN").c_str());
             ASSERT_EQ(mkdir((dir + "/TOPDOWN").c_str(), 0777), 0);
         },
         RunOptions(), "Cannot write TOPDOWN: not a regular file\n", false},
        {"TOPDOWN a link to the JSON's temporary file's name",
         [](const std::string &dir) {
             unlink((dir + "/TOPDOWN").c_str());
             ASSERT_EQ(symlink("stats.json.5.TMP", (dir + "/TOPDOWN").c_str()), 0);
         },
         RunOptions(),
         "Cannot write TOPDOWN: it leads to stats.json.5.TMP, a temporary file's name\n", true},
        {"a stop in the parsing pass", [](const std::string &) {},
         With_Shim("VORNTAL_SHIM_GOOD_CALLS=2 VORNTAL_SHIM_SIGNAL=15"), Stopped, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix && Under_Wine())
            continue;
        for (bool quiet : {false, true}) {
            RunOptions options = c.options;
            options.prepare = c.prepare;
            options.args = {"--json", "stats.json"};
            if (quiet)
                options.args.push_back("-q");
            RunResult r = Run_Vorntal(Night_Files(), options);
            EXPECT_EQ(r.exit_status, quiet ? 1 : 0);
            if (!quiet && !c.ends.empty()) {
                EXPECT_TRUE(Ends_With(r.transcript, c.ends)) << r.transcript;
            }
            EXPECT_EQ(r.files["stats.json"], LastJson);
            EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
        }
    }
}

// --check's line for the JSON, and its last line naming every file.
TEST(JsonCheck, TellsWhereTheJsonGoesAndNamesEveryFile)
{
    const struct {
        std::vector<std::string> args;
        bool there;
        std::string last;
    } cases[] = {
        {{"--json", "stats.json"}, true, "A run here would write TOPDOWN and stats.json."},
        {{"--json", "new.json"}, false, "A run here would write TOPDOWN and new.json."},
        {{"--callers", "TOPUSERS", "--json", "stats.json"}, true,
         "A run here would write TOPDOWN, TOPUSERS and stats.json."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.last);
        RunOptions options;
        options.args = c.args;
        options.args.push_back("--check");
        RunResult r = Run_Vorntal(Night_Files(), options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(Ends_With(r.transcript, "JSON:     " + c.args.back() + " (every file ranked): " +
                                                (c.there ? "can be replaced"
                                                         : "not there yet, can be written") +
                                                "\n" + c.last + "\n"))
            << r.transcript;
        EXPECT_EQ(r.files["TOPDOWN"], LastNight);
        EXPECT_EQ(r.files["stats.json"], LastJson);
    }
}
