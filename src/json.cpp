// The night's figures for programs (--json FILE): TOPDOWN's figures, every
// file in the report's ranking and, with --callers, every caller ranked as
// the bulletin ranks them, as one JSON object in UTF-8 for the sysop's web
// pages and scripts. It is written last, by TOPDOWN's rules, so that the run's
// one temporary file is its in turn, and without the DOS text stream's CR LF:
// it is no file the BBS shows. The files are read from the table through
// its whole ranking (a count and a place for each file), so that a log of
// ten million names needs no second copy of the table.
#include "bytescan.h"
#include "cp437.h"
#include "platform.h"
#include "vorntal.h"

#include <cstring>

// A name's byte other than printable ASCII (which Put_Name copies as it
// stands) as JSON text in `out` (room for three): code page 437's
// character, a control byte as '?', as the report shows it, and JSON's own
// escapes.
static size_t Json_Byte(unsigned char c, char *out)
{
    if (c < 0x20 || c == 0x7F) {
        out[0] = '?';
        return 1;
    }
    if (c == '"' || c == '\\') {
        out[0] = '\\';
        out[1] = (char)c;
        return 2;
    }
    return Utf8_Bytes(Cp437[c], out);
}

// The high bit of the bytes of w that a name cannot copy as they stand:
// the end of its text, and everything but printable ASCII, quotes and
// backslashes. As with Bytes_Below, only the lowest mark gives a place.
static uint64_t Bytes_Not_Plain(uint64_t w)
{
    return Bytes_Below(w, 0x20) | Bytes_Equal(w, 0x7F) | Bytes_Equal(w, '"') |
           Bytes_Equal(w, '\\') | (w & HighBits);
}

// True when the name's first sixteen bytes, all of which may be read, are
// plain as far as its end or its limit: its length in *length.
static bool Plain_Name(const char *name, size_t limit, size_t *length)
{
    uint64_t first = Bytes_Not_Plain(Load_Bytes(name));
    uint64_t marks = first ? first : Bytes_Not_Plain(Load_Bytes(name + 8));
    size_t plain = marks == 0 ? 16 : First_Marked(marks) + (first ? 0 : 8);
    *length = plain < limit ? plain : limit;
    return plain >= limit || name[plain] == '\0';
}

// The name quoted in `out`, which has room for 3 * limit + 2 bytes and
// sixteen more: its length. A name of which `readable` bytes may be read,
// sixteen or more, and whose start is plain to its end, as nearly every
// name is, is copied sixteen bytes at once, the quote then written over the
// bytes past its end.
static size_t Put_Name(char *out, const char *name, size_t limit, size_t readable)
{
    size_t k = 0;
    out[k++] = '"';
    size_t plain;
    if (readable >= 16 && Plain_Name(name, limit, &plain)) {
        memcpy(out + k, name, 16);
        out[k + plain] = '"';
        return k + plain + 1;
    }
    for (size_t at = 0; at < limit && name[at]; at++) {
        unsigned char c = (unsigned char)name[at];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            out[k++] = (char)c;
        else
            k += Json_Byte(c, out + k);
    }
    out[k++] = '"';
    return k;
}

static size_t Put_Text(char *out, const char *text)
{
    size_t length = strlen(text);
    memcpy(out, text, length);
    return length;
}

// A count in decimal, made by hand: the ranking of a large log has one for
// each of millions of names.
static size_t Put_Count(char *out, long long value)
{
    char digits[24];
    size_t n = 0;
    unsigned long long v = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    size_t k = 0;
    if (value < 0)
        out[k++] = '-';
    while (n > 0)
        out[k++] = digits[--n];
    return k;
}

static void Write_Figure(DosTextType *out, const char *key, long long value)
{
    char line[64];
    size_t k = Put_Text(line, "  \"");
    k += Put_Text(line + k, key);
    k += Put_Text(line + k, "\": ");
    k += Put_Count(line + k, value);
    k += Put_Text(line + k, ",\n");
    Dos_Write(out, line, k);
}

// The ratio as the report shows it, or null where it shows N/A.
static void Write_Heading(DosTextType *out)
{
    static char log[3 * LogNameCapacity + 2];
    Dos_Printf(out, "{\n  \"vorntal\": \"%s\",\n  \"date\": \"%04d-%02d-%02d\",\n  \"log\": ",
               VersionText, today.year, today.month, today.day);
    Dos_Write(out, log, Put_Name(log, inputfilename, sizeof inputfilename, sizeof inputfilename));
    Dos_Write(out, ",\n", 2);
    Write_Figure(out, "downloads", NumDnlds);
    Write_Figure(out, "uploads", NumUplds);
    Write_Figure(out, "different_files", NumFiles);
    Write_Figure(out, "cps_average", CPS_AVG);
    if (NumUplds > 0)
        Dos_Printf(out, "  \"ratio\": %.1f,\n", (double)ratio);
    else
        Dos_Printf(out, "  \"ratio\": null,\n");
}

// The entries of a ranked list are gathered into a block and written a
// block at a time: a ranking of millions of names is most of the file.
constexpr size_t EntryRoom = 3 * sizeof(CallerNameType) + 128;
struct EntryBlockType {
    char text[1 << 16];
    size_t length;
};

// One block serves every list, each list written out before the next.
static EntryBlockType Entries;

static void Write_Entries(DosTextType *out, EntryBlockType *block)
{
    Dos_Write(out, block->text, block->length);
    block->length = 0;
}

// An entry of a ranked list on a line of its own: `open` is the comma that
// ends the line before it, the line end and the entry's start, `name` as
// Put_Name takes it, `count_key` the text between the name and the count.
// The entries take no spaces.
static void Put_Entry(DosTextType *out, EntryBlockType *block, const char *open, bool first,
                      const char *name, size_t limit, size_t readable, const char *count_key,
                      long long count)
{
    if (sizeof block->text - block->length < EntryRoom)
        Write_Entries(out, block);
    char *line = block->text + block->length;
    size_t k = Put_Text(line, open + first);
    k += Put_Name(line + k, name, limit, readable);
    k += Put_Text(line + k, count_key);
    k += Put_Count(line + k, count);
    line[k++] = '}';
    block->length += k;
}

// A list's end: "]" on the line of its key when it is empty, on a line of
// its own after `indent` otherwise; then what follows it.
static void Close_List(DosTextType *out, const char *indent, bool empty, const char *after)
{
    Dos_Printf(out, "%s%s]%s", empty ? "" : "\n", empty ? "" : indent, after);
}

static void Write_Files(DosTextType *out, const char *after)
{
    Dos_Printf(out, "  \"files\": [");
    for (long long k = 0; k < NumFiles; k++) {
        if (FileRanking && k + 16 < NumFiles)
            __builtin_prefetch(Ranked_File(k + 16));
        const FileData *file = Ranked_File(k);
        Put_Entry(out, &Entries, ",\n    {\"name\":", k == 0, file->FileName,
                  sizeof(FileData::FileName) - 1, sizeof(FileData) - offsetof(FileData, FileName),
                  ",\"downloads\":", file->Num);
    }
    Write_Entries(out, &Entries);
    Close_List(out, "  ", NumFiles == 0, after);
}

// `order` has room for every caller, or is nullptr when there are none.
static void Write_Kind(DosTextType *out, int kind, uint32_t *order, const char *after)
{
    bool uploads = kind == UploadKind;
    Dos_Printf(out, "    \"%s\": [", uploads ? "uploaders" : "downloaders");
    int ranked = order ? Rank_All_Callers(kind, order) : 0;
    for (int k = 0; k < ranked; k++) {
        const CallerType *caller = Caller(order[k]);
        Put_Entry(out, &Entries, ",\n      {\"name\":", k == 0, caller->name, sizeof caller->name,
                  sizeof caller->name, uploads ? ",\"uploads\":" : ",\"downloads\":",
                  caller->count[kind]);
    }
    Write_Entries(out, &Entries);
    Close_List(out, "    ", ranked == 0, after);
}

void Write_Json(DosTextType *out, uint32_t *order)
{
    Write_Heading(out);
    Write_Files(out, callers_name ? ",\n" : "\n");
    if (callers_name) {
        Dos_Printf(out, "  \"callers\": {\n");
        Write_Kind(out, UploadKind, order, ",\n");
        Write_Kind(out, DownloadKind, order, "\n");
        Dos_Printf(out, "  }\n");
    }
    Dos_Printf(out, "}\n");
}

// A check writes the JSON into a counting stream for its size, with no
// files ranked and no callers, its narrowest.
static const char *Check_Json_File(const ReportTargetType *target, const ReportTargetType *report,
                                   const ReportTargetType *bulletin)
{
    const char *line = Extra_Refusal(target, report, bulletin);
    Dos_Count_To(&outfile);
    outfile.raw = true;
    Write_Json(&outfile, nullptr);
    return Check_Json(target, line, &outfile);
}

// The callers' ranking takes a number for each caller, had before the
// file is touched.
static const char *Put_Json(const ReportTargetType *target, const ReportTargetType *report,
                            const ReportTargetType *bulletin)
{
    size_t order_bytes = callers.count * sizeof(uint32_t);
    uint32_t *order = nullptr;
    const char *said = Callers_Refusal(target, callers.out_of_memory);
    if (!said && order_bytes > 0 && !(order = (uint32_t *)Plat_Alloc_Zeroed(order_bytes)))
        said = Callers_Refusal(target, true);
    bool in_place = false;
    if (!said && !(said = Open_Extra(target, report, bulletin))) {
        outfile.raw = true;
        Write_Json(&outfile, order);
        said = Replace_Extra(target, &in_place);
    }
    Plat_Free(order, order_bytes);
    if (said)
        Con_Message("%s\n", said);
    return in_place ? nullptr : said;
}

const char *Write_Json_File(const ReportTargetType *report, const ReportTargetType *target,
                            const ReportTargetType *bulletin)
{
    if (!target)
        return nullptr;
    const char *line = checking ? Check_Json_File(target, report, bulletin)
                                : Put_Json(target, report, bulletin);
    if (line)
        extra_refused = true;
    return line;
}
