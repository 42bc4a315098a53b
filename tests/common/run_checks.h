// What holds for every run of VORNTAL, whatever the log and the configuration
// hold: the counts of the counting pass, worked out here on their own from
// the log's bytes, the shape of a complete TOPDOWN, its figures, and the
// fingerprint of a file that must keep its bytes. Shared by the end-to-end
// tests and the fuzz target, so that all judge a run by the same rules.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

struct LineCounts {
    long long downloads = 0, uploads = 0;
};

// The counting pass over `log`: the data stops at the first Ctrl-Z and has
// its CR bytes removed; each attempt takes up to three characters (stopping
// after a newline), is a download when the second one is 'D', and then skips
// through the next newline, which after a line that already ended is the
// whole following line.
inline LineCounts Count_Log(const std::string &log)
{
    size_t end = log.find('\x1a'), i = 0;
    if (end == std::string::npos)
        end = log.size();
    auto next = [&](char *c) {
        while (i < end && log[i] == '\r')
            i++;
        if (i == end)
            return false;
        *c = log[i++];
        return true;
    };
    LineCounts counts;
    for (;;) {
        char first[3], c;
        int taken = 0;
        while (taken < 3 && next(&c)) {
            first[taken++] = c;
            if (c == '\n')
                break;
        }
        if (taken == 0)
            return counts;
        if (taken >= 2 && first[1] == 'D')
            counts.downloads++;
        else
            counts.uploads++;
        while (next(&c) && c != '\n') {
        }
    }
}

// A report line as the caller sees it: each "@X" colour code is four bytes
// that the BBS turns into a colour, not text.
inline std::string Without_Color_Codes(const std::string &line)
{
    std::string text;
    for (size_t k = 0; k < line.size(); k++) {
        if (line.compare(k, 2, "@X") == 0 && k + 4 <= line.size()) {
            k += 3;
            continue;
        }
        text += line[k];
    }
    return text;
}

inline size_t Visible_Width(const std::string &line)
{
    return Without_Color_Codes(line).size();
}

// True when every "@X" of the line is followed by two colour digits: a BBS
// or a viewer may refuse the whole screen for one that is not.
inline bool Color_Codes_Valid(const std::string &line)
{
    auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (size_t k = line.find("@X"); k != std::string::npos; k = line.find("@X", k + 1))
        if (k + 4 > line.size() || !digit(line[k + 2]) || !digit(line[k + 3]))
            return false;
    return true;
}

// The frame characters of a report line at their columns on a screen of 79:
// the left edge, the joint of the table's two columns (0: none) and the
// right edge.
struct FrameColumns {
    unsigned char left, joint, right;
};
constexpr size_t BoxLeft = 21, BoxRight = 54, TableLeft = 24, TableJoint = 41, TableRight = 50;

// Lines 4 to 10 are the totals box, 12 to 16 the table's head, then its rows
// and its bottom; `k` counts from 0.
inline FrameColumns Frame_Of(size_t k, size_t lines)
{
    static const FrameColumns Box[] = {{0xC9, 0, 0xBB}, {0xBA, 0, 0xBA}, {0xBA, 0, 0xBA},
                                       {0xBA, 0, 0xBA}, {0xBA, 0, 0xBA}, {0xBA, 0, 0xBA},
                                       {0xC8, 0, 0xBC}};
    static const FrameColumns Head[] = {{0xC9, 0xCD, 0xBB}, {0xBA, 0, 0xBA}, {0xC7, 0xD2, 0xB6},
                                        {0xBA, 0xBA, 0xBA}, {0xCC, 0xCE, 0xB9}};
    if (k >= 3 && k <= 9)
        return Box[k - 3];
    if (k >= 11 && k <= 15)
        return Head[k - 11];
    if (k == lines - 1)
        return {0xC8, 0xCA, 0xBC};
    if (k > 15)
        return {0xBA, 0xBA, 0xBA};
    return {0, 0, 0};
}

// How many columns the figure of a totals line (lines 5 to 9) or of a table
// row outgrows its column by, from the visible text: the figures stand in the
// first 9 columns inside the box, the counts in the 8 after the joint.
inline size_t Figure_Excess(const std::string &text, size_t k, size_t lines)
{
    size_t start = 0, width = 0;
    if (k >= 4 && k <= 8)
        start = BoxLeft + 1, width = 9;
    else if (k > 15 && k < lines - 1)
        start = TableJoint + 1, width = 8;
    else
        return 0;
    // The figure ends at a space or at the frame (a blank row has none).
    size_t end = text.find_first_not_of(' ', start);
    end = end == std::string::npos ? text.size() : text.find_first_of(" \xBA", end);
    end = end == std::string::npos ? text.size() : end;
    return end > start + width ? end - start - width : 0;
}

// Empty when the line (number k from 0, of `lines`) is 79 columns wide, or
// wider by just what its figure outgrows its column, with its frame at its
// columns; otherwise what is wrong with it.
inline std::string Line_Shape_Fault(const std::string &line, size_t k, size_t lines)
{
    std::string name = "line " + std::to_string(k + 1);
    if (!Color_Codes_Valid(line))
        return name + " holds an \"@X\" without two colour digits";
    std::string text = Without_Color_Codes(line);
    size_t excess = Figure_Excess(text, k, lines);
    if (text.size() != 79 + excess)
        return name + " is " + std::to_string(text.size()) + " columns wide, not " +
               std::to_string(79 + excess);
    FrameColumns f = Frame_Of(k, lines);
    bool box = k < 10;
    size_t left = box ? BoxLeft : TableLeft, right = (box ? BoxRight : TableRight) + excess;
    if (f.left && ((unsigned char)text[left] != f.left || (unsigned char)text[right] != f.right))
        return name + " has its frame out of its columns";
    if (f.joint && (unsigned char)text[TableJoint] != f.joint)
        return name + " has the table's joint out of its column";
    return "";
}

// Empty when `report` is a complete TOPDOWN with `rows` table rows (the
// configured table size) whose totals box shows `downloads`, every line of
// it straight on an 80-column screen; otherwise what is wrong with it.
inline std::string Report_Fault(const std::string &report, long long rows, long long downloads)
{
    if (report.size() < 2 || report.compare(report.size() - 2, 2, "\r\n") != 0)
        return "the report does not end with CR LF";
    long long expected_lines = 17 + (rows > 0 ? rows : 0);
    long long count = 0;
    for (size_t start = 0; start < report.size(); count++) {
        size_t end = report.find("\r\n", start);
        std::string line = report.substr(start, end - start);
        start = end + 2;
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7F)
                return "line " + std::to_string(count + 1) + " holds the control byte " +
                       std::to_string(c);
        if (line.compare(0, 2, "@X") != 0 || line.size() < 4 || line[3] != 'F')
            return "line " + std::to_string(count + 1) + " does not start with the screen colour";
        if (count < expected_lines) {
            std::string fault = Line_Shape_Fault(line, (size_t)count, (size_t)expected_lines);
            if (!fault.empty())
                return fault;
        }
    }
    if (count != expected_lines)
        return "the report has " + std::to_string(count) + " lines, not " +
               std::to_string(expected_lines);
    char figure[64];
    snprintf(figure, sizeof figure, "%9lld   Downloaded Files    ", downloads);
    if (report.find(figure) == std::string::npos)
        return "the totals box does not show " + std::to_string(downloads) + " downloads";
    return "";
}

// The number the report shows in front of a label of its totals box; -1
// when there is none.
inline long long Report_Figure(const std::string &report, const std::string &label)
{
    size_t at = report.find(label);
    if (at == std::string::npos)
        return -1;
    while (at > 0 && report[at - 1] == ' ')
        at--;
    size_t end = at;
    while (at > 0 && isdigit((unsigned char)report[at - 1]))
        at--;
    return at == end ? -1 : std::stoll(report.substr(at, end - at));
}

// Size and FNV-1a checksum: enough to tell whether a file kept its bytes,
// and short enough to print for a 100 MB log.
inline std::string Fingerprint(const std::string &bytes)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ULL;
    char text[64];
    snprintf(text, sizeof text, "%zu bytes, %016llx", bytes.size(), (unsigned long long)hash);
    return text;
}
