// vorntal-passes LOG: the counting pass and the parsing pass over LOG, as a
// run makes them (file table included), and nothing else, so that they can
// be timed apart from the sorts and the report. Progress goes to standard
// output as in a run; the counts go to standard error.
#include "platform.h"
#include "vorntal.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vorntal-passes LOG\n");
        return 2;
    }
    if (!Dos_Open(&infile, argv[1])) {
        fprintf(stderr, "vorntal-passes: cannot open %s\n", argv[1]);
        return 1;
    }
    Count_Log_Lines();
    size_t table_bytes = (size_t)(NumDnlds > 0 ? NumDnlds : 1) * sizeof(FileData);
    RawFileData = (FileData *)Plat_Alloc_Zeroed(table_bytes);
    if (!RawFileData) {
        fprintf(stderr, "vorntal-passes: no memory for %lld downloads\n", NumDnlds);
        return 1;
    }
    Parse_Log_Records(false);
    Con_Flush();
    fprintf(stderr, "downloads %lld, uploads %lld, stored %lld\n", NumDnlds, NumUplds, recordcount);
    Plat_Free(RawFileData, table_bytes);
    Dos_Close(&infile);
    return 0;
}
