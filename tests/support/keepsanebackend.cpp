// SPDX-License-Identifier: LGPL-2.1-or-later
// SANE's test backend leaks the transfer buffer of every reader thread it cancels. LeakSanitizer
// reports leaks at process exit, after sane_exit has unloaded the backends, and can then name
// neither the module nor the function, so no suppression could match. The backends the tests
// use stay mapped for the whole process, so that suppressions such as "leak:libsane-test" apply
// and a leak of our own is reported with its stack. Linked into the test programs, and built as
// a module that the tests preload into the command-line tool.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepSaneBackends
{
    KeepSaneBackends()
    {
#ifdef VELOR_KEPT_SANE_BACKENDS
        for (const char* backend : { VELOR_KEPT_SANE_BACKENDS })
            dlopen(backend, RTLD_LAZY | RTLD_NODELETE);
#endif
    }
} keepSaneBackends;

} // namespace
