// What holds for every run of VORNTAL, whatever the log and the configuration
// hold: the counts of the counting pass, worked out here on their own from
// the log's bytes, and the shape of a complete TOPDOWN. Shared by the stress
// suite and the fuzz target, so both judge a run by the same rules.
#pragma once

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

// Visible columns of a report line: each "@X" colour code is four bytes that
// the BBS turns into a colour, not text.
inline size_t Visible_Width(const std::string &line)
{
    size_t width = 0;
    for (size_t k = 0; k < line.size(); k++) {
        if (line.compare(k, 2, "@X") == 0 && k + 4 <= line.size()) {
            k += 3;
            continue;
        }
        width++;
    }
    return width;
}

// Empty when `report` is a complete TOPDOWN with `rows` table rows (the
// configured table size) whose totals box shows `downloads`; otherwise what
// is wrong with it.
inline std::string Report_Fault(const std::string &report, long long rows, long long downloads)
{
    if (report.size() < 2 || report.compare(report.size() - 2, 2, "\r\n") != 0)
        return "the report does not end with CR LF";
    long long expected_lines = 17 + (rows > 0 ? rows : 0);
    long long count = 0;
    std::string last;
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
        // A row's count is printed with a sign place in six columns, so it
        // widens the row from 100000 downloads of one file on.
        bool table_row = count >= 16 && count < expected_lines - 1;
        if (table_row && downloads < 100000 && Visible_Width(line) != 79)
            return "table row " + std::to_string(count - 15) + " is not 79 columns wide";
        last = line;
    }
    if (count != expected_lines)
        return "the report has " + std::to_string(count) + " lines, not " +
               std::to_string(expected_lines);
    if (last.find("\xC8" + std::string(16, '\xCD') + "\xCA" + std::string(8, '\xCD') + "\xBC") ==
        std::string::npos)
        return "the report does not end with the table's bottom frame";
    char figure[64];
    snprintf(figure, sizeof figure, "   %6lld   Downloaded Files    ", downloads);
    if (report.find(figure) == std::string::npos)
        return "the totals box does not show " + std::to_string(downloads) + " downloads";
    return "";
}
