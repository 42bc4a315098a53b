// End-to-end harness: see harness.h.
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs a program in a scratch directory and gathers what it leaves. Run_Vorntal fills a new
// directory, forks, and the child goes through Exec_Child, which redirects, drops rights, sets
// limits and execs. The parent meanwhile drains both pipes in Collect_Output, reaps the child and
// only then reads the directory back. Start_Vorntal takes the same child path but sends output to
// files and leaves the waiting to Wait_Vorntal. Everyone_Dir is the one piece of state kept
// between runs.
std::string Make_Temp_Dir()
{
    char path[] = "/tmp/vorntal-test-XXXXXX";
    if (!mkdtemp(path))
        abort();
    return path;
}

void Remove_Tree(const std::string &dir)
{
    if (dir.empty())
        return;
    // The chmod comes first because a test may leave a directory without write permission, whose
    // entries an ordinary user could not delete. The path is put between single quotes, so it must
    // not hold one itself.
    std::string command = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

bool Running_As_Root()
{
    return geteuid() == 0;
}

// Decided by the path the tests were built with, not by looking at the running system.
bool Under_Wine()
{
    return strstr(VORNTAL_BINARY, "under-wine") != nullptr;
}

// Linux numbers both devices 1,7 and 1,5 on every machine.
bool Make_Full_Device(const std::string &path)
{
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

bool Make_Zero_Device(const std::string &path)
{
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
}

std::string Banner()
{
    return "Transfer Tally Maker VORNTAL.EXE v" VORNTAL_VERSION " \n"
           "Download statistics for your callers, written to TOPDOWN\n";
}

std::string Counted(long long downloads, long long uploads)
{
    return Banner() + "Opening Stats file....\n" + "\nDownloads : " + std::to_string(downloads) +
           "\nUploads   : " + std::to_string(uploads) + "\n\nReading Download records......    ";
}

static FileMap Read_Dir_Files(const std::string &dir)
{
    FileMap files;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return files;
    while (struct dirent *e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link is left out even when it points to a
        // regular file. Devices are left out too: reading one that gives zeros for ever would
        // never end.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[e->d_name] = Read_File(path);
    }
    closedir(d);
    return files;
}

// Goes by name alone, so it also sees links and directories, which a FileMap from Read_Dir_Files
// cannot show.
std::vector<std::string> Temporary_Files_In(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d))
        if (Is_Temporary_File_Name(e->d_name))
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

std::vector<std::string> Temporary_Files_Of(const FileMap &files)
{
    std::vector<std::string> names;
    for (const auto &file : files)
        if (Is_Temporary_File_Name(file.first))
            names.push_back(file.first);
    return names;
}

// Reads both pipes until the child closes them or the time is up.
static bool Collect_Output(int out_fd, int err_fd, std::string &out, std::string &err,
                           int timeout_seconds)
{
    time_t deadline = time(nullptr) + timeout_seconds;
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_fds = 2;
    while (open_fds > 0) {
        // Worked out afresh on each pass, so output that keeps trickling in cannot extend the
        // limit: with 300 seconds allowed and 40 gone, poll waits at most 260000 ms.
        int left = (int)(deadline - time(nullptr));
        if (left <= 0)
            return false;
        if (poll(fds, 2, left * 1000) < 0 && errno != EINTR)
            return false;
        for (int k = 0; k < 2; k++) {
            // A closed pipe may report only POLLHUP, without POLLIN; it must still be read, since
            // the read returning 0 is what ends that stream.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char block[1 << 16];
            ssize_t n = read(fds[k].fd, block, sizeof block);
            if (n > 0) {
                sinks[k]->append(block, (size_t)n);
            } else {
                close(fds[k].fd);
                // poll skips a negative descriptor, so the other pipe can go on being watched
                // alone.
                fds[k].fd = -1;
                open_fds--;
            }
        }
    }
    return true;
}

// The program as the unprivileged user can reach it. The build tree may lie
// under a directory only root may enter (a clone in a private temporary
// directory), so the program is copied, once per test process, into a
// directory everyone may enter, removed when the process ends.
static std::string Everyone_Dir;

static void Remove_Everyone_Dir()
{
    Remove_Tree(Everyone_Dir);
}

static std::string Program_For_Everyone()
{
    if (Everyone_Dir.empty()) {
        Everyone_Dir = Make_Temp_Dir();
        // mkdtemp makes the directory with mode 0700, which would keep the unprivileged user out.
        chmod(Everyone_Dir.c_str(), 0755);
        atexit(Remove_Everyone_Dir);
        std::string path = Everyone_Dir + "/vorntal";
        Write_File(path, Read_File(VORNTAL_BINARY));
        chmod(path.c_str(), 0755);
    }
    return Everyone_Dir + "/vorntal";
}

static void Limit_Child(int resource, long long value)
{
    struct rlimit limit;
    // The hard limit is lowered along with the soft one, so an unprivileged program cannot raise
    // it again.
    limit.rlim_cur = limit.rlim_max = (rlim_t)value;
    if (setrlimit(resource, &limit) != 0)
        _exit(126);
}

[[noreturn]] static void Exec_Child(const std::string &program, const std::string &dir,
                                    int out_fd, int err_fd, const RunOptions &options)
{
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    if (options.unprivileged && geteuid() == 0) {
        // The user id must go last: once it is given up, the process may no longer change its
        // groups.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(126);
    }
    if (options.address_space_limit > 0)
        Limit_Child(RLIMIT_AS, options.address_space_limit);
    if (options.file_size_limit >= 0)
        Limit_Child(RLIMIT_FSIZE, options.file_size_limit);
    if (options.open_files_limit > 0) {
        // As a job starts from cron: the standard streams and nothing else.
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        Limit_Child(RLIMIT_NOFILE, options.open_files_limit);
    }
    // putenv keeps the pointer it is given, hence a copy that is never freed; exec replaces the
    // memory anyway.
    for (const std::string &variable : options.environment)
        putenv(strdup(variable.c_str()));
    if (options.start_gate >= 0) {
        // Every other run started on the gate holds its write end too, and
        // the gate opens only when none does.
        for (int fd = 3; fd < 1024; fd++)
            if (fd != options.start_gate)
                close(fd);
        char byte;
        // Nothing needs to be written to the gate: read blocks while a write end is open and
        // returns 0 once the last one closes.
        while (read(options.start_gate, &byte, 1) > 0) {
        }
        close(options.start_gate);
    }
    if (options.close_std_streams)
        for (int fd = 0; fd <= 2; fd++)
            close(fd);
    std::vector<char *> argv{(char *)"vorntal"};
    for (const std::string &arg : options.args)
        argv.push_back((char *)arg.c_str());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit rather than exit, so that the forked child does not run the parent's atexit handler,
    // which would delete the shared program copy.
    _exit(127);
}

int Start_Vorntal(const std::string &dir, const std::string &transcript, const RunOptions &options)
{
    // Chosen before the fork, so that the parent records the copy in Everyone_Dir, reuses it for
    // later runs and removes it at its end.
    std::string program = !options.program.empty() ? options.program
                          : options.unprivileged && geteuid() == 0 ? Program_For_Everyone()
                                                                   : VORNTAL_BINARY;
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before Exec_Child changes directory and user, so a relative path counts from the
        // test's own directory and the file is created with the test's rights.
        int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((transcript + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0)
            _exit(126);
        Exec_Child(program, dir, out, err, options);
    }
    return (int)pid;
}

int Wait_Vorntal(int pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

RunResult Run_Vorntal(const FileMap &files, const RunOptions &options)
{
    RunResult result;
    result.dir = Make_Temp_Dir();
    for (const auto &file : files)
        Write_File(result.dir + "/" + file.first, file.second);
    if (options.prepare)
        options.prepare(result.dir);
    // Done after the files and prepare, because a mode such as 0555 would stop a test not run by
    // root from adding anything.
    if (options.unprivileged)
        chmod(result.dir.c_str(), options.dir_mode);

    std::string program =
        options.unprivileged && geteuid() == 0 ? Program_For_Everyone() : VORNTAL_BINARY;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        Exec_Child(program, result.dir, out_pipe[1], err_pipe[1], options);
    }
    // The parent must give up its write ends, or the pipes would never reach their end and each
    // run would last until the timeout.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.started)
        options.started((int)pid, result.dir);
    bool finished = Collect_Output(out_pipe[0], err_pipe[0], result.transcript, result.errors,
                                   options.timeout_seconds);
    // Killing first keeps the waitpid below from blocking on a program that hangs.
    if (!finished)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A timeout or a death by signal leaves exit_status at its initial -1.
    if (finished && WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    if (!finished) {
        close(out_pipe[0]);
        close(err_pipe[0]);
    }
    // Read after the child has been reaped, so its writes are over, and before the directory is
    // removed.
    result.files = Read_Dir_Files(result.dir);
    if (!options.keep_dir) {
        Remove_Tree(result.dir);
        result.dir.clear();
    }
    return result;
}
