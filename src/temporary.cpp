// The run's temporary file, one at a time: the default configuration or the
// report, written as a DOS text stream under a name of the run's own beside
// the file it becomes, and put in place through the mechanics of
// replace.cpp. Whatever ends the run before that removes it (End_Run).
#include "platform.h"
#include "vorntal.h"

#include <cerrno>
#include <cstring>

char temporary_path[PathCapacity];

bool Create_Whole(DosTextType *s, const char *path, const char *base, const char *like,
                  const SparedType *spared, char *tried, size_t capacity)
{
    Clear_Leftovers(path, base, spared);
    const TemporaryNamesType names = {base, TemporaryEnding, false};
    FILE *f = Create_Beside(path, &names, like, tried, capacity);
    if (!f) {
        memset(s, 0, sizeof *s);
        s->error = errno;
        return false;
    }
    snprintf(temporary_path, sizeof temporary_path, "%s", tried);
    if (Dos_Write_To(s, f))
        return true;
    fclose(f);
    Remove_Temporary();
    return false;
}

void Remove_Temporary()
{
    if (temporary_path[0] && Plat_Held_Is(temporary_path))
        remove(temporary_path);
    temporary_path[0] = '\0';
    Plat_Release_Held();
}

int Close_Whole(DosTextType *s)
{
    if (Dos_Close(s))
        return 0;
    Remove_Temporary();
    return s->error;
}

ReplaceResultType Put_In_Place(const char *target, bool replace)
{
    if (!Plat_Held_Is(temporary_path)) {
        Plat_Release_Held();
        return {REPLACE_KEPT, TemporaryChanged};
    }
    ReplaceResultType result = Replace_By_Temporary(temporary_path, target, replace);
    temporary_path[0] = '\0';
    Plat_Release_Held();
    return result;
}
