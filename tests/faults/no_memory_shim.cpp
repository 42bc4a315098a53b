// Memory refused under the program, for the tests: loaded with LD_PRELOAD,
// it stands in for the C library's calloc. A call for at least
// $VORNTAL_SHIM_REFUSED_BYTES bytes fails as an exhausted heap fails (a null
// pointer, ENOMEM) and creates the file $VORNTAL_SHIM_MARK, so that a test
// can tell the shim did fire; every other call goes through.
#include "shim_mark.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// The C library's calloc under its own name: looking up the next calloc
// would itself call calloc.
extern "C" void *__libc_calloc(size_t n, size_t size);

extern "C" void *calloc(size_t n, size_t size)
{
    const char *refused = getenv("VORNTAL_SHIM_REFUSED_BYTES");
    if (refused && size != 0 && (n > SIZE_MAX / size || n * size >= strtoull(refused, nullptr, 10))) {
        Mark_Fired();
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(n, size);
}
