// How a run ends: every exit, whether the run is done or stopped with a
// message, closes the open streams, removes the temporary file of a file not
// yet put in place, releases the lock, flushes the console and ends the
// process. The BBS's event expects status 0 from every exit of a plain run;
// a scheduler needs to tell a failed night from a good one, so a quiet run
// ends with 1 whenever TOPDOWN was not replaced, whatever stopped it, and a
// --check with 1 when it foresaw a stop or a stop ended it before its last
// line. A stop from outside is
// honoured at the next block read or written and before a file is put in
// place; from the report's rename on it is held (Hold_Stops), so that a run
// past that point finishes; on the copy path, from when the report's own
// lock is taken (a stop during the wait for another writer ends the run,
// through End_Stopped). Only this file holds stops.
#include "platform.h"
#include "vorntal.h"

DosTextType infile, outfile, config;
bool stops_held;

// A stream still open for writing here is a temporary file that is not
// going to be put in place: its bytes are dropped with it.
void End_Run()
{
    stops_held = true;
    DosTextType *open_streams[] = {&config, &infile, &outfile};
    for (DosTextType *s : open_streams)
        if (s->file)
            Dos_Release(s);
    Remove_Temporary();
    Plat_Unlock();
    Con_Flush();
    bool failed = checking ? !check_finished || check_stop[0] : !report_replaced;
    Con_Exit((quiet || checking) && (failed || extra_refused) ? 1 : 0);
}

void End_Stopped()
{
    stops_held = true;
    Con_Message("\n\nRun stopped: %s left as it was.\n", ReportFileName);
    End_Run();
}

void Stop_If_Asked()
{
    if (!stops_held && Plat_Stop_Asked())
        End_Stopped();
}

void Hold_Stops()
{
    Stop_If_Asked();
    stops_held = true;
}
