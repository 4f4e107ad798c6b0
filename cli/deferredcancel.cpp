// SPDX-License-Identifier: LGPL-2.1-or-later
// Asynchronous thread cancellation is not safe in a thread that allocates memory: a thread
// cancelled inside malloc or free dies holding the allocator's lock, and the next allocation
// on that arena, or even the thread's own exit, waits forever. SANE's reader threads ask for
// it (SANE's test backend cancels its reader right after a frame ends, or when a scan fails
// at its start), which hangs sane_cancel, sane_close or sane_exit from time to time. This
// program therefore turns every request for asynchronous cancellation into deferred
// cancellation: such a reader then ends at its next write to the pipe it feeds, or when it
// returns, which is where those readers spend their time anyway.
#include <dlfcn.h>
#include <pthread.h>

extern "C" __attribute__((visibility("default"))) int pthread_setcanceltype(int type, int* oldType)
{
    using Function = int (*)(int, int*);
    static const Function next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (type == PTHREAD_CANCEL_ASYNCHRONOUS)
        type = PTHREAD_CANCEL_DEFERRED;
    return next ? next(type, oldType) : 0;
}
