// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scancv/largememory.h"

#include <sys/mman.h>

namespace scv {

namespace {

constexpr std::size_t hugePage = 2 * 1024 * 1024;

} // namespace

void* allocateLarge(std::size_t bytes)
{
    // Smaller blocks on a cache line, as rows of pixels like it.
    const std::size_t alignment = bytes >= hugePage ? hugePage : 64;
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, bytes == 0 ? 1 : bytes) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    if (alignment == hugePage)
        madvise(memory, bytes & ~(hugePage - 1), MADV_HUGEPAGE);
#endif
    return memory;
}

} // namespace scv
