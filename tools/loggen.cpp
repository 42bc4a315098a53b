// vorntal-loggen: writes a transfer log of the kind a busy BBS keeps, for
// benchmarking VORNTAL on logs of any size. The same line count, seed and
// order give the same bytes on every machine. About four lines in five are
// downloads; their file names are 8.3 names drawn with Zipf-like popularity
// (the k-th most popular name taken about 1/k as often as the first) from
// lines/20 different names; every line ends with CR LF, and dates and times
// run forward through the log as a BBS writes them.
//
//   vorntal-loggen LINES [SEED] [ORDER] [BAD] > DOWNLOAD.TXT
//
// ORDER "shuffled" (the default) draws every download's name afresh; "updown"
// writes the first half of the downloads in ascending name order and the
// second half as its mirror image, descending: an order in which a log can
// arrive (a caller taking a whole file area from A to Z and back again).
// "colliding" is shuffled, but over names crafted so that every one of them
// falls in the same slot of an unseeded multiplicative hash of the name's
// two words (the kind a name-counting merge would use), at every table size
// up to 2^16 slots: the names someone who knows such a hash could upload.
// "long" is shuffled over the same names drawn the same way, each made 30
// characters long (the record's name field keeps 12). "distinct" gives every
// download a name of its own. "prefix:N" draws each download's name evenly
// from N names of 12 characters that share their first eight, the last four
// a scramble of the name's number. "even:N" draws each download's name
// evenly from the 8.3 names of the N first ranks: a board whose files are
// all about as popular as each other. "callers:N" is shuffled, with each
// line's caller drawn from N callers: every download's evenly, every
// upload's half the time from five heavy uploaders and otherwise evenly
// (the log the callers' bulletin ranks).
//
// BAD damages the log as a BBS crash or a full disk does, cutting lines
// short at a random place (the line end stays): "N" cuts N lines spread
// evenly through the log, each one followed by a download; "P%" cuts each
// line with probability P percent. Everything else stays as in the log
// without BAD, line for line, so the two make a pair to compare.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// splitmix64: small, fast and the same everywhere.
struct RandomType {
    uint64_t state;
};

static uint64_t Next_Random(RandomType *r)
{
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

static uint32_t Random_Below(RandomType *r, uint32_t n)
{
    return (uint32_t)((Next_Random(r) >> 32) * n >> 32);
}

static double Random_Unit(RandomType *r)
{
    return (double)(Next_Random(r) >> 11) * (1.0 / 9007199254740992.0);
}

// ---------------------------------------------------------------- file names

constexpr int NameSize = 13;              // 12 characters and the terminator
constexpr uint32_t CoreSpace = 60466176;  // 36^5 five-character cores
static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
static const char *const Extensions[] = {"ZIP", "EXE", "ARJ", "LZH", "TXT", "GIF", "ARC", "COM"};

// Name of popularity rank k: a five-character core that is a one-to-one
// scramble of k (so no two ranks share a name and popularity has nothing to
// do with name order), up to three more characters and an extension.
static void Make_Name(uint32_t k, char *name)
{
    uint32_t core = (uint32_t)(((uint64_t)k * 40503271u + 7777777u) % CoreSpace);
    RandomType r = {k * 0x2545F4914F6CDD1DULL + 7};
    int n = 0;
    for (int d = 0; d < 5; d++, core /= 36)
        name[n++] = Alphabet[core % 36];
    for (int extra = (int)Random_Below(&r, 4); extra > 0; extra--)
        name[n++] = Alphabet[Random_Below(&r, 36)];
    snprintf(name + n, NameSize - n, ".%s", Extensions[Random_Below(&r, 8)]);
}

// A name of the colliding kind for rank k: eight characters and an
// extension. The hash these names defeat reads the name as two
// little-endian words, low (bytes 0 to 7) and high (bytes 8 to 12, zeros
// after the end), and takes the top bits of X * Mix, X = low ^ high * Spread,
// as the slot. Bits 48 to 63 of X move only bits 48 to 63 of the product,
// by a multiple of Mix, which is odd: so for any first six characters there
// is one choice of the last two that gives the top 16 bits Top. The first
// five characters are a scramble of k, as in Make_Name; the sixth and the
// extension are tried until the last two come out as characters a file
// name may hold.
constexpr uint64_t Spread = 0x9E3779B97F4A7C15ULL, Mix = 0xD6E8FEB86659FD93ULL, Top = 0x5A17;

static bool Is_Name_Byte(unsigned c)
{
    return c > ' ' && c < 0x7F && c != ',' && c != '@';
}

static void Make_Colliding_Name(uint32_t k, char *name)
{
    uint32_t mix_inverse = (uint32_t)Mix;    // Mix's inverse modulo 2^16, by Newton's steps
    for (int step = 0; step < 4; step++)
        mix_inverse *= 2 - (uint32_t)Mix * mix_inverse;
    uint32_t core = (uint32_t)(((uint64_t)k * 40503271u + 7777777u) % CoreSpace);
    for (int d = 0; d < 5; d++, core /= 36)
        name[d] = Alphabet[core % 36];
    for (uint32_t tried = 0;; tried++) {
        name[5] = Alphabet[tried % 36];
        snprintf(name + 8, NameSize - 8, ".%s", Extensions[tried / 36 % 8]);
        uint64_t low = 0, high = 0;
        for (int b = 0; b < 6; b++)
            low |= (uint64_t)(unsigned char)name[b] << (8 * b);
        for (int b = 0; b < 4; b++)
            high |= (uint64_t)(unsigned char)name[8 + b] << (8 * b);
        uint64_t x = (low ^ high * Spread) & 0xFFFFFFFFFFFFULL;
        uint32_t below = (uint32_t)((x * Mix) >> 48);
        uint32_t x_top = ((uint32_t)Top - below) * mix_inverse & 0xFFFF;
        uint32_t last_two = x_top ^ (uint32_t)((high * Spread) >> 48);
        if (Is_Name_Byte(last_two & 0xFF) && Is_Name_Byte(last_two >> 8)) {
            name[6] = (char)(last_two & 0xFF);
            name[7] = (char)(last_two >> 8);
            return;
        }
    }
}

// Cumulative Zipf weights 1/k over the names; a draw is a binary search.
static double *Make_Popularity(uint32_t names)
{
    double *cumulative = (double *)malloc(names * sizeof(double));
    if (!cumulative)
        return nullptr;
    double total = 0;
    for (uint32_t k = 0; k < names; k++)
        cumulative[k] = total += 1.0 / (k + 1);
    for (uint32_t k = 0; k < names; k++)
        cumulative[k] /= total;
    return cumulative;
}

// The name of rank k as a long name: the 8.3 name's stem, then characters
// drawn from k up to 26, then its extension.
constexpr int LongNameSize = 31;

static void Make_Long_Name(uint32_t k, char *name)
{
    char short_name[NameSize];
    Make_Name(k, short_name);
    const char *dot = strchr(short_name, '.');
    int stem = (int)(dot - short_name);
    memcpy(name, short_name, (size_t)stem);
    RandomType r = {k * 0x9E3779B97F4A7C15ULL + 11};
    for (int n = stem; n < LongNameSize - 5; n++)
        name[n] = Alphabet[Random_Below(&r, 36)];
    memcpy(name + LongNameSize - 5, dot, 5);    // ".EXT" and the terminator
}

static void Make_Prefix_Name(uint32_t k, char *name)
{
    uint32_t tail = (uint32_t)(((uint64_t)k * 40503271u + 7777777u) % (36 * 36 * 36 * 36));
    memcpy(name, "SHAREWAR", 8);
    for (int d = 8; d < 12; d++, tail /= 36)
        name[d] = Alphabet[tail % 36];
    name[12] = '\0';
}

static uint32_t Draw_Name(RandomType *r, const double *cumulative, uint32_t names)
{
    double u = Random_Unit(r);
    uint32_t lo = 0, hi = names - 1;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (cumulative[mid] <= u)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// ---------------------------------------------------------------- lines

static const char *const FirstNames[] = {"Dave", "Sue", "Mike", "Karen", "Tom", "Lisa",
                                         "Bob", "Anna", "Jim", "Carol", "Pete", "Joan"};
static const char *const LastNames[] = {"Hart", "Lindqvist", "Moreau", "Oka",
                                        "Brennan", "Kim", "Tanaka", "Fox"};
static const char Protocols[] = "ZZZZXYGK";
static const int Speeds[] = {230, 1100, 1650, 2280, 3300, 5200, 6800, 9600};

// The clock of the log, moving forward a few minutes a line.
struct ClockType {
    int year, month, day, minute;    // month and day from 1
};

static bool Is_Leap(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

static void Advance_Clock(ClockType *c, int minutes)
{
    static const int DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    c->minute += minutes;
    while (c->minute >= 1440) {
        c->minute -= 1440;
        int in_month = DaysIn[c->month - 1] + (c->month == 2 && Is_Leap(c->year));
        if (++c->day > in_month) {
            c->day = 1;
            if (++c->month > 12) {
                c->month = 1;
                c->year++;
            }
        }
    }
}

// The callers of the callers' shape: `count` of them, drawn from their own
// sequence, so that the other fields come out as in the other shapes.
struct CallerSourceType {
    uint32_t count;
    RandomType draws;
};

constexpr uint32_t HeavyUploaders = 5;

static void Caller_Name(CallerSourceType *callers, bool download, char *caller, size_t size)
{
    bool heavy = !download && Random_Below(&callers->draws, 2) == 0;
    uint32_t k = heavy ? Random_Below(&callers->draws, HeavyUploaders)
                       : Random_Below(&callers->draws, callers->count);
    snprintf(caller, size, "%s %s %u", FirstNames[k % 12], LastNames[k / 12 % 8], k / 96);
}

// One line: kind, caller, date, time, file name, protocol, errors, speed.
// The caller's shape names the caller instead of the drawn first and last
// names.
static int Format_Line(char *line, size_t size, RandomType *r, const ClockType *c,
                       bool download, const char *name, CallerSourceType *callers)
{
    const char *first = FirstNames[Random_Below(r, 12)];
    const char *last = LastNames[Random_Below(r, 8)];
    char caller[32];
    if (callers->count > 0) {
        Caller_Name(callers, download, caller, sizeof caller);
        first = caller;
        last = "";
    }
    char protocol = Protocols[Random_Below(r, 8)];
    int errors = Random_Below(r, 10) == 0 ? (int)Random_Below(r, 4) : 0;
    int speed = Speeds[Random_Below(r, 8)] - (int)Random_Below(r, 200);
    return snprintf(line, size, "[%c],%s%s%s,%02d-%02d-%04d,%02d:%02d,%s,%c,%d,%d\r\n",
                    download ? 'D' : 'U', first, *last ? " " : "", last, c->month, c->day, c->year,
                    c->minute / 60, c->minute % 60, name, protocol, errors, speed);
}

// ---------------------------------------------------------------- orders

// Where the download names come from. Shuffled: a fresh draw each time.
// Up-down: half as many draws, given out in ascending name order, then the
// same names again in descending order: the table mirrors itself about its
// middle, where the highest name sits.
enum NameShapeType { ShortNames, CollidingNames, LongNames, DistinctNames, PrefixNames, EvenNames };

struct NameSourceType {
    bool up_down;
    NameShapeType shape;
    uint32_t names;
    const double *popularity;
    RandomType draws;
    char (*name_of)[NameSize];    // up-down: names by rank
    uint32_t *by_name;            // up-down: ranks in name order
    long long *drawn[2];          // up-down: per rank, drawn in each half
    long long step;               // up-down: 0 .. 2 * names - 1
    long long left;               // up-down: downloads left at this step
    uint32_t given;               // distinct: names given so far
};

static uint32_t Rank_At_Step(const NameSourceType *src)
{
    long long names = src->names;
    return src->by_name[src->step < names ? src->step : 2 * names - 1 - src->step];
}

// Up-down hands out exactly the downloads it drew, so the steps never run
// past the descending end.
static void Next_Download_Name(NameSourceType *src, char *name)
{
    if (!src->up_down) {
        switch (src->shape) {
        case ShortNames:
            return Make_Name(Draw_Name(&src->draws, src->popularity, src->names), name);
        case CollidingNames:
            return Make_Colliding_Name(Draw_Name(&src->draws, src->popularity, src->names), name);
        case LongNames:
            return Make_Long_Name(Draw_Name(&src->draws, src->popularity, src->names), name);
        case DistinctNames:
            return Make_Name(src->given++, name);
        case PrefixNames:
            return Make_Prefix_Name(Random_Below(&src->draws, src->names), name);
        case EvenNames:
            return Make_Name(Random_Below(&src->draws, src->names), name);
        }
    }
    while (src->left == 0) {
        src->step++;
        src->left = src->drawn[src->step < src->names ? 0 : 1][Rank_At_Step(src)];
    }
    src->left--;
    memcpy(name, src->name_of[Rank_At_Step(src)], NameSize);
}

static char (*SortNames)[NameSize];

static int Compare_Ranks(const void *a, const void *b)
{
    return strcmp(SortNames[*(const uint32_t *)a], SortNames[*(const uint32_t *)b]);
}

static bool Is_Download(RandomType *kinds)
{
    return Random_Below(kinds, 5) != 0;
}

static bool Prepare_Up_Down(NameSourceType *src, long long lines, uint64_t seed)
{
    src->drawn[0] = (long long *)calloc(src->names, sizeof(long long));
    src->drawn[1] = (long long *)calloc(src->names, sizeof(long long));
    src->by_name = (uint32_t *)malloc(src->names * sizeof(uint32_t));
    src->name_of = (char(*)[NameSize])malloc(src->names * (size_t)NameSize);
    if (!src->drawn[0] || !src->drawn[1] || !src->by_name || !src->name_of)
        return false;
    RandomType kinds = {seed}, draws = src->draws;
    long long downloads = 0;
    for (long long n = 0; n < lines; n++)
        downloads += Is_Download(&kinds);
    for (long long n = 0; n < downloads / 2; n++)
        src->drawn[0][Draw_Name(&draws, src->popularity, src->names)]++;
    memcpy(src->drawn[1], src->drawn[0], src->names * sizeof(long long));
    for (uint32_t k = 0; k < src->names; k++) {
        Make_Name(k, src->name_of[k]);
        src->by_name[k] = k;
    }
    SortNames = src->name_of;
    qsort(src->by_name, src->names, sizeof(uint32_t), Compare_Ranks);
    if (downloads % 2) {    // the odd download goes to the highest name drawn
        uint32_t k = src->names - 1;
        while (downloads > 1 && src->drawn[1][src->by_name[k]] == 0)
            k--;
        src->drawn[1][src->by_name[k]]++;
    }
    src->step = -1;
    src->left = 0;
    return true;
}

// Uploads name files of their own, outside the download names.
static void Upload_Name(RandomType *r, char *name)
{
    Make_Name(CoreSpace - 1 - Random_Below(r, 100000), name);
}

// Which lines are cut short: `every` lines, one three quarters of the way
// into each of `every` equal stretches of the log (each moved on to the
// next line that a download follows), or each line with `chance`.
struct DamageType {
    long long every;       // cut lines, spread evenly; 0: none
    double chance;         // probability of a cut per line
    long long step, next_even;    // lines between cuts; where the next one is due
    RandomType draws;
};

static bool Is_Cut(DamageType *d, long long n, bool next_is_download)
{
    if (d->every > 0 && n >= d->next_even && next_is_download) {
        d->next_even += d->step;
        d->every--;
        return true;
    }
    return d->chance > 0 && Random_Unit(&d->draws) < d->chance;
}

// Keeps 1 to all but one of the line's characters before its CR LF.
static int Cut_Line(char *line, int k, RandomType *draws)
{
    int kept = 1 + (int)Random_Below(draws, (uint32_t)(k - 3));
    memcpy(line + kept, "\r\n", 2);
    return kept + 2;
}

static void Write_Lines(long long lines, uint64_t seed, NameSourceType *src, DamageType *damage,
                        CallerSourceType *callers)
{
    RandomType kinds = {seed}, fields = {seed ^ 0xA5A5A5A5A5A5A5A5ULL};
    ClockType clock = {2020, 1, 1, 0};
    char line[160], name[LongNameSize];
    bool next_download = lines > 0 && Is_Download(&kinds);
    for (long long n = 0; n < lines; n++) {
        bool download = next_download;
        next_download = n + 1 < lines && Is_Download(&kinds);
        if (download)
            Next_Download_Name(src, name);
        else
            Upload_Name(&fields, name);
        Advance_Clock(&clock, (int)Random_Below(&fields, 7));
        int k = Format_Line(line, sizeof line, &fields, &clock, download, name, callers);
        if (Is_Cut(damage, n, next_download))
            k = Cut_Line(line, k, &damage->draws);
        fwrite(line, 1, (size_t)k, stdout);
    }
}

static void Usage()
{
    fprintf(stderr, "usage: vorntal-loggen LINES [SEED]"
                    " [shuffled|updown|colliding|long|distinct|prefix:N|even:N|callers:N] [N|P%%]"
                    " > DOWNLOAD.TXT\n");
    exit(2);
}

// The N of "prefix:N" or "even:N": from 1 to `most` names.
static long long Shape_Names(const char *text, long long most)
{
    char *end;
    long long names = strtoll(text, &end, 10);
    if (*end || names < 1 || names > most)
        Usage();
    return names;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 5)
        Usage();
    char *end;
    long long lines = strtoll(argv[1], &end, 10);
    if (*end || lines < 0)
        Usage();
    uint64_t seed = argc > 2 ? strtoull(argv[2], &end, 10) : 1;
    if (argc > 2 && *end)
        Usage();
    NameSourceType src = {};
    long long shape_names = 0;
    CallerSourceType callers = {0, {seed * 47 + 3}};
    if (argc > 3) {
        if (strcmp(argv[3], "updown") == 0)
            src.up_down = true;
        else if (strcmp(argv[3], "colliding") == 0)
            src.shape = CollidingNames;
        else if (strcmp(argv[3], "long") == 0)
            src.shape = LongNames;
        else if (strcmp(argv[3], "distinct") == 0)
            src.shape = DistinctNames;
        else if (strncmp(argv[3], "prefix:", 7) == 0) {
            src.shape = PrefixNames;
            shape_names = Shape_Names(argv[3] + 7, 36 * 36 * 36 * 36);
        } else if (strncmp(argv[3], "even:", 5) == 0) {
            src.shape = EvenNames;    // the ranks of the uploads' names stay out
            shape_names = Shape_Names(argv[3] + 5, CoreSpace - 100000);
        } else if (strncmp(argv[3], "callers:", 8) == 0) {
            long long count = strtoll(argv[3] + 8, &end, 10);
            if (*end || count < HeavyUploaders || count > 100000000)
                Usage();
            callers.count = (uint32_t)count;
        } else if (strcmp(argv[3], "shuffled") != 0)
            Usage();
    }
    DamageType damage = {0, 0.0, 0, 0, {seed * 17 + 5}};
    if (argc > 4) {
        double bad = strtod(argv[4], &end);
        if (end == argv[4] || bad < 0 || (*end && strcmp(end, "%") != 0))
            Usage();
        if (*end)
            damage.chance = bad / 100;
        else
            damage.every = (long long)bad;
        damage.step = damage.every > 0 ? lines / damage.every : 0;
        damage.next_even = damage.step * 3 / 4;
    }
    long long names = lines / 20 > 0 ? lines / 20 : 1;
    if (names > CoreSpace - 100000)
        names = CoreSpace - 100000;
    if (src.shape == DistinctNames && lines > CoreSpace - 100000)
        Usage();    // the 8.3 names run out
    src.names = (uint32_t)(shape_names > 0 ? shape_names : names);
    src.popularity = Make_Popularity(src.names);
    src.draws = {seed * 31 + 1};
    if (!src.popularity || (src.up_down && !Prepare_Up_Down(&src, lines, seed))) {
        fprintf(stderr, "vorntal-loggen: not enough memory\n");
        return 1;
    }
    static char out[1 << 20];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    Write_Lines(lines, seed, &src, &damage, &callers);
    if (fflush(stdout) != 0) {
        perror("vorntal-loggen");
        return 1;
    }
    return 0;
}
