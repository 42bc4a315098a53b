// vorntal-view: shows TOPDOWN (or any screen in the same form) in a terminal
// the way the BBS's callers see it, so the sysop can judge the colours before
// the BBS shows it. The file is code page 437 text with in-line colour codes:
// "@X" and two hex colour digits, background first. Each byte becomes its
// code-page-437 glyph in UTF-8 (the control bytes too, as the PC screen draws
// them), each colour code becomes the ANSI colours it names, and a CR LF or LF
// line end becomes a newline, the colours reset before it. An "@X" that is
// not followed by two hex digits is shown as it stands, so a colour name the
// configuration does not know stands out in the preview.
//     vorntal-view [FILE]        (standard input without FILE)
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

// Unicode code point of each code-page-437 byte. 0x00 is a blank cell.
static const unsigned short Cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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

// The input with a look-ahead of the few bytes a colour code spans.
struct InputType {
    FILE *file;
    int ahead[4];
    int count;
};

static int Peek(InputType *in, int k)
{
    while (in->count <= k)
        in->ahead[in->count++] = getc(in->file);
    return in->ahead[k];
}

static void Skip(InputType *in, int n)
{
    memmove(in->ahead, in->ahead + n, (size_t)(in->count - n) * sizeof in->ahead[0]);
    in->count -= n;
}

static void Put_Utf8(unsigned code, FILE *out)
{
    if (code < 0x80) {
        putc((int)code, out);
    } else if (code < 0x800) {
        putc((int)(0xC0 | code >> 6), out);
        putc((int)(0x80 | (code & 0x3F)), out);
    } else {
        putc((int)(0xE0 | code >> 12), out);
        putc((int)(0x80 | (code >> 6 & 0x3F)), out);
        putc((int)(0x80 | (code & 0x3F)), out);
    }
}

static void Reset_Colors(bool *colored, FILE *out)
{
    if (*colored)
        fputs("\x1b[0m", out);
    *colored = false;
}

// True when a colour code starts here; it is then shown and passed over.
static bool Show_Color_Code(InputType *in, bool *colored, FILE *out)
{
    if (Peek(in, 1) != 'X')
        return false;
    int background = Hex_Value(Peek(in, 2)), foreground = Hex_Value(Peek(in, 3));
    if (background < 0 || foreground < 0)
        return false;
    fprintf(out, "\x1b[%d;%dm", AnsiForeground[background] + 10, AnsiForeground[foreground]);
    *colored = true;
    Skip(in, 4);
    return true;
}

static void Show_Screen(InputType *in, FILE *out)
{
    bool colored = false;
    for (int c; (c = Peek(in, 0)) != EOF;) {
        if (c == '@' && Show_Color_Code(in, &colored, out))
            continue;
        Skip(in, 1);
        if (c == '\r' && Peek(in, 0) == '\n')
            continue;
        if (c == '\n') {
            Reset_Colors(&colored, out);
            putc('\n', out);
        } else {
            Put_Utf8(Cp437[c], out);
        }
    }
    Reset_Colors(&colored, out);
}

// A Windows console shows UTF-8 and ANSI colours once it is asked to.
static void Prepare_Console()
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(console, &mode)) {
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
}

int main(int argc, char **argv)
{
    if (argc > 2) {
        fprintf(stderr, "usage: vorntal-view [FILE]\n");
        return 2;
    }
    const char *name = argc == 2 ? argv[1] : "standard input";
    InputType in = {argc == 2 ? fopen(name, "rb") : stdin, {0, 0, 0, 0}, 0};
    if (!in.file) {
        fprintf(stderr, "vorntal-view: cannot open %s: %s\n", name, strerror(errno));
        return 1;
    }
    Prepare_Console();
    Show_Screen(&in, stdout);
    if (ferror(in.file)) {
        fprintf(stderr, "vorntal-view: cannot read %s: %s\n", name, strerror(errno));
        return 1;
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vorntal-view: cannot write the preview: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
