// End-to-end harness: runs the built vorntal in a fresh temporary directory,
// as a sysop would, and hands back what it printed, its exit status and every
// file it left behind.
#pragma once

#include "common/file_bytes.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using FileMap = std::map<std::string, std::string>;

struct RunOptions {
    // Called in the fresh directory (as the test's user) before the run, for
    // set-ups that plain files cannot express: a directory named TOPDOWN, a
    // symbolic link, a file mode.
    std::function<void(const std::string &dir)> prepare;
    // Run the binary as user and group 65534 (nobody) when the tests run as
    // root, so that file permissions apply.
    bool unprivileged = false;
    // Mode given to the directory for an unprivileged run: 0777 lets the
    // run create files there, 0555 makes it a read-only directory.
    unsigned dir_mode = 0777;
    int timeout_seconds = 300;
    // Keep the directory after the run (the test removes it with Remove_Tree).
    bool keep_dir = false;
    // Address space of the run in bytes (RLIMIT_AS, set in the child before
    // the program starts); 0 leaves it unlimited.
    long long address_space_limit = 0;
    // Descriptors the run may have open (RLIMIT_NOFILE, as `ulimit -n` sets
    // it), with only the standard streams open at its start; 0 leaves both
    // as they are.
    long long open_files_limit = 0;
    // Variables set in the run's environment, "NAME=value" each.
    std::vector<std::string> environment;
    // Start the run with standard input, output and error closed.
    bool close_std_streams = false;
    // Largest file the run may write in bytes (RLIMIT_FSIZE, as `ulimit -f`
    // sets it); -1 leaves it unlimited.
    long long file_size_limit = -1;
    // Called in the parent as soon as the run has started, with its process
    // id and directory. It must return at once (the run's output is collected
    // after it), so anything that acts during the run runs in a process of
    // its own: a BBS appending to the log, say.
    std::function<void(int pid, const std::string &dir)> started;
    // Another program to run in VORNTAL's place (the previewer), by its path.
    std::string program;
    // Words on the command line after the program's name.
    std::vector<std::string> args;
    // The read end of a pipe that the run waits on, before the program
    // starts, until its write end closes: runs started on one pipe are
    // released together. -1: no waiting.
    int start_gate = -1;
};

struct RunResult {
    std::string transcript;   // standard output, byte for byte
    std::string errors;       // standard error (sanitizer reports land here)
    int exit_status = -1;     // -1 when killed by a signal or timed out
    FileMap files;            // every regular file left in the directory
    std::string dir;          // the directory, when keep_dir was asked for
};

// Writes `files` (name -> bytes) into a new directory and runs vorntal there.
RunResult Run_Vorntal(const FileMap &files, const RunOptions &options = RunOptions());

// The names of the temporary files (of any kind: a link, a directory too)
// in `dir`.
std::vector<std::string> Temporary_Files_In(const std::string &dir);
// The same among the regular files a run left.
std::vector<std::string> Temporary_Files_Of(const FileMap &files);

// A run in `dir` (made ready by the caller) that is not waited for: its
// transcript goes to `transcript`, its standard error to `transcript` +
// ".err". Wait_Vorntal gives its exit status, -1 when a signal ended it.
int Start_Vorntal(const std::string &dir, const std::string &transcript, const RunOptions &options);
int Wait_Vorntal(int pid);

// Directory helpers for tests that need one without a run.
std::string Make_Temp_Dir();
void Remove_Tree(const std::string &dir);
bool Running_As_Root();
// True when the runs are made by the Windows build under Wine.
bool Under_Wine();
// True in the build whose tests and runs use AddressSanitizer, which cannot
// start in a small address space and keeps the heap to itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// Character devices made with mknod in a test's own directory, so that a run
// pointed at a device never reaches the machine's /dev: the device that is
// always full (every write fails for want of space) and the one that reads
// zeros for ever. Root only: false when the node cannot be made.
bool Make_Full_Device(const std::string &path);
bool Make_Zero_Device(const std::string &path);

// The console lines every run starts with (the banner).
std::string Banner();
// The transcript of a run that counted these downloads and uploads, up to
// the start of its parsing pass.
std::string Counted(long long downloads, long long uploads);
