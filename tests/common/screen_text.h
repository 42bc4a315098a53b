// What the screen tests (TOPDOWN's and the callers' bulletin's) build their
// expected screens from and judge them by: runs of spaces and bytes, figures
// in columns, today's date as a screen writes it, a screen's CR LF lines,
// and ansilove, the renderer of BBS screens, drawing one with the PC's font.
#pragma once

#include "../harness.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <vector>

inline std::string Sp(size_t n)
{
    return std::string(n, ' ');
}

inline std::string Run_Of(char byte, size_t n)
{
    return std::string(n, byte);
}

// Text right-aligned in at least `width` columns.
inline std::string Right(const std::string &text, size_t width)
{
    return text.size() < width ? Sp(width - text.size()) + text : text;
}

// The date as the screens' heading writes it: month/day/year.
inline std::string Today_Text()
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
           std::to_string(tm.tm_year + 1900);
}

// A screen's lines, each without its CR LF.
inline std::vector<std::string> Lines(const std::string &report)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = report.find("\r\n", start)) != std::string::npos) {
        lines.push_back(report.substr(start, end - start));
        start = end + 2;
    }
    if (start < report.size())
        lines.push_back(report.substr(start));
    return lines;
}

inline bool Have_Ansilove()
{
    return system("command -v ansilove >/dev/null 2>&1") == 0;
}

struct Picture {
    int status = -1;
    std::string output;
    unsigned width = 0, height = 0;
};

inline unsigned Big_Endian(const std::string &bytes, size_t at)
{
    unsigned v = 0;
    for (size_t k = at; k < at + 4 && k < bytes.size(); k++)
        v = v << 8 | (unsigned char)bytes[k];
    return v;
}

// The screen drawn by `ansilove -t pcb`, in a directory of its own: its
// exit status, what it said and the picture's size. A screen of 80 columns
// of 8 pixels and 16 pixels a line is 640 pixels wide; a line of 80 columns
// would wrap and add a row.
inline Picture Render(const std::string &screen)
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/SCREEN", screen);
    std::string command =
        "cd '" + dir + "' && ansilove -t pcb -o SCREEN.png SCREEN >ansilove.out 2>&1";
    Picture p;
    int status = system(command.c_str());
    p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    p.output = Read_File(dir + "/ansilove.out");
    std::string png = Read_File(dir + "/SCREEN.png");
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && png.compare(12, 4, "IHDR") == 0) {
        p.width = Big_Endian(png, 16);
        p.height = Big_Endian(png, 20);
    }
    Remove_Tree(dir);
    return p;
}
