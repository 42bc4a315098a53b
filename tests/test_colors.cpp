// Colour names and the four "@X" colour codes of the report: the names are
// matched whole and in any letter case, and a name that is not a colour gives
// its slot the colour of the default configuration, so that every code holds
// two colour digits.
#include "vorntal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

static const struct {
    const char *name;
    char digit;
} Colors[] = {
    {"BLACK", '0'}, {"BLUE", '1'},  {"GREEN", '2'},  {"CYAN", '3'},  {"RED", '4'},
    {"YELLOW", '5'}, {"MAGENTA", '6'}, {"GREY", '7'}, {"BGREY", '8'}, {"BBLUE", '9'},
    {"BGREEN", 'A'}, {"BCYAN", 'B'}, {"BRED", 'C'},  {"BMAGENTA", 'D'}, {"BYELLOW", 'E'},
    {"BWHITE", 'F'}, {"WHITE", 'F'},
};

static std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// Every other letter lowered: "BwHiTe".
static std::string Mixed(std::string s)
{
    for (size_t k = 1; k < s.size(); k += 2)
        if (s[k] >= 'A' && s[k] <= 'Z')
            s[k] = (char)(s[k] - 'A' + 'a');
    return s;
}

TEST(ConvertColor, EveryNameInAnyLetterCase)
{
    for (const auto &c : Colors) {
        for (const std::string &name : {std::string(c.name), Lower(c.name), Mixed(c.name)}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Convert_Color(name.c_str()), c.digit);
        }
    }
}

TEST(ConvertColor, ANameWithALetterMoreOrLessIsNoColour)
{
    const unsigned char unknown = UnknownColor;
    for (const auto &c : Colors) {
        std::string name = c.name;
        for (const std::string &near : {name + "S", name.substr(0, name.size() - 1),
                                        name.substr(1), "X" + name}) {
            // Dropping the B of a bright name leaves the dark one.
            bool is_other_color = false;
            for (const auto &other : Colors)
                is_other_color = is_other_color || near == other.name;
            if (is_other_color)
                continue;
            SCOPED_TRACE(near);
            EXPECT_EQ((unsigned char)Convert_Color(near.c_str()), unknown);
        }
    }
    for (const char *name : {"", "WHITES", "BWHIT", "BMAGENTAS", "BMAGENTABMAGENTA", " BLUE",
                             "BLUE ", "BL\xC9UE", "GRAY"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ((unsigned char)Convert_Color(name), unknown);
    }
}

static void Set_Names(const char *screen, const char *border_bg, const char *border_fg,
                      const char *text_bg, const char *text_fg, const char *data_bg,
                      const char *data_fg)
{
    strcpy(screen_str, screen);
    strcpy(borderbg_str, border_bg);
    strcpy(borderfg_str, border_fg);
    strcpy(textbg_str, text_bg);
    strcpy(textfg_str, text_fg);
    strcpy(databg_str, data_bg);
    strcpy(datafg_str, data_fg);
}

TEST(BuildColors, DefaultSettingsGiveABrightWhiteBorder)
{
    Set_Names("BLUE", "BLUE", "WHITE", "BLUE", "YELLOW", "BLUE", "BRED");
    Build_Colors();
    EXPECT_EQ(std::string(screen_color), "@X1F");
    EXPECT_EQ(std::string(border_color), "@X1F");
    EXPECT_EQ(std::string(text_color), "@X15");
    EXPECT_EQ(std::string(data_color), "@X1C");
}

TEST(BuildColors, EachNameLandsInItsPlace)
{
    // Seven different colours, bright ones as backgrounds too; the screen
    // code's foreground is always F.
    Set_Names("cyan", "BRED", "black", "BGREY", "Green", "bmagenta", "BYELLOW");
    Build_Colors();
    EXPECT_EQ(std::string(screen_color), "@X3F");
    EXPECT_EQ(std::string(border_color), "@XC0");
    EXPECT_EQ(std::string(text_color), "@X82");
    EXPECT_EQ(std::string(data_color), "@XDE");
}

// Each slot on its own: an unknown name in it takes the default colour of
// that slot (screen BLUE, border BLUE and WHITE, headings BLUE and YELLOW,
// figures BLUE and BRED), the other slots keep theirs.
TEST(BuildColors, AnUnknownOrEmptyNameTakesTheDefaultOfItsSlot)
{
    const char *const known[7] = {"BLACK", "BLACK", "BLACK", "BLACK", "BLACK", "BLACK", "BLACK"};
    const std::string defaults[7] = {"@X1F", "@X10", "@X0F", "@X10", "@X05", "@X10", "@X0C"};
    for (const char *unknown : {"", "BLEU"}) {
        for (int slot = 0; slot < 7; slot++) {
            SCOPED_TRACE(std::string("slot ") + std::to_string(slot) + " \"" + unknown + "\"");
            const char *names[7];
            for (int k = 0; k < 7; k++)
                names[k] = k == slot ? unknown : known[k];
            Set_Names(names[0], names[1], names[2], names[3], names[4], names[5], names[6]);
            Build_Colors();
            // The code that holds the slot shows its default digit; the
            // rest are all black.
            const std::string codes[4] = {screen_color, border_color, text_color, data_color};
            const int code_of_slot[7] = {0, 1, 1, 2, 2, 3, 3};
            for (int c = 0; c < 4; c++) {
                std::string black = c == 0 ? "@X0F" : "@X00";
                EXPECT_EQ(codes[c], c == code_of_slot[slot] ? defaults[slot] : black);
            }
        }
    }
}
