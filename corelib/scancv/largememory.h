// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANCV_LARGEMEMORY_H
#define VELORSCAN_SCANCV_LARGEMEMORY_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace scv {

/// Memory for a page or a map of one, on a cache line; from 2 MiB on aligned to the huge page size, rounded
/// up to whole huge pages and backed by them where the system gives them on request, so that the first touch
/// of its bytes costs a few dozen page faults instead of thousands. Null when it cannot be had; freed with
/// std::free.
void* allocateLarge(std::size_t bytes);

/// An allocator of allocateLarge() memory, for the containers of large images.
template <typename T>
struct LargeAllocator
{
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&)
    { }
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        void* memory = allocateLarge(n * sizeof(T));
        if (!memory)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) { std::free(memory); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const LargeAllocator<U>&) const
    {
        return false;
    }
};

} // namespace scv

#endif
