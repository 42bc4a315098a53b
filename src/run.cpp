// How a run ends: every exit, whether the run is done or stopped with a
// message, closes the open streams (flushing the report), flushes the console
// and ends the process with status 0.
#include "platform.h"
#include "vorntal.h"

void End_Run()
{
    DosTextType *open_streams[] = {&config, &infile, &outfile};
    for (DosTextType *s : open_streams)
        if (s->file)
            Dos_Close(s);
    Con_Flush();
    Con_Exit(0);
}
