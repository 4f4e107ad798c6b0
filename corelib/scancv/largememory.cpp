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
    // A block of whole huge pages: a tail shorter than one would be faulted in 4 KiB at a time,
    // nearly half of a map of a page's working size.
    const std::size_t size = bytes == 0 ? 1 : (bytes + alignment - 1) / alignment * alignment;
    if (size < bytes)
        return nullptr;
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, size) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    if (alignment == hugePage)
        madvise(memory, size, MADV_HUGEPAGE);
#endif
    return memory;
}

} // namespace scv
