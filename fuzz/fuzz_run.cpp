// libFuzzer target: one whole VORNTAL run per input, in one scratch
// directory. An input is a configuration, a Ctrl-Z byte, then a log; an input
// without a Ctrl-Z is a log alone, run with no VORNTAL.CFG so that the run
// writes the default one. (A Ctrl-Z ends a configuration's data anyway, so
// no configuration is lost by the split.) Besides the sanitizers, each run
// is judged: it ends with status 0, the log and an existing VORNTAL.CFG keep
// every byte, a run that claims success leaves a complete TOPDOWN whose
// counts are those of the log, and any other run ends with one of the
// program's messages and leaves no TOPDOWN; no run leaves a temporary file
// or holds the lock after it ends. An input holding CR bytes is run a second time with
// them removed: a DOS text file drops every CR wherever it stands, so the
// transcript and the report must come out byte for byte the same. Then the
// log is run again behind good lines that fill the first read block but for
// half the input's length, so that the input's bytes straddle a block end
// (inputs are much smaller than a block), judged the same way. A run that
// claims success is also made with the callers' bulletin asked for, which
// must leave the transcript and TOPDOWN as they were and a whole bulletin
// beside them. A broken rule aborts, which libFuzzer records as a finding
// with the input that broke it.
#include "file_bytes.h"
#include "fuzz_platform.h"
#include "log_text.h"
#include "platform.h"
#include "program_state.h"
#include "run_checks.h"
#include "screen_text.h"
#include "vorntal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int Vorntal_Main(int argc, char **argv);   // the driver's main, renamed for this build
static char Program_Name[] = "vorntal";
static char *Program_Words[] = {Program_Name, nullptr};   // run as the nightly event does
static char Callers_Option[] = "--callers", Bulletin_Name[] = "TOPUSERS";
static char Exclude_Option[] = "--exclude", Excluded_Name[] = " ann ";
static char *Bulletin_Words[] = {Program_Name,   Callers_Option, Bulletin_Name,
                                 Exclude_Option, Excluded_Name,  nullptr};

static std::string Scratch;

// The first words of every line with which a run may stop.
static const char *const StopLines[] = {
    "Cannot open ", "Cannot read ", "Cannot create TOPDOWN", "Cannot write TOPDOWN: ",
    "Cannot lock VORNTAL.LCK ", "Another VORNTAL run is writing TOPDOWN: nothing done.",
    "The log name in VORNTAL.CFG is longer than ",
    "VORNTAL.CFG names ", "TOPDOWN is VORNTAL.CFG: nothing done.",
};

static void Remove_Scratch()
{
    for (const char *name : {"DOWNLOAD.TXT", ConfigFileName, ReportFileName, LockFileName, "TOPUSERS"})
        unlink((Scratch + "/" + name).c_str());
    rmdir(Scratch.c_str());
}

// The scratch directory lies in VORNTAL_FUZZ_SCRATCH when it is set (so that
// a session can remove what processes it ended left behind), else in memory.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = getenv("VORNTAL_FUZZ_SCRATCH");
    if (!base)
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(base) + "/vorntal-fuzz-XXXXXX";
    if (!mkdtemp(&path[0]) || chdir(path.c_str()) != 0)
        abort();
    Scratch = path;
    atexit(Remove_Scratch);
    return 0;
}

// Every program-wide value back to what a fresh process starts with, and
// the fuzz console emptied.
static void Reset_Program_State()
{
    Reset_Program_Values();
    Fuzz_Console.clear();
    Fuzz_Exit_Status = -1;
}

static void Run_Once(char **words)
{
    int count = 0;
    while (words[count])
        count++;
    if (setjmp(Fuzz_Run_End) == 0)
        Vorntal_Main(count, words);
    // A run that stops after the tables are made leaves them to the end of
    // the process; here the process goes on, so they are released as the
    // run releases them.
    Free_File_Table();
    Free_Callers();
}

[[noreturn]] static void Broken(const std::string &rule)
{
    fprintf(stderr, "\nVORNTAL broke a rule: %s\n--- console ---\n%s\n---------------\n",
            rule.c_str(), Fuzz_Console.c_str());
    abort();
}

static bool Stopped_With_A_Message()
{
    size_t from = Fuzz_Console.rfind('\n', Fuzz_Console.size() - 2);
    std::string last = Fuzz_Console.substr(from == std::string::npos ? 0 : from + 1);
    for (const char *start : StopLines)
        if (last.compare(0, strlen(start), start) == 0)
            return true;
    // The memory message stands at the end of the reading line.
    return Ends_With(Fuzz_Console, "Insufficient main memory!\n");
}

static void Judge_Run(const std::string &config_bytes, bool had_config, const std::string &log)
{
    if (Fuzz_Exit_Status != 0)
        Broken("exit status " + std::to_string(Fuzz_Exit_Status));
    if (Read_File("DOWNLOAD.TXT") != log)
        Broken("the log changed");
    if (Read_File(ConfigFileName) != (had_config ? config_bytes : DefaultConfig))
        Broken(had_config ? "VORNTAL.CFG changed" : "the default VORNTAL.CFG is wrong");
    // Every exit removes the temporary file and releases the lock.
    DIR *here = opendir(".");
    while (struct dirent *entry = here ? readdir(here) : nullptr)
        if (Is_Temporary_File_Name(entry->d_name))
            Broken(std::string(entry->d_name) + " was left behind");
    if (here)
        closedir(here);
    int fd = open(LockFileName, O_RDONLY);
    bool unlocked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    if (!unlocked)
        Broken("the lock was not released");
    if (!Ends_With(Fuzz_Console, ClosingLines)) {
        if (!Stopped_With_A_Message())
            Broken("the run stopped without saying why");
        // Each run starts without a report: one that stops leaves none.
        if (access(ReportFileName, F_OK) == 0 || access(Bulletin_Name, F_OK) == 0)
            Broken("a run that stopped left a report");
        return;
    }
    if (strcmp(inputfilename, "DOWNLOAD.TXT") == 0) {
        LineCounts counts = Count_Log(log);
        if (NumDnlds != counts.downloads || NumUplds != counts.uploads)
            Broken("counted " + std::to_string(NumDnlds) + "/" + std::to_string(NumUplds) +
                   ", the log holds " + std::to_string(counts.downloads) + "/" +
                   std::to_string(counts.uploads));
    }
    std::string fault = Report_Fault(Read_File(ReportFileName), TopDnldSize, NumDnlds);
    if (!fault.empty())
        Broken(fault);
}

// One judged run, with the words given; hands back its transcript and
// report.
static std::string Run_Judged(const std::string &config_bytes, bool had_config,
                              const std::string &log, char **words = Program_Words)
{
    unlink(ReportFileName);
    unlink(Bulletin_Name);
    unlink(ConfigFileName);
    if (had_config)
        Write_File(ConfigFileName, config_bytes);
    Write_File("DOWNLOAD.TXT", log);
    Reset_Program_State();
    Run_Once(words);
    Judge_Run(config_bytes, had_config, log);
    return Fuzz_Console + "\n--- TOPDOWN ---\n" + Read_File(ReportFileName);
}

// Empty when `bulletin` is a whole callers' bulletin with `rows` rows in
// each table: its heading, totals box and tables on lines of 79 columns
// (the counts of a small log fit their columns), each with its CR LF, its
// colour codes whole and no control byte a caller's name could have put
// there; otherwise what is wrong with it.
static std::string Bulletin_Fault(const std::string &bulletin, long long rows)
{
    if (!Ends_With(bulletin, "\r\n"))
        return "the bulletin does not end with a line end";
    std::vector<std::string> lines = Lines(bulletin);
    if ((long long)lines.size() != 15 + rows)
        return "the bulletin has " + std::to_string(lines.size()) + " lines";
    for (const std::string &line : lines) {
        if (!Color_Codes_Valid(line))
            return "a bulletin line with a broken colour code: " + line;
        if (Visible_Width(line) != 79)
            return "a bulletin line of " + std::to_string(Visible_Width(line)) + " columns: " + line;
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7F)
                return "a control byte on a bulletin line: " + line;
    }
    return "";
}

// The same run with the callers' bulletin asked for: the same transcript
// and TOPDOWN, and a whole bulletin.
static void Check_Bulletin(const std::string &outcome, const std::string &config_bytes,
                           bool had_config, const std::string &log)
{
    if (!Ends_With(Fuzz_Console, ClosingLines))
        return;
    if (Run_Judged(config_bytes, had_config, log, Bulletin_Words) != outcome)
        Broken("the run with the bulletin differs from the run without it");
    long long rows = TopDnldSize < 0 ? 0 : std::min<long long>(TopDnldSize, MaxTableRows);
    std::string fault = Bulletin_Fault(Read_File(Bulletin_Name), rows);
    if (!fault.empty())
        Broken(fault);
}

static std::string Without_CRs(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The run of the same input without its CR bytes, if it has any, must give
// the same outcome.
static void Check_Without_CRs(const std::string &outcome, const std::string &config_bytes,
                              bool had_config, const std::string &log)
{
    if ((config_bytes + log).find('\r') != std::string::npos &&
        Run_Judged(Without_CRs(config_bytes), had_config, Without_CRs(log)) != outcome)
        Broken("the run without the CR bytes differs from the run with them");
}

// Good upload lines and a few downloads, then one line of padding, filling
// `size` bytes (uploads cost the run little; a block of downloads would cost
// it a sort of a thousand entries).
static std::string Lead_In(size_t size)
{
    static const std::string Download = Log_Line("D", "PKZ204G.EXE");
    static const std::string Upload = Log_Line("U", "MYBBS.ZIP", "1650");
    std::string lines;
    for (int k = 0; lines.size() + Download.size() < size; k++)
        lines += k % 128 == 0 ? Download : Upload;
    if (lines.size() < size)
        lines += std::string(size - lines.size() - 1, 'U') + "\n";
    return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input((const char *)data, size);
    size_t split = input.find('\x1a');
    bool had_config = split != std::string::npos;
    std::string config_bytes = had_config ? input.substr(0, split) : "";
    std::string log = had_config ? input.substr(split + 1) : input;

    std::string outcome = Run_Judged(config_bytes, had_config, log);
    // A table of thousands of rows is written once: the further runs vary
    // what is read, not what is written, and would only slow the fuzzer.
    if (TopDnldSize > 100)
        return 0;
    Check_Bulletin(outcome, config_bytes, had_config, log);
    Check_Without_CRs(outcome, config_bytes, had_config, log);
    size_t half = std::min(log.size() / 2, StreamBufferSize / 2);
    std::string straddling = Lead_In(StreamBufferSize - half) + log;
    Check_Without_CRs(Run_Judged(config_bytes, had_config, straddling), config_bytes, had_config,
                      straddling);
    return 0;
}
