// SPDX-License-Identifier: LGPL-2.1-or-later
// SANE's test backend leaks the transfer buffer of every reader thread it cancels. LeakSanitizer
// reports leaks at process exit, after sane_exit has unloaded the backend, and can then name
// neither the module nor the function, so no suppression could match. Test programs keep the
// backend mapped for the whole process, so that the suppression "leak:libsane-test" applies.
#include <dlfcn.h>

namespace {

struct KeepSaneTestBackend
{
    KeepSaneTestBackend()
    {
#ifdef VELOR_SANE_TEST_BACKEND
        dlopen(VELOR_SANE_TEST_BACKEND, RTLD_LAZY | RTLD_NODELETE);
#endif
    }
} keepSaneTestBackend;

} // namespace
