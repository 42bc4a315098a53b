// vorntal-view: shows TOPDOWN (or any screen in the same form) the way the
// BBS's callers see it, in a terminal for the sysop, and as a picture, a web
// page or an ANSI display file for the places callers see it outside the
// BBS. The file is code page 437 text with in-line colour codes: "@X" and two
// hex colour digits, background first. An "@X" that is not followed by two
// hex digits is shown as it stands, so a colour name the configuration does
// not know stands out. A CR LF or LF ends a line.
//     vorntal-view [FILE]                 the screen in a terminal: UTF-8 and
//                                         ANSI colours, reset at each line end
//     vorntal-view --html [FILE]          one HTML page of the screen
//     vorntal-view --ansi [FILE]          an ANSI display file of the screen,
//                                         with its SAUCE record
//     vorntal-view --png OUT.png [FILE]   a picture of the screen (PC font)
// Standard input without FILE. -o OUT writes to OUT instead of standard
// output, through a temporary file and a rename, so that a web server or a
// BBS never shows half a file. --color=auto|always|never: colours in the
// terminal only on a terminal without NO_COLOR and not dumb (auto), or
// always, or never. --title TEXT: the web page's or the ANSI file's title.
//     vorntal-view --help | --version
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef VORNTAL_VIEW_PNG
#include <ansilove.h>
#endif

#include "cp437.h"
#include "platform.h"
#include "vorntal.h"

// ANSI foreground colour of each colour digit, in the PC's order of text
// colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown (ANSI
// yellow, which terminals draw dark), 7 light grey, then the bright ones 8
// dark grey, 9 light blue, A light green, B light cyan, C light red, D light
// magenta, E yellow, F white. This is what callers see, whatever the
// configuration calls a digit (its YELLOW is 5 and shows magenta, its MAGENTA
// is 6 and shows brown). A background is the same number plus 10.
static const int AnsiForeground[16] = {
    30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97,
};


// The PC's own colours of the sixteen digits, as the web page paints them.
static const char *const PcRgb[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

static int Hex_Value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// ---------------------------------------------------------------- the screen

// The whole screen in memory: the web page's title needs the first line
// before the page starts, and the picture is drawn from all the bytes at once.
struct ScreenType {
    unsigned char *bytes;
    size_t size;
};

// One step through the screen: a glyph, a colour code or a line end.
enum PieceKind { PIECE_END, PIECE_GLYPH, PIECE_COLOR, PIECE_LINE_END };

struct PieceType {
    PieceKind kind;
    int glyph;                  // the byte, for a glyph
    int background, foreground; // the digits' values, for a colour code
};

static PieceType Next_Piece(const ScreenType *screen, size_t *at)
{
    PieceType piece = {PIECE_END, 0, 0, 0};
    const unsigned char *b = screen->bytes + *at;
    size_t left = screen->size - *at;
    if (left == 0)
        return piece;
    if (left >= 4 && b[0] == '@' && b[1] == 'X' && Hex_Value(b[2]) >= 0 && Hex_Value(b[3]) >= 0) {
        piece.kind = PIECE_COLOR;
        piece.background = Hex_Value(b[2]);
        piece.foreground = Hex_Value(b[3]);
        *at += 4;
    } else if (b[0] == '\n' || (left >= 2 && b[0] == '\r' && b[1] == '\n')) {
        piece.kind = PIECE_LINE_END;
        *at += b[0] == '\n' ? 1 : 2;
    } else {
        piece.kind = PIECE_GLYPH;
        piece.glyph = b[0];
        *at += 1;
    }
    return piece;
}

static bool Read_Screen(FILE *in, const char *name, ScreenType *screen)
{
    size_t capacity = 0;
    for (;;) {
        if (screen->size == capacity) {
            capacity = capacity ? capacity * 2 : 65536;
            unsigned char *grown = (unsigned char *)realloc(screen->bytes, capacity);
            if (!grown) {
                fprintf(stderr, "vorntal-view: %s is too large to show\n", name);
                return false;
            }
            screen->bytes = grown;
        }
        size_t n = fread(screen->bytes + screen->size, 1, capacity - screen->size, in);
        if (n == 0)
            break;
        screen->size += n;
    }
    if (ferror(in)) {
        fprintf(stderr, "vorntal-view: cannot read %s: %s\n", name, strerror(errno));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the terminal

static void Put_Utf8(unsigned code, FILE *out)
{
    char bytes[3];
    fwrite(bytes, 1, Utf8_Bytes(code, bytes), out);
}

static void Reset_Colors(bool *colored, FILE *out)
{
    if (*colored)
        fputs("\x1b[0m", out);
    *colored = false;
}

// A terminal would paint the rest of a line and the lines scrolled in after
// it in the colour in force at the line end, so the colours reset there.
// Without colour the text and the frames are the same, with no escapes.
static void Write_Terminal(const ScreenType *screen, bool color, FILE *out)
{
    bool colored = false;
    size_t at = 0;
    for (PieceType p; (p = Next_Piece(screen, &at)).kind != PIECE_END;) {
        if (p.kind == PIECE_COLOR) {
            if (color)
                fprintf(out, "\x1b[%d;%dm", AnsiForeground[p.background] + 10,
                        AnsiForeground[p.foreground]);
            colored = color;
        } else if (p.kind == PIECE_LINE_END) {
            Reset_Colors(&colored, out);
            putc('\n', out);
        } else {
            Put_Utf8(Cp437[p.glyph], out);
        }
    }
    Reset_Colors(&colored, out);
}

// ---------------------------------------------------------------- the web page

// Every byte of the screen may have come from the log (a file name), so each
// character that HTML gives a meaning is written as its entity.
static bool Put_Html_Entity(int c, FILE *out)
{
    const char *entity = c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;"
                         : c == '"' ? "&quot;" : c == '\'' ? "&#39;" : nullptr;
    if (entity)
        fputs(entity, out);
    return entity != nullptr;
}

static void Put_Html_Glyph(int c, FILE *out)
{
    if (!Put_Html_Entity(c, out))
        Put_Utf8(Cp437[c], out);
}

// The first line's text without its leading and trailing spaces, as the
// byte positions [*from, *to) of the screen.
static void Find_First_Line(const ScreenType *screen, size_t *from, size_t *to)
{
    *from = *to = 0;
    for (size_t at = 0, before = 0;; before = at) {
        PieceType p = Next_Piece(screen, &at);
        if (p.kind == PIECE_END || p.kind == PIECE_LINE_END)
            return;
        if (p.kind == PIECE_GLYPH && p.glyph != ' ') {
            *from = *to == 0 ? before : *from;
            *to = at;
        }
    }
}

// Text of the command line (a file name, a --title) is in the system's own
// encoding, not the screen's.
static void Put_Html_Text(const char *text, FILE *out)
{
    for (const char *c = text; *c; c++)
        if (!Put_Html_Entity((unsigned char)*c, out))
            putc(*c, out);
}

// The title: the --title text, or else the file's base name and the screen's
// first line, which is TOPDOWN's date line.
static void Write_Html_Title(const ScreenType *screen, const char *name, const char *title,
                             FILE *out)
{
    fputs("<title>", out);
    if (title) {
        Put_Html_Text(title, out);
        fputs("</title>\n", out);
        return;
    }
    const char *base = name;
    for (const char *c = name; name && *c; c++)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    if (base)
        Put_Html_Text(base, out);
    size_t from, to;
    Find_First_Line(screen, &from, &to);
    if (base && from < to)
        fputs(": ", out);
    for (size_t at = from; at < to;) {
        PieceType p = Next_Piece(screen, &at);
        if (p.kind == PIECE_GLYPH)
            Put_Html_Glyph(p.glyph, out);
    }
    if (!base && from == to)
        fputs("TOPDOWN", out);
    fputs("</title>\n", out);
}

// Lines 19 pixels apart hold the whole height of a 16-pixel DejaVu Sans Mono
// glyph, so that frames join from line to line; the line height keeps that
// ratio at any size. A span is an inline block, whose background fills its
// whole line: an inline span's covers only the font's own height (1.164 of the
// size in DejaVu Sans Mono, 1.0 in some Courier), and at sizes that put lines
// at fractions of a pixel, black seams would show between lines of one colour.
// A span never holds a line end, so the blocks change no layout. The 80
// columns of 16-pixel glyphs are 771 pixels wide, so in a narrower window (a
// phone's is about 390) the glyphs shrink with it: at 2% of its width the
// screen takes 96% of it, with room for other systems' fixed-width fonts,
// whose glyphs are up to 0.625 of their size wide. A browser that knows no
// min() keeps 16 pixels. The viewport in the page's head keeps a phone from
// laying the page out at a desktop's width, and a phone must not enlarge the
// text on its own.
static void Write_Html_Style(FILE *out)
{
    fputs("<style>\n"
          "html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }\n"
          "body { margin: 0; background: #000000; }\n"
          "pre { margin: 0; font-family: \"DejaVu Sans Mono\", monospace; font-size: 16px;\n"
          "      font-size: min(16px, 2vw); line-height: 1.1875; color: #AAAAAA; }\n"
          "pre span { display: inline-block; }\n",
          out);
    for (int k = 0; k < 16; k++)
        fprintf(out, ".f%X { color: %s; }\n", k, PcRgb[k]);
    for (int k = 0; k < 16; k++)
        fprintf(out, ".b%X { background: %s; }\n", k, PcRgb[k]);
    fputs("</style>\n", out);
}

// The screen in a <pre>: each run of one colour pair within a line is one
// span. A colour stays in force across line ends, as on the BBS.
static void Write_Html_Screen(const ScreenType *screen, FILE *out)
{
    int background = -1, foreground = -1;
    bool open = false;
    size_t at = 0;
    fputs("<pre>", out);
    for (PieceType p; (p = Next_Piece(screen, &at)).kind != PIECE_END;) {
        bool changes = p.kind == PIECE_LINE_END ||
                       (p.kind == PIECE_COLOR &&
                        (p.background != background || p.foreground != foreground));
        if (open && changes)
            fputs("</span>", out);
        open = open && !changes;
        if (p.kind == PIECE_COLOR) {
            background = p.background;
            foreground = p.foreground;
        } else if (p.kind == PIECE_LINE_END) {
            putc('\n', out);
        } else {
            if (!open && background >= 0)
                fprintf(out, "<span class=\"b%X f%X\">", background, foreground);
            open = open || background >= 0;
            Put_Html_Glyph(p.glyph, out);
        }
    }
    fputs(open ? "</span></pre>\n" : "</pre>\n", out);
}

static void Write_Html(const ScreenType *screen, const char *name, const char *title, FILE *out)
{
    fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
          out);
    Write_Html_Title(screen, name, title, out);
    Write_Html_Style(out);
    fputs("</head>\n<body>\n", out);
    Write_Html_Screen(screen, out);
    fputs("</body>\n</html>\n", out);
}

// ---------------------------------------------------------------- the ANSI file

// A character of the command line's UTF-8 as its code-page-437 byte, for
// the record's title: '?' for a character the code page lacks, a control
// character or a broken sequence.
static int Cp437_Of(const unsigned char **text)
{
    const unsigned char *c = *text;
    int length = c[0] < 0x80 ? 1 : (c[0] & 0xE0) == 0xC0 ? 2 : (c[0] & 0xF0) == 0xE0 ? 3
                 : (c[0] & 0xF8) == 0xF0 ? 4 : 0;
    unsigned code = length == 1 ? c[0] : c[0] & (0x7F >> length);
    int k = 1;
    for (; k < length && (c[k] & 0xC0) == 0x80; k++)
        code = code << 6 | (c[k] & 0x3F);
    *text += k;
    if (k < length || length == 0)
        return '?';
    if (code >= 0x20 && code < 0x7F)
        return (int)code;
    for (int b = 0x80; b <= 0xFF; b++)
        if (Cp437[b] == code)
            return b;
    return '?';
}

static void Put_Little_Endian(unsigned long value, int bytes, FILE *out)
{
    for (int k = 0; k < bytes; k++)
        putc((int)(value >> 8 * k & 0xFF), out);
}

// A text field of the record: code-page-437 bytes, cut to the field's width
// and padded with spaces.
static void Put_Sauce_Text(const char *text, int width, FILE *out)
{
    const unsigned char *c = (const unsigned char *)(text ? text : "");
    for (int k = 0; k < width; k++)
        putc(*c ? Cp437_Of(&c) : ' ', out);
}

// The SAUCE record that ANSI viewers and BBS software look for after the
// end-of-file byte: 128 bytes that say the file is an ANSI screen of 80
// columns and how many lines, drawn in the PC's 8-pixel-wide font with iCE
// colours. Without the iCE flag a viewer shows a bright background as
// blinking text on a dark one.
constexpr int SauceIceColors = 0x01, SauceEightPixelFont = 0x02;

static void Write_Sauce(const char *title, size_t size, size_t lines, FILE *out)
{
    char date[9] = "";
    time_t now = time(nullptr);
    const struct tm *today = localtime(&now);
    if (!today || strftime(date, sizeof date, "%Y%m%d", today) != 8)
        date[0] = '\0';
    static const char font[22] = "IBM VGA"; // a name padded with NUL bytes
    putc(0x1A, out);
    fputs("SAUCE00", out);
    Put_Sauce_Text(title, 35, out);
    Put_Sauce_Text(nullptr, 20, out); // the author
    Put_Sauce_Text(nullptr, 20, out); // the group
    Put_Sauce_Text(date, 8, out);
    Put_Little_Endian(size < 0xFFFFFFFFu ? size : 0xFFFFFFFFu, 4, out);
    putc(1, out); // a character file
    putc(1, out); // of ANSI escapes
    Put_Little_Endian(80, 2, out);
    Put_Little_Endian(lines < 0xFFFFu ? lines : 0xFFFFu, 2, out);
    Put_Little_Endian(0, 4, out);
    putc(0, out); // no comment lines before the record
    putc(SauceIceColors | SauceEightPixelFont, out);
    fwrite(font, 1, sizeof font, out);
}

// Each colour code becomes a full colour setting: bright foregrounds as bold,
// bright backgrounds as blink, which the record's iCE flag makes a bright
// background. A control byte would move the caller's cursor, ring the bell or
// end the file early (0x1A), so it is written as '?', as VORNTAL writes it in
// a file name. The record counts the bytes before the end-of-file byte, and
// the lines: each line end, and a last line without one if it shows a glyph.
static void Write_Ansi(const ScreenType *screen, const char *title, FILE *out)
{
    size_t size = 0, lines = 0;
    bool line_shown = false;
    size_t at = 0;
    for (PieceType p; (p = Next_Piece(screen, &at)).kind != PIECE_END;) {
        if (p.kind == PIECE_COLOR) {
            char code[32];
            int length = snprintf(code, sizeof code, "\x1b[0;%d;%d%s%sm",
                                  AnsiForeground[p.foreground & 7],
                                  AnsiForeground[p.background & 7] + 10,
                                  p.foreground > 7 ? ";1" : "", p.background > 7 ? ";5" : "");
            fputs(code, out);
            size += (size_t)length;
        } else if (p.kind == PIECE_LINE_END) {
            fputs("\r\n", out);
            size += 2;
            lines++;
            line_shown = false;
        } else {
            putc(p.glyph < 0x20 || p.glyph == 0x7F ? '?' : p.glyph, out);
            size++;
            line_shown = true;
        }
    }
    fputs("\x1b[0m", out);
    Write_Sauce(title, size + 4, lines + line_shown, out);
}

// ---------------------------------------------------------------- the picture

#ifdef VORNTAL_VIEW_PNG
// The library refuses a whole screen for one "@X" followed by two bytes that
// are not both colour digits (an unknown colour name in VORNTAL.CFG): the
// number of the first line with one, or 0.
static int Bad_Code_Line(const ScreenType *screen)
{
    int line = 1;
    for (size_t at = 0; at + 3 < screen->size; at++) {
        const unsigned char *b = screen->bytes + at;
        line += b[0] == '\n';
        if (b[0] == '@' && b[1] == 'X' && (Hex_Value(b[2]) < 0 || Hex_Value(b[3]) < 0))
            return line;
    }
    return 0;
}

// Drawn by the library's loader for "@X" files: the PC font in 8 by 16
// cells, 80 columns.
static bool Write_Png(const ScreenType *screen, const char *name, FILE *out)
{
    struct ansilove_ctx ctx;
    struct ansilove_options options;
    if (ansilove_init(&ctx, &options) != 0) {
        fprintf(stderr, "vorntal-view: cannot draw %s: %s\n", name, ansilove_error(&ctx));
        return false;
    }
    options.font = ANSILOVE_FONT_CP437;
    options.bits = 8;
    options.columns = 80;
    ctx.buffer = screen->bytes;
    ctx.length = screen->size;
    bool drawn = ansilove_pcboard(&ctx, &options) == 0;
    int line = Bad_Code_Line(screen);
    if (drawn)
        fwrite(ctx.png.buffer, 1, (size_t)ctx.png.length, out);
    else if (line > 0)
        fprintf(stderr,
                "vorntal-view: cannot draw %s: line %d has an \"@X\" without two colour digits\n",
                name, line);
    else
        fprintf(stderr, "vorntal-view: cannot draw %s: %s\n", name, ansilove_error(&ctx));
    // The bytes are ours, not a mapping of the library's to undo.
    ctx.buffer = nullptr;
    ctx.length = 0;
    ansilove_clean(&ctx);
    return drawn;
}
#endif

// ---------------------------------------------------------------- output

// Output to a named file goes to a new file beside the file the name leads
// to (through its symbolic links, so that a link into a web folder keeps
// working), and replaces it by VORNTAL's own replacement only when complete
// and on the disk: a rename, or a copy into a file that has other names or
// that another process holds open. What the name leads to must be a regular
// file or nothing yet: a rename next to a device would replace the node.
struct OutputType {
    const char *name; // nullptr for standard output
    char target[PathCapacity], temp[PathCapacity];
    FILE *file;
};

static bool Refuse_Output(const char *what, const char *name, const char *reason)
{
    fprintf(stderr, "vorntal-view: cannot %s %s: %s\n", what, name, reason);
    return false;
}

static bool Open_Output(OutputType *out)
{
    if (!out->name) {
        out->file = stdout;
        return true;
    }
    if (!Plat_Link_Target(out->name, out->target, sizeof out->target))
        return Refuse_Output("write", out->name, strerror(errno));
    FileFactsType facts;
    Plat_File_Facts(out->target, &facts);
    if (facts.exists && !facts.regular)
        return Refuse_Output("write", out->name, "not a regular file");
    // The process's own name for it, made exclusively, so that two previews
    // of one file at once never write into the same new file; a name that
    // is taken (left by a killed preview) is passed over for the next. A
    // web folder is not the previewer's to sweep: leftovers stay.
    const TemporaryNamesType names = {Last_Name(out->target), "~", true};
    out->file = Create_Beside(out->target, &names, facts.exists ? out->target : nullptr, out->temp,
                              sizeof out->temp);
    if (!out->file)
        return Refuse_Output("create a new file beside", out->name, strerror(errno));
    // The new file is unbuffered, for the program's own blocks; the previews
    // write a character at a time, into a buffer of their own (without one
    // the C library keeps a buffer of one byte).
    static char buffer[1 << 16];
    setvbuf(out->file, buffer, _IOFBF, sizeof buffer);
    return true;
}

// What a complete output that could not be put in place left, in the
// program's words; a sync that failed once the file stood in place is only
// a warning.
static void Say_Output(const char *name, ReplaceResultType put)
{
    const char *reason = strerror(put.error);
    if (put.kind == REPLACE_UNSYNCED)
        fprintf(stderr, "vorntal-view: cannot sync %s: %s (the new file is in place)\n", name, reason);
    else if (put.kind == REPLACE_FOLDER_UNSYNCED)
        fprintf(stderr, "vorntal-view: cannot sync the folder of %s: %s (the new file is in place)\n",
                name, reason);
    else if (put.kind == REPLACE_MIXED)
        fprintf(stderr,
                "vorntal-view: cannot write %s: %s (%s holds the new file's start and the old one's "
                "end)\n",
                name, reason, name);
    else if (put.kind == REPLACE_BUSY)
        fprintf(stderr, "vorntal-view: another run is writing %s: nothing done\n", name);
    else if (put.kind != REPLACE_DONE)
        fprintf(stderr, "vorntal-view: cannot write %s: %s\n", name, reason);
}

// Ends the output: a complete one replaces the named file, anything else
// leaves it as it was.
static bool Close_Output(OutputType *out, bool complete)
{
    const char *name = out->name ? out->name : "standard output";
    bool written = complete && fflush(out->file) == 0 && !ferror(out->file) &&
                   (!out->name || Plat_Sync(out->file));
    ReplaceResultType put = {written ? REPLACE_DONE : REPLACE_KEPT, written ? 0 : Errno_Or_EIO()};
    if (out->name) {
        if (fclose(out->file) != 0 && written)
            put = {REPLACE_KEPT, Errno_Or_EIO()};
        if (put.kind == REPLACE_DONE)
            put = Replace_By_Temporary(out->temp, out->target, true);
        else
            remove(out->temp);
        Plat_Release_Held();
    }
    if (complete)
        Say_Output(name, put);
    return Replaced(put.kind);
}

// ---------------------------------------------------------------- the run

enum ModeKind { MODE_TERMINAL, MODE_HTML, MODE_ANSI, MODE_PNG };
enum ColorKind { COLOR_AUTO, COLOR_ALWAYS, COLOR_NEVER };

struct ArgumentsType {
    ModeKind mode;
    ColorKind color;    // of the terminal preview
    const char *input;  // nullptr for standard input
    const char *output; // nullptr for standard output
    const char *title;  // nullptr for the default one
    const char *unknown; // the word that is no option, when one is given
};

static const char Usage[] =
    "usage: vorntal-view [--color=auto|always|never] [-o OUT] [FILE]\n"
    "       vorntal-view --html | --ansi [--title TEXT] [-o OUT] [FILE]\n"
    "       vorntal-view --png OUT.png [FILE]\n";

// A system with a help switch of its own (Windows) has no manual pages: its
// zip carries README.TXT instead.
constexpr const char *MoreHelp = PlatHelpSwitch ? "README.TXT" : "the manual page vorntal-view(1)";

static const char *const HelpWords[] = {"--help", "-h", PlatHelpSwitch};

static bool Is_Help_Word(const char *word)
{
    for (const char *help : HelpWords)
        if (help && strcmp(word, help) == 0)
            return true;
    return false;
}

static bool Is_Version_Word(const char *word)
{
    return strcmp(word, "--version") == 0 || strcmp(word, "-V") == 0;
}

// A file named like either is given as ./--help.
static bool Answer_Word(const char *word)
{
    if (Is_Version_Word(word)) {
        printf("vorntal-view %s\n", VORNTAL_VERSION);
        return true;
    }
    if (Is_Help_Word(word)) {
        fputs(Usage, stdout);
        printf("Shows FILE (TOPDOWN, say), or standard input without FILE, the way the\n"
               "BBS's callers see it: in this terminal, or as an HTML page (--html), an\n"
               "ANSI display file (--ansi) or a PNG picture (--png).\n"
               "  --color=WHEN    colours in this terminal: auto (the default: only on\n"
               "                  a terminal, unless NO_COLOR is set or TERM is dumb),\n"
               "                  always or never\n"
               "  --title TEXT    the web page's title, or the ANSI file's (35 bytes)\n"
               "  -o OUT          write to OUT (through a temporary file) instead\n"
               "  -h, --help      show this help\n"
               "  -V, --version   show the version\n"
               "More in %s.\n",
               MoreHelp);
        return true;
    }
    return false;
}

// The options. --color takes its WHEN in the word; the others that take a
// value take the next word, whatever it is. --color without its WHEN is a
// known option misused: the usage.
enum WordKind { WORD_FILE, WORD_UNKNOWN, WORD_ANSWER, WORD_COLOR, WORD_TITLE, WORD_OUTPUT,
                WORD_HTML, WORD_ANSI, WORD_PNG };

static const struct {
    const char *word; // ending in '=': the start of a word that holds a value
    WordKind kind;
} Words[] = {
    {"--color=", WORD_COLOR}, {"--color", WORD_COLOR}, {"--title", WORD_TITLE},
    {"-o", WORD_OUTPUT},      {"--html", WORD_HTML},   {"--ansi", WORD_ANSI},
    {"--png", WORD_PNG},
};

// Help and the version are answered (Answer_Asked). Any other word that
// begins with '-' is a mistake, but "-", a file of that name.
static WordKind Word_Kind(const char *word)
{
    if (Is_Help_Word(word) || Is_Version_Word(word))
        return WORD_ANSWER;
    for (const auto &known : Words) {
        size_t n = strlen(known.word);
        if (strncmp(word, known.word, n) == 0 && (word[n] == '\0' || known.word[n - 1] == '='))
            return known.kind;
    }
    return word[0] == '-' && word[1] != '\0' ? WORD_UNKNOWN : WORD_FILE;
}

// The WHEN of --color=WHEN as a choice, or -1 for another word or none.
static int Color_Choice(const char *option)
{
    const char *when = strchr(option, '=');
    return !when ? -1 : strcmp(when + 1, "auto") == 0 ? COLOR_AUTO
           : strcmp(when + 1, "always") == 0 ? COLOR_ALWAYS
           : strcmp(when + 1, "never") == 0 ? COLOR_NEVER : -1;
}

// The word after an option, given once.
static bool Take_Value(int argc, char **argv, int *k, const char **value)
{
    if (++*k == argc || *value)
        return false;
    *value = argv[*k];
    return true;
}

static bool Take_Mode(ModeKind mode, ArgumentsType *args)
{
    if (args->mode != MODE_TERMINAL)
        return false;
    args->mode = mode;
    return true;
}

// Of two --color choices the later counts, so that the command line can
// override an alias's.
static bool Take_Color(const char *option, ArgumentsType *args)
{
    int color = Color_Choice(option);
    if (color < 0)
        return false;
    args->color = (ColorKind)color;
    return true;
}

// The word at *k, and the word after it for an option that takes one.
static bool Read_Word(int argc, char **argv, int *k, ArgumentsType *args)
{
    const char *word = argv[*k];
    switch (Word_Kind(word)) {
    case WORD_COLOR: return Take_Color(word, args);
    case WORD_TITLE: return Take_Value(argc, argv, k, &args->title);
    case WORD_OUTPUT: return Take_Value(argc, argv, k, &args->output);
    case WORD_HTML: return Take_Mode(MODE_HTML, args);
    case WORD_ANSI: return Take_Mode(MODE_ANSI, args);
    case WORD_PNG: return Take_Mode(MODE_PNG, args) && Take_Value(argc, argv, k, &args->output);
    case WORD_UNKNOWN: args->unknown = word; return false;
    case WORD_ANSWER: return true;
    case WORD_FILE: break;
    }
    if (args->input)
        return false;
    args->input = word;
    return true;
}

// Help and the version are answered wherever they stand, help first, but
// as the value of -o, --png or --title; an unknown option anywhere is
// refused instead (Read_Arguments names it). The word to answer, or nullptr.
static const char *Answer_Asked(int argc, char **argv)
{
    const char *asked = nullptr;
    for (int k = 1; k < argc; k++) {
        const char *word = argv[k];
        WordKind kind = Word_Kind(word);
        if (kind == WORD_ANSWER && !(asked && Is_Help_Word(asked)))
            asked = word;
        if (kind == WORD_UNKNOWN)
            return nullptr;
        if (kind == WORD_TITLE || kind == WORD_OUTPUT || kind == WORD_PNG)
            k++;
    }
    return asked;
}

static bool Read_Arguments(int argc, char **argv, ArgumentsType *args)
{
    *args = {MODE_TERMINAL, COLOR_AUTO, nullptr, nullptr, nullptr, nullptr};
    for (int k = 1; k < argc; k++)
        if (!Read_Word(argc, argv, &k, args))
            return false;
    return true;
}

// The terminal preview's colours follow the conventions of terminal
// programs unless told otherwise: none into a file or a pipe, none where
// NO_COLOR is set to anything, none on a dumb terminal.
static bool Color_Wanted(const ArgumentsType *args, bool terminal)
{
    if (args->color != COLOR_AUTO)
        return args->color == COLOR_ALWAYS;
    const char *no_color = getenv("NO_COLOR"), *term = getenv("TERM");
    return terminal && !args->output && !(no_color && no_color[0]) &&
           !(term && strcmp(term, "dumb") == 0);
}

static bool Write_Screen(const ScreenType *screen, const ArgumentsType *args, bool color,
                         FILE *out)
{
    if (args->mode == MODE_HTML)
        Write_Html(screen, args->input, args->title, out);
    else if (args->mode == MODE_ANSI)
        Write_Ansi(screen, args->title, out);
#ifdef VORNTAL_VIEW_PNG
    else if (args->mode == MODE_PNG)
        return Write_Png(screen, args->input ? args->input : "standard input", out);
#endif
    else
        Write_Terminal(screen, color, out);
    return true;
}

int main(int argc, char **argv)
{
    const char *asked = Answer_Asked(argc, argv);
    if (asked && Answer_Word(asked))
        return fflush(stdout) == 0 ? 0 : 1;
    ArgumentsType args;
    if (!Read_Arguments(argc, argv, &args)) {
        if (args.unknown)
            fprintf(stderr, "vorntal-view: unknown option \"%s\" (--help lists the options)\n",
                    args.unknown);
        else
            fputs(Usage, stderr);
        return 2;
    }
#ifndef VORNTAL_VIEW_PNG
    if (args.mode == MODE_PNG) {
        fprintf(stderr, "vorntal-view: this build has no PNG support\n");
        return 1;
    }
#endif
    bool color = Color_Wanted(&args, Plat_Color_Terminal());
    const char *name = args.input ? args.input : "standard input";
    FILE *in = args.input ? fopen(args.input, "rb") : stdin;
    if (!in) {
        fprintf(stderr, "vorntal-view: cannot open %s: %s\n", name, strerror(errno));
        return 1;
    }
    ScreenType screen = {nullptr, 0};
    OutputType out = {};
    out.name = args.output;
    bool done = Read_Screen(in, name, &screen) && Open_Output(&out);
    if (done)
        done = Close_Output(&out, Write_Screen(&screen, &args, color, out.file));
    free(screen.bytes);
    return done ? 0 : 1;
}
