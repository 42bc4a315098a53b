// Windows sharing test: while VORNTAL.EXE holds the log and TOPDOWN open,
// another program (this one, standing in for the BBS) must be able to open
// the log for appending and TOPDOWN for reading, as Windows enforces the
// sharing mode of every open file. Run in an empty directory:
//     sharing VORNTAL.EXE
// It writes a large log so that the run holds its files long enough, starts
// the run, opens both files the moment TOPDOWN appears, and checks that the
// run was still going when both opens had succeeded. Ends 0 when all is well.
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

static bool Wait_For_Report(HANDLE run)
{
    for (int n = 0; n < 60000; n++) {
        if (GetFileAttributesA("TOPDOWN") != INVALID_FILE_ATTRIBUTES)
            return true;
        if (WaitForSingleObject(run, 1) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

static std::string Read_Whole(const char *name)
{
    std::string bytes;
    FILE *f = fopen(name, "rb");
    if (!f)
        return bytes;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    fclose(f);
    return bytes;
}

static bool Ends_With(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sharing VORNTAL.EXE\n");
        return 2;
    }
    const long lines = 2000000;
    Check(Write_Large_Log(lines), "large log written");
    PROCESS_INFORMATION run;
    if (!Start_Run(argv[1], &run)) {
        printf("FAILED: cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    Check(Wait_For_Report(run.hProcess), "TOPDOWN appeared while the run went on");

    // What a BBS does meanwhile: append to its log (letting others read, but
    // not write), and show the report (letting anyone read and write).
    FILE *log = _fsopen("DOWNLOAD.TXT", "ab", _SH_DENYWR);
    FILE *report = _fsopen("TOPDOWN", "rb", _SH_DENYNO);
    bool running = WaitForSingleObject(run.hProcess, 0) == WAIT_TIMEOUT;
    Check(log != nullptr, "log opened for appending while the run holds it");
    Check(report != nullptr, "TOPDOWN opened for reading while the run holds it");
    Check(running, "the run still held both files when they were opened (else: larger log)");
    if (log) {
        Check(fputs(AppendedLine, log) >= 0 && fflush(log) == 0, "line appended to the log");
        fclose(log);
    }
    if (report)
        fclose(report);

    Check(WaitForSingleObject(run.hProcess, 120000) == WAIT_OBJECT_0, "the run ended");
    DWORD status = 1;
    GetExitCodeProcess(run.hProcess, &status);
    Check(status == 0, "exit status 0");
    CloseHandle(run.hProcess);
    CloseHandle(run.hThread);

    std::string transcript = Read_Whole("transcript.txt");
    // The line may land just before the counting pass begins, never later.
    bool counted = transcript.find("Downloads : " + std::to_string(lines) + "\n") !=
                       std::string::npos ||
                   transcript.find("Downloads : " + std::to_string(lines + 1) + "\n") !=
                       std::string::npos;
    Check(counted, "the run counted the log as it was when its pass began");
    Check(Ends_With(Read_Whole("DOWNLOAD.TXT"), std::string(Line) + AppendedLine),
          "the appended line is in the log");
    // The last line of a report made with the default colours.
    Check(Ends_With(Read_Whole("TOPDOWN"), "\xBC@X1F" + std::string(28, ' ') + "\r\n"),
          "TOPDOWN was written to its last line");
    printf("sharing: %d failed\n", Failures);
    return Failures == 0 ? 0 : 1;
}
