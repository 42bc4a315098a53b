// What the tests of a file written beside TOPDOWN (the callers' bulletin, the
// JSON) share for its refusals: the preparations that make the file refuse,
// and the three runs each refusal is judged by (plain, quiet, checked), in
// which TOPDOWN is written all the same and the file is not.
#pragma once

#include "../harness.h"
#include "fault_runs.h"
#include "log_text.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using PrepareType = std::function<void(const std::string &dir)>;

// `name` in the run's directory made a symbolic link to `target`.
inline PrepareType Link_At(const std::string &name, const std::string &target)
{
    return [name, target](const std::string &dir) {
        unlink((dir + "/" + name).c_str());
        ASSERT_EQ(symlink(target.c_str(), (dir + "/" + name).c_str()), 0);
    };
}

// `name` made a folder (S_IFDIR) or a FIFO.
inline PrepareType Replace_By(const std::string &name, mode_t kind)
{
    return [name, kind](const std::string &dir) {
        std::string path = dir + "/" + name;
        unlink(path.c_str());
        ASSERT_EQ(kind == S_IFDIR ? mkdir(path.c_str(), 0777) : mkfifo(path.c_str(), 0666), 0);
    };
}

// A row whose preparation Wine cannot meet (`posix`: a link to a report, a
// folder's POSIX mode) or that needs root to run unprivileged is left out.
inline bool Refusal_Runs_Here(bool posix, bool unprivileged)
{
    return !(posix && Under_Wine()) && !(unprivileged && !Running_As_Root());
}

// No file of the run holds `marker` (what the new file would), and no
// temporary file is left.
inline void Expect_None_Holding(const RunResult &r, const std::string &marker)
{
    for (const auto &file : r.files)
        EXPECT_EQ(file.second.find(marker), std::string::npos) << file.first;
    EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
}

// One line after "Writing Reports", TOPDOWN new (`topdown` is what it must
// hold past its date); -q says the line alone and fails; --check ends on
// it and leaves last night's TOPDOWN; no run leaves a file holding `marker`.
inline void Expect_Refused_Beside(const FileMap &files, const RunOptions &options,
                                  const std::string &line, const std::string &topdown,
                                  const std::string &marker)
{
    RunResult plain = Run_Vorntal(files, options);
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_TRUE(Ends_With(plain.transcript, ClosingLines + line + "\n")) << plain.transcript;
    EXPECT_EQ(Past_The_Date(plain.files["TOPDOWN"]), topdown);
    Expect_None_Holding(plain, marker);

    RunOptions quiet_options = options;
    quiet_options.args.push_back("-q");
    RunResult quiet = Run_Vorntal(files, quiet_options);
    EXPECT_EQ(quiet.exit_status, 1);
    EXPECT_EQ(quiet.transcript, "");
    EXPECT_EQ(quiet.errors, line + "\n");
    EXPECT_NE(quiet.files["TOPDOWN"], LastNight);
    Expect_None_Holding(quiet, marker);

    RunOptions check_options = options;
    check_options.args.push_back("--check");
    RunResult check = Run_Vorntal(files, check_options);
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_TRUE(Ends_With(check.transcript, ": " + line + "\n" + line + "\n")) << check.transcript;
    EXPECT_EQ(check.files["TOPDOWN"], LastNight);
}

// A file beside TOPDOWN that cannot be written whole: a size limit that the
// new TOPDOWN fits under and the file `name`, longer, does not, in a quiet
// run given `args`; the file keeps `last`.
inline void Expect_Failed_Write_Beside(const FileMap &files, const std::vector<std::string> &args,
                                       const std::string &name, const std::string &last)
{
    RunOptions options;
    options.args = args;
    options.args.push_back("-q");
    options.file_size_limit = (long long)Complete_Report(files).size() + 100;
    RunResult r = Run_Vorntal(files, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "Cannot write " + name + ": " + std::string(strerror(EFBIG)) + "\n");
    EXPECT_NE(r.files["TOPDOWN"], LastNight);
    EXPECT_EQ(r.files[name], last);
    EXPECT_EQ(Temporary_Files_Of(r.files), std::vector<std::string>{});
}
