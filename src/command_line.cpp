// The words on the command line. A nightly event runs VORNTAL with no words,
// or with words of its own, which are ignored; the few options are answered
// before a run starts, and every word is looked at before anything is
// touched, so that a mistyped option does nothing at all instead of a run in
// whatever directory it was typed in.
#include "platform.h"
#include "vorntal.h"

#include <cstring>

bool quiet;
bool checking;
const char *callers_name;
const char *json_name;
const char *excluded[ExcludedCapacity];
int excluded_count;

enum OptionType {
    NotAnOption, UnknownOption, HelpOption, VersionOption, QuietOption, CheckOption,
    CallersOption, ExcludeOption, JsonOption
};

static const struct {
    const char *word;
    OptionType option;
} Options[] = {
    {"-h", HelpOption},    {"--help", HelpOption},       {"-?", HelpOption},
    {"-V", VersionOption}, {"--version", VersionOption}, {"-q", QuietOption},
    {"--quiet", QuietOption}, {"--check", CheckOption},  {PlatHelpSwitch, HelpOption},
    {PlatQuietSwitch, QuietOption}, {PlatCheckSwitch, CheckOption},
    {"--callers", CallersOption}, {"--exclude", ExcludeOption}, {"--json", JsonOption},
};

// A word that begins with '-' is an option or a mistake; any other word is
// the event's own (on Windows, so is a word beginning with '/', but the
// switches, which a Windows user types in any letter case).
static OptionType Option_Of(const char *word)
{
    for (const auto &known : Options)
        if (known.word && (known.word[0] == '/' ? Same_Name(word, known.word)
                                                : strcmp(word, known.word) == 0))
            return known.option;
    return word[0] == '-' ? UnknownOption : NotAnOption;
}

[[noreturn]] static void Answered(int status)
{
    Con_Flush();
    Con_Exit(status);
}

// An option's word refused with status 2, before anything is done.
[[noreturn]] static void Refuse_Option(const char *word, const char *why)
{
    Con_Error("Option \"%s\" %s: nothing done (--help lists the options).\n", word, why);
    Answered(2);
}

// The word after an option that takes one, which every option that names
// an output file takes the same way: for a file, a word that begins with
// '-' is a forgotten name, not a name.
static const char *Option_Value(int argc, char **argv, int *k, bool file)
{
    const char *word = argv[*k];
    if (*k + 1 >= argc || (file && argv[*k + 1][0] == '-'))
        Refuse_Option(word, file ? "needs a file name" : "needs a name");
    return argv[++*k];
}

static void Add_Excluded(const char *name)
{
    if (excluded_count == ExcludedCapacity)
        Refuse_Option("--exclude", "is given too often (at most 1000 names)");
    excluded[excluded_count++] = name;
}

static void Show_Help()
{
    Con_Printf("Usage: vorntal [-q | --quiet] [--callers FILE [--exclude NAME]...]\n"
               "               [--json FILE] [--check | --help | --version]\n"
               "Run from the BBS's directory, it reads VORNTAL.CFG there (written with the\n"
               "defaults when missing) and the transfer log that VORNTAL.CFG names\n"
               "(DOWNLOAD.TXT by default), and writes TOPDOWN there: the download\n"
               "statistics screen the BBS shows its callers. It prints its progress, and\n"
               "a plain run exits with status 0, as the BBS's event expects.\n"
               "  %-17sfor cron and the Task Scheduler: print nothing on a good\n"
               "                   night; warnings and the line that says why a run failed\n"
               "                   go to standard error, and the exit status is 0 only when\n"
               "                   the new TOPDOWN is in place (and each FILE asked for),\n"
               "                   1 otherwise\n"
               "  --callers FILE   write FILE too, after TOPDOWN and by its rules: a callers'\n"
               "                   bulletin of the top uploaders and downloaders (TOPUSERS,\n"
               "                   say); a FILE that cannot be written leaves TOPDOWN written\n"
               "  --exclude NAME   leave the caller NAME out of the bulletin (the sysop, a\n"
               "                   test account); give it once for each name\n"
               "  --json FILE      write FILE too, after TOPDOWN (and the bulletin) and by its\n"
               "                   rules: the night's figures, every file ranked and, with\n"
               "                   --callers, every caller ranked, as JSON for web pages and\n"
               "                   scripts; a FILE that cannot be written leaves TOPDOWN\n"
               "                   written\n"
               "  %-17stell what a run here would do, changing nothing: the last\n"
               "                   line is \"A run here would write TOPDOWN.\" (status 0) or\n"
               "                   the line a run would end on (status 1)\n"
               "  -h, -?, --help   show this help%s\n"
               "  -V, --version    show the version\n"
               "Words that do not begin with - are ignored. Any other word is refused with\n"
               "status 2, and nothing is done.\n"
               "More in %s.\n",
               PlatQuietSwitch ? "-q, --quiet, /Q" : "-q, --quiet",
               PlatCheckSwitch ? "--check, /CHECK" : "--check", PlatHelpSwitch ? ", as /? does" : "",
               PlatMoreHelp);
}

void Answer_Command_Line(int argc, char **argv)
{
    bool help = false, version = false, check = false, quiet_asked = false;
    for (int k = 1; k < argc; k++) {
        switch (Option_Of(argv[k])) {
        case UnknownOption:
            Con_Error("Unknown option \"%s\": nothing done (--help lists the options).\n",
                      Visible_Text(argv[k]));
            Answered(2);
        case HelpOption: help = true; break;
        case VersionOption: version = true; break;
        case CheckOption: check = true; break;
        case QuietOption: quiet_asked = true; break;
        case CallersOption: callers_name = Option_Value(argc, argv, &k, true); break;
        case JsonOption: json_name = Option_Value(argc, argv, &k, true); break;
        case ExcludeOption: Add_Excluded(Option_Value(argc, argv, &k, false)); break;
        case NotAnOption: break;
        }
    }
    if (excluded_count > 0 && !callers_name)
        Refuse_Option("--exclude", "is for --callers");
    if (help) {
        Show_Help();
        Answered(0);
    }
    if (version) {
        Con_Printf("VORNTAL %s\n", VersionText);
        Answered(0);
    }
    checking = check;
    quiet = quiet_asked && !check;
}
