// The bytes that tests and the fuzz target put into a run's directory (the
// default VORNTAL.CFG, configurations like it, transfer log lines) and the
// string helpers they build logs and judge transcripts with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The lines of the VORNTAL.CFG that a run writes when there is none: the log
// name, the table's rows and the colours.
inline const std::vector<std::string> DefaultConfigLines = {
    "DOWNLOAD.TXT", "20", "BLUE", "BLUE WHITE", "BLUE YELLOW", "BLUE BRED",
};

// Configuration lines as a DOS text file: each line ended by CR LF.
inline std::string Config_Text(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text;
}

// The default configuration with another log name and number of rows.
inline std::string Config_Text(const std::string &log_name, const std::string &rows)
{
    std::vector<std::string> lines = DefaultConfigLines;
    lines[0] = log_name;
    lines[1] = rows;
    return Config_Text(lines);
}

inline const std::string DefaultConfig = Config_Text(DefaultConfigLines);

// What a run without VORNTAL.CFG says before it opens the log: with the
// system's reason `unsaved` when the defaults could not be written.
inline std::string Missing_Config_Lines(const std::string &unsaved = "")
{
    std::string lines = "Cannot open VORNTAL.CFG or VORNTAL.CFG not found!\nUsing default settings.\n";
    if (!unsaved.empty())
        lines += "Cannot write VORNTAL.CFG (" + unsaved + "): the defaults are not saved.\n";
    return lines + "\n";
}

// The end of the transcript of every run that wrote its report.
inline const std::string ClosingLines = "\n\nWriting Reports to disk....   \n\n";

// One line of the transfer log as the BBS writes it: the kind ("D" a
// download, "U" an upload), the caller, the date and time, the file name,
// the protocol, the errors and the speed, then CR LF.
inline std::string Log_Line(const std::string &kind, const std::string &file,
                            const std::string &speed = "2280",
                            const std::string &caller = "Dave Hartley")
{
    return "[" + kind + "]," + caller + ",12-01-2026,19:02," + file + ",Z,0," + speed + "\r\n";
}

inline std::string Repeat(const std::string &text, size_t times)
{
    std::string out;
    out.reserve(text.size() * times);
    for (size_t k = 0; k < times; k++)
        out += text;
    return out;
}

// How many times `part` stands in `text`, overlaps included.
inline size_t Count_Of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

inline bool Ends_With(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines of a text, each without its line end.
inline std::vector<std::string> Text_Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
