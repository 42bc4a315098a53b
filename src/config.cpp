// VORNTAL.CFG and the colour codes. The file names the log, sets the number
// of rows of the top table and picks the report colours by name; when it is
// missing it is written with the defaults (whole, or not at all) and then
// read like any other.
// Line 2 is read as a line (at most 4 characters), everything else as
// white-space separated words, so blank lines between the words are harmless.
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>
#include <iterator>

char inputfilename[LogNameCapacity];
bool inputfilename_too_long;
char string[5];
int16_t TopDnldSize;
char screen_str[ColorNameCapacity];
char borderbg_str[ColorNameCapacity], borderfg_str[ColorNameCapacity];
char textbg_str[ColorNameCapacity], textfg_str[ColorNameCapacity];
char databg_str[ColorNameCapacity], datafg_str[ColorNameCapacity];
char screen_color[5], border_color[5], text_color[5], data_color[5];

static char screen_bg, border_bg, border_fg, text_bg, text_fg, data_bg, data_fg;

// The first two default lines; the colour lines come from ColorSlots.
static const char *const DefaultLogName = "DOWNLOAD.TXT";
static const char *const DefaultRows = "20";

// The seven colour words in file order (line 3 the screen, lines 4 to 6 a
// background and a foreground each): where each is stored, the digit made
// of it, what it colours and the default configuration's name for it.
static char shown_words[ColorSlotCount][ColorWordShown + 4];

const ColorSlotType ColorSlots[ColorSlotCount] = {
    {screen_str, shown_words[0], &screen_bg, "screen", "BLUE"},
    {borderbg_str, shown_words[1], &border_bg, "border background", "BLUE"},
    {borderfg_str, shown_words[2], &border_fg, "border foreground", "WHITE"},
    {textbg_str, shown_words[3], &text_bg, "heading background", "BLUE"},
    {textfg_str, shown_words[4], &text_fg, "heading foreground", "YELLOW"},
    {databg_str, shown_words[5], &data_bg, "figures background", "BLUE"},
    {datafg_str, shown_words[6], &data_fg, "figures foreground", "BRED"},
};

static void Write_Default_Lines(DosTextType *s)
{
    Dos_Printf(s, "%s\n%s\n%s\n", DefaultLogName, DefaultRows, ColorSlots[0].default_name);
    for (size_t k = 1; k + 1 < std::size(ColorSlots); k += 2)
        Dos_Printf(s, "%s %s\n", ColorSlots[k].default_name, ColorSlots[k + 1].default_name);
}

long long Default_Config_Bytes()
{
    DosTextType counter;
    Dos_Count_To(&counter);
    Write_Default_Lines(&counter);
    return counter.counted;
}

// Written whole and never over a file that appeared meanwhile: 0 once a
// VORNTAL.CFG stands there (a rename that the folder's sync then failed
// still put it there), else why none could be written (a full disk, a
// read-only folder), and the run then goes on with the defaults in memory.
// Until the file is read, the log is the default one, and the sweep spares
// it.
static int Write_Default_Config()
{
    const SparedType spared = {nullptr, {ConfigFileName, DefaultLogName}};
    char tried[PathCapacity];
    int error = Create_Whole(&config, ConfigFileName, ConfigTemporaryBase, nullptr, &spared, tried,
                             sizeof tried)
                    ? 0
                    : config.error;
    if (error == 0) {
        Write_Default_Lines(&config);
        error = Close_Whole(&config);
    }
    if (error == 0) {
        Stop_If_Asked();
        ReplaceResultType put = Put_In_Place(ConfigFileName, false);
        error = Replaced(put.kind) ? 0 : put.error;
    }
    return error != 0 && Plat_File_Exists(ConfigFileName) ? 0 : error;
}

// Every night would print the lines of a missing VORNTAL.CFG again; this
// one says why the file never appears.
static void Report_Unsaved_Defaults(int error)
{
    if (error == TemporaryChanged)
        Con_Message("Cannot write %s (%s was changed by another program): the defaults are not "
                    "saved.\n\n",
                    ConfigFileName, Visible_Text(temporary_path));
    else
        Con_Message("Cannot write %s (%s): the defaults are not saved.\n\n", ConfigFileName,
                    strerror(error));
}

// Used when VORNTAL.CFG exists but cannot be read: the sysop's file is left
// alone and the run goes on as if it held the defaults.
static void Use_Default_Config()
{
    strcpy(inputfilename, DefaultLogName);
    inputfilename_too_long = false;
    strcpy(string, DefaultRows);
    TopDnldSize = (int16_t)Decimal_Value(string);
    for (const auto &color : ColorSlots) {
        strcpy(color.name, color.default_name);
        strcpy(color.shown, color.default_name);
    }
}

// A colour word longer than any colour name, or with a NUL byte in it, is
// stored empty, so that it matches nothing instead of being cut down to a
// name it is not. The message shows the word as it stands, a control byte
// (NUL among them) as '?', so that the sysop can find it in the file.
static void Read_Color_Word(const ColorSlotType *color)
{
    char word[ColorWordShown + 2] = "";
    size_t length = Dos_Read_Word(&config, word, sizeof word);
    size_t kept = length < sizeof word - 1 ? length : sizeof word - 1;
    bool nul = memchr(word, '\0', kept) != nullptr;
    snprintf(color->name, ColorNameCapacity, "%s", length < ColorNameCapacity && !nul ? word : "");
    size_t shown = kept < ColorWordShown ? kept : ColorWordShown;
    for (size_t k = 0; k < shown; k++) {
        unsigned char c = (unsigned char)word[k];
        color->shown[k] = c < 0x20 || c == 0x7F ? '?' : (char)c;
    }
    strcpy(color->shown + shown, length > ColorWordShown ? "..." : "");
}

// Notepad saves a file as UTF-8 with a byte-order mark before line 1; the
// mark is no part of the log name.
static void Skip_Byte_Order_Mark()
{
    static const char Mark[] = "\xEF\xBB\xBF";
    if (Dos_Refill(&config) && config.len >= 3 && memcmp(config.buffer, Mark, 3) == 0)
        config.pos = 3;
}

static void Read_Config_Values()
{
    Skip_Byte_Order_Mark();
    inputfilename_too_long =
        Dos_Read_Word(&config, inputfilename, LogNameCapacity) >= LogNameCapacity;
    Dos_Read_Part(&config, string, 5);
    TopDnldSize = (int16_t)Decimal_Value(string);
    for (const auto &color : ColorSlots)
        Read_Color_Word(&color);
}

static void Report_Unreadable_Config(const char *reason)
{
    Con_Message("Cannot read %s (%s): using default settings.\n\n", ConfigFileName, reason);
    Use_Default_Config();
}

// The settings from VORNTAL.CFG, or the defaults when it cannot be read:
// false then. A file the run has just written is read as any other.
static bool Load_Config(bool existed)
{
    if (!Dos_Open(&config, ConfigFileName)) {
        if (config.not_regular)
            Report_Unreadable_Config("not a regular file");
        else if (existed)
            Report_Unreadable_Config(strerror(config.error));
        else
            Use_Default_Config();
        return false;
    }
    Read_Config_Values();
    int error = config.error;
    Dos_Close(&config);
    if (error)
        Report_Unreadable_Config(strerror(error));
    return error == 0;
}

bool Read_Config(bool write_missing)
{
    if (Plat_File_Exists(ConfigFileName))
        return Load_Config(true);
    if (!write_missing) {
        Use_Default_Config();
        return false;
    }
    Con_Message("Cannot open %s or %s not found!\n", ConfigFileName, ConfigFileName);
    Con_Message("Using default settings.\n");
    int error = Write_Default_Config();
    if (error == 0) {
        Con_Printf("\n");
        return Load_Config(false);
    }
    Report_Unsaved_Defaults(error);
    Use_Default_Config();
    return false;
}

// ---------------------------------------------------------------- colour codes

// The digits are the PC's text colours, whose order puts magenta (5) before
// brown (6): YELLOW shows magenta and MAGENTA brown, as stored configurations
// have always had them. WHITE is bright white, as BWHITE.
static const struct {
    const char *name;
    char digit;
} ColorNames[] = {
    {"BLACK", '0'}, {"BLUE", '1'},    {"GREEN", '2'},   {"CYAN", '3'},
    {"RED", '4'},   {"YELLOW", '5'},  {"MAGENTA", '6'}, {"GREY", '7'},
    {"BGREY", '8'}, {"BBLUE", '9'},   {"BGREEN", 'A'},  {"BCYAN", 'B'},
    {"BRED", 'C'},  {"BMAGENTA", 'D'}, {"BYELLOW", 'E'}, {"BWHITE", 'F'},
    {"WHITE", 'F'},
};

static char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

bool Same_Name(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (Upper(*a) != Upper(*b))
            return false;
    return *a == *b;
}

char Convert_Color(const char *name)
{
    for (const auto &color : ColorNames)
        if (Same_Name(name, color.name))
            return color.digit;
    return (char)UnknownColor;
}

// A name that is no colour would put a byte into the code that is no colour
// digit, and the BBS (and other viewers of the file) may refuse the whole
// screen for it; the slot takes its default colour instead, and the sysop is
// told which word it was.
static void Report_Unknown_Color(const char *shown, const char *slot, const char *used)
{
    Con_Message("Unknown colour \"%s\" in %s: the %s is %s.\n", shown, ConfigFileName, slot, used);
}

void Build_Colors()
{
    for (const auto &color : ColorSlots) {
        *color.digit = Convert_Color(color.name);
        if ((unsigned char)*color.digit == UnknownColor) {
            *color.digit = Convert_Color(color.default_name);
            Report_Unknown_Color(color.shown, color.slot, color.default_name);
        }
    }
    snprintf(screen_color, sizeof screen_color, "@X%cF", screen_bg);
    snprintf(border_color, sizeof border_color, "@X%c%c", border_bg, border_fg);
    snprintf(text_color, sizeof text_color, "@X%c%c", text_bg, text_fg);
    snprintf(data_color, sizeof data_color, "@X%c%c", data_bg, data_fg);
}
