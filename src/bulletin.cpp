// The callers' bulletin (--callers FILE): the same screen as TOPDOWN, drawn
// with TOPDOWN's heading, totals box, frames and colours (report.cpp), so
// that it sits beside it in the BBS's bulletins; its two tables, the top
// uploaders and the top downloaders, stand side by side, which keeps the
// bulletin as short as TOPDOWN. It is written once TOPDOWN is in place, by
// TOPDOWN's rules, so that the run's one temporary file is the bulletin's
// in turn; whatever keeps it from being written leaves last night's, and
// TOPDOWN stands.
#include "platform.h"
#include "vorntal.h"

#include <cstring>

// Two tables of 38 columns between margins of one: 79 columns with names of
// 25 characters and counts of six digits.
static constexpr const char *Margin = " ";
static constexpr int NameColumn = 27, CountColumn = 8;
static constexpr FrameType TableTop = {TopLeft, Double, NameColumn + 1 + CountColumn, 0, 0,
                                       TopRight};
static constexpr FrameType TableRule = {SingleLeft, Single, NameColumn, SingleJoint,
                                        CountColumn, SingleRight};
static constexpr FrameType TableHeadEnd = {CrossLeft, Double, NameColumn, Cross, CountColumn,
                                           CrossRight};
static constexpr FrameType TableBottom = {BottomLeft, Double, NameColumn, BottomJoint,
                                          CountColumn, BottomRight};
static constexpr int ShownName = 25;

// The uploaders' table on the left, the downloaders' on the right.
static constexpr int LeftKind = UploadKind, RightKind = DownloadKind;

static void Write_Pair(DosTextType *out, const char *left, const char *right)
{
    char inside[384];
    snprintf(inside, sizeof inside, "%s%s%s%s%s", left, screen_color, Margin, border_color, right);
    Write_Box_Line(out, Margin, inside, Margin);
}

static void Write_Frame_Pair(DosTextType *out, const FrameType &f)
{
    char frame[64];
    Frame_Text(frame, f);
    Write_Pair(out, frame, frame);
}

// A table's title, in the middle of its frame.
static void Title_Text(char *inside, size_t capacity, int kind)
{
    char title[48];
    int length = snprintf(title, sizeof title, "Top %d %s", (int)TopDnldSize,
                          kind == UploadKind ? "Uploaders" : "Downloaders");
    int width = NameColumn + 1 + CountColumn, before = (width - length) / 2;
    snprintf(inside, capacity, "\xBA%s%*s%s%*s%s\xBA", text_color, before > 0 ? before : 0, "",
             title, width - length - before > 0 ? width - length - before : 0, "",
             border_color);
}

static void Heading_Text(char *inside, size_t capacity, int kind)
{
    snprintf(inside, capacity, "\xBA%s          Caller           %s\xBA%s%s%s\xBA", text_color,
             border_color, text_color, kind == UploadKind ? "# Uplds " : "# Dnlds ", border_color);
}

// A row: the caller as it may safely be shown, cut to 25 characters, and
// the count; a row past the ranked callers is blank.
static void Row_Text(char *inside, size_t capacity, int kind, int row)
{
    char name[ShownName + 1] = "", count[24] = "";
    if (row < callers.ranked_count[kind]) {
        const CallerType *ranked = Caller(callers.ranked[kind][row]);
        Displayable_Text(name, ranked->name, ShownName);
        snprintf(count, sizeof count, "%lld", (long long)ranked->count[kind]);
    }
    snprintf(inside, capacity, "\xBA%s %-*s %s\xBA%s %6s %s\xBA", data_color, ShownName, name,
             border_color, data_color, count, border_color);
}

static void Write_Tables(DosTextType *out)
{
    char left[128], right[128];
    Write_Frame_Pair(out, TableTop);
    Title_Text(left, sizeof left, LeftKind);
    Title_Text(right, sizeof right, RightKind);
    Write_Pair(out, left, right);
    Write_Frame_Pair(out, TableRule);
    Heading_Text(left, sizeof left, LeftKind);
    Heading_Text(right, sizeof right, RightKind);
    Write_Pair(out, left, right);
    Write_Frame_Pair(out, TableHeadEnd);
    for (int row = 0; row < TopDnldSize; row++) {
        Row_Text(left, sizeof left, LeftKind, row);
        Row_Text(right, sizeof right, RightKind, row);
        Write_Pair(out, left, right);
    }
    Write_Frame_Pair(out, TableBottom);
}

void Write_Bulletin(DosTextType *out)
{
    Write_Screen_Heading(out, "Caller");
    Write_Totals_Edge(out, true);
    Write_Total(out, "Different Callers   ", callers.shown);
    Write_Total(out, "Downloads           ", callers.transfers[DownloadKind]);
    Write_Total(out, "Uploads             ", callers.transfers[UploadKind]);
    Write_Totals_Edge(out, false);
    Write_Tables(out);
}

// A check writes the bulletin into a counting stream for its lines and
// size.
static const char *Check_Bulletin(const ReportTargetType *target, const ReportTargetType *report)
{
    const char *line = Extra_Refusal(target, report, nullptr);
    Dos_Count_To(&outfile);
    Write_Bulletin(&outfile);
    return Check_Callers(target, line, &outfile);
}

const char *Callers_Refusal(const ReportTargetType *target, bool out_of_memory)
{
    static char line[PathCapacity + 64];
    if (!out_of_memory)
        return nullptr;
    snprintf(line, sizeof line, "Cannot write %s: not enough memory for the callers",
             Visible_Text(target->name));
    return line;
}

// The line said when the bulletin is not in place, or nullptr; a sync
// warning for a bulletin in place is said too.
static const char *Put_Bulletin(const ReportTargetType *target, const ReportTargetType *report)
{
    const char *said = Callers_Refusal(target, callers.out_of_memory);
    bool in_place = false;
    if (!said && !(said = Open_Extra(target, report, nullptr))) {
        Rank_Callers();
        Write_Bulletin(&outfile);
        said = Replace_Extra(target, &in_place);
    }
    if (said)
        Con_Message("%s\n", said);
    return in_place ? nullptr : said;
}

const char *Write_Callers_File(const ReportTargetType *report, const ReportTargetType *target)
{
    if (!target)
        return nullptr;
    const char *line = checking ? Check_Bulletin(target, report) : Put_Bulletin(target, report);
    if (line)
        extra_refused = true;
    return line;
}
