// SPDX-License-Identifier: LGPL-2.1-or-later
// Asynchronous thread cancellation is not safe in a thread that allocates memory: a thread
// cancelled inside malloc or free dies holding the allocator's lock, and the next allocation
// on that arena, or even the thread's own exit, waits forever. The reader threads of SANE
// backends built on SANE's thread helper ask for it (SANE's test backend cancels its reader
// right after a frame ends, or when a scan fails at its start), which hangs sane_cancel,
// sane_close or sane_exit from time to time.
//
// The library therefore carries its own pthread_setcanceltype, which turns a request for
// asynchronous cancellation into deferred cancellation: such a reader then ends at its next
// write to the pipe it feeds, or when it returns, which is where those readers spend their
// time anyway. A backend that libsane loads binds to it because this library is loaded with
// the application, before the C library in the lookup order. An application that prefers the
// C library's behaviour sets VELOR_SCAN_CORE_ASYNC_CANCEL=1.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

namespace {

bool asynchronousCancellationAllowed()
{
    static const bool allowed = [] {
        const char* value = std::getenv("VELOR_SCAN_CORE_ASYNC_CANCEL");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return allowed;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int pthread_setcanceltype(int type, int* oldType)
{
    using Function = int (*)(int, int*);
    static const Function next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (type == PTHREAD_CANCEL_ASYNCHRONOUS && !asynchronousCancellationAllowed())
        type = PTHREAD_CANCEL_DEFERRED;
    return next ? next(type, oldType) : 0;
}
