// How a shim loaded into a run shows a test that it fired: it creates the
// file $VORNTAL_SHIM_MARK, with calls that allocate nothing, since a shim
// may stand in for the allocator itself.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

inline void Mark_Fired()
{
    const char *mark = getenv("VORNTAL_SHIM_MARK");
    int fd = mark ? open(mark, O_WRONLY | O_CREAT, 0644) : -1;
    if (fd >= 0)
        close(fd);
}
