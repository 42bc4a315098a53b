// Windows sharing test: while VORNTAL.EXE holds the log and writes its
// report, another program (this one, standing in for the BBS) must be able
// to append to the log and to go on showing last night's TOPDOWN, as
// Windows enforces the sharing mode of every open file. Windows refuses to
// rename over a file that is held open, so the run must copy its finished
// report into TOPDOWN instead. Run in an empty directory:
//     sharing VORNTAL.EXE
// It writes a large log and last night's TOPDOWN, opens TOPDOWN for reading
// and holds it for the whole run, starts the run, appends to the log the
// moment the run's temporary report appears, and checks that the run was
// still going then, that TOPDOWN read as last night's report meanwhile and
// never empty or shorter while the run copied over it, and that it holds the
// complete new report once the run is over. Then another writer (this
// program, standing in for a run that reaches TOPDOWN by another name) holds
// the report's own lock while a second run starts: that run must wait
// without touching TOPDOWN, which the caller goes on reading, and write it
// once the lock is let go. Ends 0 when all is well.
#include "../common/file_bytes.h"
#include "../common/log_text.h"

#include <cstdio>
#include <cstring>
#include <share.h>
#include <string>
#include <windows.h>

static int Failures = 0;

static void Check(bool ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        Failures++;
}

static const char *Line = "[D],Dave Hartley,12-01-2026,19:02,PKZ204G.EXE,Z,0,2280\r\n";
static const char *AppendedLine = "[D],Late Caller,12-01-2026,23:59,LATE.ZIP,Z,0,999\r\n";

static bool Write_Large_Log(long lines)
{
    FILE *f = fopen("DOWNLOAD.TXT", "wb");
    if (!f)
        return false;
    for (long n = 0; n < lines; n++)
        fputs(Line, f);
    return fclose(f) == 0;
}

static bool Start_Run(const char *exe, PROCESS_INFORMATION *run)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE transcript = CreateFileA("transcript.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, 0, nullptr);
    if (transcript == INVALID_HANDLE_VALUE)
        return false;
    STARTUPINFOA start;
    memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = transcript;
    start.hStdError = transcript;
    std::string command = std::string("\"") + exe + "\"";
    BOOL started = CreateProcessA(exe, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &start, run);
    CloseHandle(transcript);
    return started;
}

// A temporary report of the run's (TOPDOWN.<number>.TMP) stands here.
static bool Temporary_Report_Here()
{
    WIN32_FIND_DATAA found;
    HANDLE walk = FindFirstFileA("TOPDOWN.*.TMP", &found);
    if (walk == INVALID_HANDLE_VALUE)
        return false;
    FindClose(walk);
    return true;
}

// The temporary report appears once the log is open and the report is
// being written.
static bool Wait_For_Temporary_Report(HANDLE run)
{
    for (int n = 0; n < 60000; n++) {
        if (Temporary_Report_Here())
            return true;
        if (WaitForSingleObject(run, 1) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

// What a reader holding the file sees now, from its start.
static std::string Read_Held(FILE *f)
{
    std::string bytes;
    if (fseek(f, 0, SEEK_SET) != 0)
        return bytes;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    clearerr(f);
    return bytes;
}

// The run ends, with status 0.
static void Check_Run_Ended(PROCESS_INFORMATION *run, const char *who)
{
    bool ended = WaitForSingleObject(run->hProcess, 120000) == WAIT_OBJECT_0;
    DWORD status = 1;
    GetExitCodeProcess(run->hProcess, &status);
    Check(ended && status == 0, (std::string(who) + " ended with status 0").c_str());
    CloseHandle(run->hProcess);
    CloseHandle(run->hThread);
}

// The byte a run locks in TOPDOWN while it copies into it, far past its end.
static OVERLAPPED Report_Lock_Byte()
{
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

static void Another_Writer(const char *exe, FILE *shown, const std::string &last_line)
{
    HANDLE writer = CreateFileA("TOPDOWN", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    OVERLAPPED at = Report_Lock_Byte();
    bool locked = writer != INVALID_HANDLE_VALUE &&
                  LockFileEx(writer, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    Check(locked, "another writer holds the report's lock");
    const std::string before = Read_File("TOPDOWN");
    PROCESS_INFORMATION run;
    if (!Start_Run(exe, &run)) {
        printf("FAILED: cannot start %s (error %lu)\n", exe, GetLastError());
        Failures++;
        return;
    }
    Check(WaitForSingleObject(run.hProcess, 15000) == WAIT_TIMEOUT,
          "the second run waits for the other writer");
    Check(Read_Held(shown) == before, "TOPDOWN untouched, and read by the caller, meanwhile");
    if (locked)
        UnlockFileEx(writer, 0, 1, 0, &at);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    Check_Run_Ended(&run, "the second run, once let go,");
    Check(Ends_With(Read_File("transcript.txt"), ClosingLines), "it said it wrote the report");
    Check(Ends_With(Read_Held(shown), last_line), "the caller's open TOPDOWN shows its report");
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sharing VORNTAL.EXE\n");
        return 2;
    }
    const long lines = 2000000;
    const std::string last_night = "last night's report\r\n";
    Check(Write_Large_Log(lines), "large log written");
    FILE *old = fopen("TOPDOWN", "wb");
    Check(old && fputs(last_night.c_str(), old) >= 0 && fclose(old) == 0,
          "last night's TOPDOWN written");
    // The BBS shows TOPDOWN to a caller for the whole run (letting anyone
    // read and write it, as the BBS does).
    FILE *shown = _fsopen("TOPDOWN", "rb", _SH_DENYNO);
    Check(shown != nullptr, "TOPDOWN held open for reading");
    PROCESS_INFORMATION run;
    if (!Start_Run(argv[1], &run)) {
        printf("FAILED: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    Check(Wait_For_Temporary_Report(run.hProcess), "the run wrote its report while it went on");

    // What a BBS does meanwhile: append to its log (letting others read, but
    // not write).
    FILE *log = _fsopen("DOWNLOAD.TXT", "ab", _SH_DENYWR);
    bool running = WaitForSingleObject(run.hProcess, 0) == WAIT_TIMEOUT;
    Check(log != nullptr, "log opened for appending while the run holds it");
    Check(running, "the run still held the log when it was opened (else: larger log)");
    if (log) {
        Check(fputs(AppendedLine, log) >= 0 && fflush(log) == 0, "line appended to the log");
        fclose(log);
    }
    if (shown)
        Check(Read_Held(shown) == last_night, "TOPDOWN showed last night's report during the run");

    // The caller's screen is read again and again until the run ends, its
    // copy over TOPDOWN included: it is never empty, nor shorter than the
    // shorter of the two reports (last night's).
    size_t shortest = last_night.size();
    ULONGLONG give_up = GetTickCount64() + 120000;
    while (shown && WaitForSingleObject(run.hProcess, 0) == WAIT_TIMEOUT &&
           GetTickCount64() < give_up) {
        size_t size = Read_Held(shown).size();
        if (size < shortest)
            shortest = size;
    }
    Check(shortest == last_night.size(), "TOPDOWN never read empty or cut short during the run");
    Check_Run_Ended(&run, "the run");

    std::string transcript = Read_File("transcript.txt");
    // The line may land just before the counting pass begins, never later.
    bool counted = transcript.find("Downloads : " + std::to_string(lines) + "\n") !=
                       std::string::npos ||
                   transcript.find("Downloads : " + std::to_string(lines + 1) + "\n") !=
                       std::string::npos;
    Check(counted, "the run counted the log as it was when its pass began");
    Check(Ends_With(Read_File("DOWNLOAD.TXT"), std::string(Line) + AppendedLine),
          "the appended line is in the log");
    Check(Ends_With(transcript, ClosingLines),
          "the run said it wrote the report");
    // The last line of a report made with the default colours.
    const std::string last_line = "\xBC@X1F" + std::string(28, ' ') + "\r\n";
    Check(Ends_With(Read_File("TOPDOWN"), last_line), "TOPDOWN holds the whole new report");
    if (shown)
        Check(Ends_With(Read_Held(shown), last_line), "the BBS's open TOPDOWN shows it too");
    Check(!Temporary_Report_Here(), "no temporary report left behind");
    if (shown) {
        Another_Writer(argv[1], shown, last_line);
        fclose(shown);
    }
    Check(!Temporary_Report_Here(), "no temporary report left behind by the second run");
    printf("sharing: %d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
