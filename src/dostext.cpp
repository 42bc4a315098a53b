// DOS text streams: every file of a run (configuration, transfer log and
// report) goes through here. The BBS writes its files with CR LF line ends
// and may end them with Ctrl-Z, so reading drops every CR wherever it
// stands and treats a Ctrl-Z as the end of the data; writing turns each LF
// into CR LF and adds nothing else. Reading works a large block at a time
// (logs run to gigabytes and are read twice) with memchr doing the scans.
#include "dostext.h"
#include "platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// A stream record with its block; false, with s->error set, when there is
// no memory for it.
static bool Dos_Start(DosTextType *s, bool writing)
{
    memset(s, 0, sizeof *s);
    s->writing = writing;
    s->buffer = (char *)malloc(StreamBufferSize);
    if (!s->buffer)
        s->error = ENOMEM;
    return s->buffer != nullptr;
}

bool Dos_Open(DosTextType *s, const char *name)
{
    if (!Dos_Start(s, false))
        return false;
    s->file = Plat_Open_Regular(name, &s->not_regular);
    if (!s->file) {
        s->error = errno;
        free(s->buffer);
        s->buffer = nullptr;
        return false;
    }
    s->left = Plat_File_Size(s->file);
    return true;
}

bool Dos_Write_To(DosTextType *s, FILE *file)
{
    if (!file) {
        int error = Errno_Or_EIO();
        memset(s, 0, sizeof *s);
        s->error = error;
        return false;
    }
    if (!Dos_Start(s, true))
        return false;
    s->file = file;
    return true;
}

void Dos_Count_To(DosTextType *s)
{
    memset(s, 0, sizeof *s);
    s->writing = s->counting = true;
}

// How much of a written stream is handed to the disk at a time.
constexpr long long WritebackStep = 8 << 20;

// Every block written is a moment to honour a stop.
static void Dos_Flush(DosTextType *s)
{
    if (s->len > 0)
        Stop_If_Asked();
    if (s->len > 0 && s->error == 0 &&
        fwrite(s->buffer, 1, s->len, s->file) != s->len)
        s->error = Errno_Or_EIO();
    s->written += (long long)s->len;
    s->len = 0;
    if (s->error == 0 && s->written - s->handed >= WritebackStep) {
        Plat_Start_Writeback(s->file, s->handed, s->written - s->handed);
        s->handed = s->written;
    }
}

void Dos_Release(DosTextType *s)
{
    if (fclose(s->file) != 0 && s->error == 0)
        s->error = Errno_Or_EIO();
    s->file = nullptr;
    free(s->buffer);
    s->buffer = nullptr;
}

bool Dos_Close(DosTextType *s)
{
    if (!s->file)
        return false;
    if (s->writing) {
        Dos_Flush(s);
        if (s->error == 0 && !Plat_Sync(s->file))
            s->error = Errno_Or_EIO();
    }
    Dos_Release(s);
    return s->error == 0;
}

// A pass reads no further than the file's size when the pass began: the BBS
// may append while we read, and a writer faster than we are must not keep a
// pass going for ever.
void Dos_Rewind(DosTextType *s)
{
    if (!s->file || s->writing)
        return;
    if (fseek(s->file, 0, SEEK_SET) != 0 && s->error == 0)
        s->error = errno;
    clearerr(s->file);
    s->pos = s->len = 0;
    s->at_end = s->ctrl_z = false;
    s->left = Plat_File_Size(s->file);
}

// The block keeps its CR bytes: the readers pass over them as they go, which
// costs less than moving every line of a large log to close the gaps.
bool Dos_Refill(DosTextType *s)
{
    s->pos = s->len = 0;
    while (s->len == 0) {
        Stop_If_Asked();    // every block read is a moment to honour a stop
        if (!s->file || s->writing || s->ctrl_z || s->error || s->left == 0)
            return false;
        size_t want = StreamBufferSize;
        if (s->left > 0 && (unsigned long long)s->left < want)
            want = (size_t)s->left;
        size_t n = fread(s->buffer, 1, want, s->file);
        if (n == 0) {
            if (ferror(s->file)) {
                Stop_If_Asked();    // a read a stop interrupted is no read error
                s->error = Errno_Or_EIO();
            }
            return false;
        }
        if (s->left > 0)
            s->left -= (long long)n;
        char *z = (char *)memchr(s->buffer, 0x1A, n);
        if (z) {
            n = z - s->buffer;
            s->ctrl_z = true;
        }
        s->len = n;
    }
    return true;
}

// read-part a character at a time, for whatever the block does not hold
// plainly: CRs to pass over, a newline, the end of the block or the data.
bool Dos_Read_Part_Chars(DosTextType *s, char *field, int n)
{
    int k = 0;
    while (k < n - 1) {
        int c = Dos_Read_Char(s);
        if (c == EndOfData) {
            if (k == 0)
                return false;
            break;
        }
        field[k++] = (char)c;
        if (c == '\n')
            break;
    }
    field[k] = '\0';
    return true;
}

// Skips white space; returns the first other character (or EndOfData).
static int Skip_White(DosTextType *s)
{
    int c;
    do
        c = Dos_Read_Char(s);
    while (Is_White(c));
    return c;
}

void Dos_Skip_White(DosTextType *s)
{
    if (Skip_White(s) != EndOfData)
        s->pos--;    // the first character of the next word stays unread
}

// A number word longer than its field keeps the decimal value of the whole
// word: once the field is full and its text is a sign and digits, a leading
// zero makes room for each further digit; with no leading zero left the
// field holds more digits than any 32-bit value has, and no further digit
// changes the value. False once nothing after c can change it.
static bool Fold_Digit(char *field, size_t full, int c)
{
    size_t first = field[0] == '-' || field[0] == '+';
    if (c < '0' || c > '9' || field[first] != '0')
        return false;
    memmove(field + first, field + first + 1, full - first - 1);
    field[full - 1] = (char)c;
    return true;
}

static bool Is_Number_Text(const char *text, size_t n)
{
    size_t k = n > 0 && (text[0] == '-' || text[0] == '+');
    for (; k < n; k++)
        if (text[k] < '0' || text[k] > '9')
            return false;
    return true;
}

// read-word: skips white space, stores the next word and skips the white
// space after it. Of a word longer than the field, capacity - 1 characters
// are kept: its first ones, or, for a number, characters of the same decimal
// value. Returns the word's full length; 0 when the data ended first, and
// then the field keeps its old text.
static size_t Read_Word(DosTextType *s, char *field, size_t capacity, bool number)
{
    int c = Skip_White(s);
    if (c == EndOfData)
        return 0;
    const size_t full = capacity - 1;
    size_t length = 0;
    bool folding = false;
    for (; c != EndOfData && !Is_White(c); c = Dos_Read_Char(s), length++) {
        if (length < full)
            field[length] = (char)c;
        else if (length == full)
            folding = number && Is_Number_Text(field, full) && Fold_Digit(field, full, c);
        else if (folding)
            folding = Fold_Digit(field, full, c);
    }
    field[length < full ? length : full] = '\0';
    if (c != EndOfData)
        Dos_Skip_White(s);
    return length;
}

size_t Dos_Read_Word(DosTextType *s, char *field, size_t capacity)
{
    return Read_Word(s, field, capacity, false);
}

size_t Dos_Read_Number(DosTextType *s, char *field, size_t capacity)
{
    return Read_Word(s, field, capacity, true);
}

// Dos_Skip_Line past the end of the block: refills until a newline or the
// end of the data.
void Dos_Skip_Line_Blocks(DosTextType *s)
{
    for (;;) {
        if (s->pos == s->len && !Dos_Refill(s)) {
            s->at_end = true;
            return;
        }
        const char *nl = (const char *)memchr(s->buffer + s->pos, '\n', s->len - s->pos);
        if (nl) {
            s->pos = nl - s->buffer + 1;
            return;
        }
        s->pos = s->len;
    }
}

// Each LF counts twice, as the CR LF it is written as, but in a raw stream.
static void Dos_Count(DosTextType *s, const char *text, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        bool line_end = text[i] == '\n';
        s->counted += 1 + (line_end && !s->raw);
        s->lines += line_end;
    }
}

// A raw stream's bytes go in as they stand, a block's room at a time.
static void Raw_Write(DosTextType *s, const char *text, size_t n)
{
    while (n > 0) {
        if (s->len == StreamBufferSize)
            Dos_Flush(s);
        size_t part = StreamBufferSize - s->len < n ? StreamBufferSize - s->len : n;
        memcpy(s->buffer + s->len, text, part);
        s->len += part;
        text += part;
        n -= part;
    }
}

void Dos_Write(DosTextType *s, const char *text, size_t n)
{
    if (s->counting)
        Dos_Count(s, text, n);
    if (!s->file || !s->writing)
        return;
    if (s->raw) {
        Raw_Write(s, text, n);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        if (s->len + 2 > StreamBufferSize)
            Dos_Flush(s);
        if (text[i] == '\n')
            s->buffer[s->len++] = '\r';
        s->buffer[s->len++] = text[i];
    }
}

void Dos_Printf(DosTextType *s, const char *format, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    Dos_Write(s, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

// decimal-value, by the rules of atol, held to the 32-bit signed range.
int32_t Decimal_Value(const char *text)
{
    const unsigned char *p = (const unsigned char *)text;
    while (Is_White(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    if (negative)
        return (int32_t)-value;
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

const char *Visible_Text(const char *text)
{
    static char shown[4096];
    size_t k = 0;
    for (; text[k] && k < sizeof shown - 1; k++) {
        unsigned char c = (unsigned char)text[k];
        shown[k] = c < 0x20 || c == 0x7F ? '?' : (char)c;
    }
    shown[k] = '\0';
    return shown;
}
