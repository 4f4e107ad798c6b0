// SPDX-License-Identifier: LGPL-2.1-or-later
#include "diskfull.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Stands in for write, pwrite, pwrite64, fsync and fdatasync and reaches the kernel through
// syscall, so the replacements do not call themselves. A write is first matched to the armed
// directory by its descriptor, then cut by admit to what the budget leaves, and account adds what
// the kernel really took. The mutex guards the directory, budget, counter and sync flag, while the
// atomic flag lets writes skip both lock and path lookup when nothing is armed.
std::mutex stateMutex;
std::string armedDirectory;
long long budget = -1;
long long written = 0;
bool failSync = false;
std::atomic<bool> armed { false };

bool isBelowArmedDirectory(int descriptor)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for it. The result is the resolved
    // path, so the armed directory must be given as an absolute path without symbolic links.
    const long length = syscall(SYS_readlink, link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    std::lock_guard<std::mutex> lock(stateMutex);
    // The prefix has to end at a path boundary: with /tmp/a armed, /tmp/a/x matches and /tmp/ab/x
    // does not.
    return std::strncmp(target, armedDirectory.c_str(), armedDirectory.size()) == 0
        && (target[armedDirectory.size()] == '/' || target[armedDirectory.size()] == '\0');
}

// How many of count bytes may be written now; -1 when the disk is full.
long long admit(size_t count)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (budget < 0)
        return (long long)count;
    const long long left = budget - written;
    if (left <= 0)
        return -1;
    // With a budget of 100 and 70 written, a write of 50 is cut to 30; once those are counted, the
    // next write gets -1.
    return count < (size_t)left ? (long long)count : left;
}

void account(long long bytes)
{
    // A failed write returns -1, which must not lower the counter.
    if (bytes <= 0)
        return;
    std::lock_guard<std::mutex> lock(stateMutex);
    written += bytes;
}

template <typename Write>
ssize_t limitedWrite(int descriptor, size_t count, Write write)
{
    // An empty write goes straight through, so it does not fail on a full disk.
    if (!armed.load() || count == 0 || !isBelowArmedDirectory(descriptor))
        return write(count);
    const long long allowed = admit(count);
    if (allowed < 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t result = write(size_t(allowed));
    account(result);
    return result;
}

int limitedSync(int descriptor, long number)
{
    // isBelowArmedDirectory takes stateMutex itself, and the mutex is not recursive, so it has to
    // return before the lock here is taken.
    if (armed.load() && isBelowArmedDirectory(descriptor)) {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (failSync) {
            errno = ENOSPC;
            return -1;
        }
    }
    return int(syscall(number, descriptor));
}

// Its constructor runs during static initialization, and must stay below armedDirectory, which has
// to be constructed before it is assigned.
struct ArmFromEnvironment
{
    ArmFromEnvironment()
    {
        const char* directory = std::getenv("VELOR_DISKFULL_DIR");
        if (!directory || !*directory)
            return;
        const char* limit = std::getenv("VELOR_DISKFULL_BUDGET");
        const char* sync = std::getenv("VELOR_DISKFULL_SYNC");
        // Without a budget variable writes are only counted; a text that is no number becomes 0,
        // so the first write already fails.
        velor_diskfull_arm(directory, limit ? std::atoll(limit) : -1, sync && *sync == '1');
    }
} armFromEnvironment;

} // namespace

#define VELOR_DISKFULL_VISIBLE __attribute__((visibility("default")))

extern "C" {

VELOR_DISKFULL_VISIBLE void velor_diskfull_arm(const char* directory, long long limit, int syncFails)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    armedDirectory = directory;
    // The path match expects the separator right after the stored name, so /tmp/a/ is kept as
    // /tmp/a.
    while (armedDirectory.size() > 1 && armedDirectory.back() == '/')
        armedDirectory.pop_back();
    budget = limit;
    written = 0;
    failSync = syncFails != 0;
    armed = true;
}

VELOR_DISKFULL_VISIBLE void velor_diskfull_disarm() { armed = false; }

VELOR_DISKFULL_VISIBLE long long velor_diskfull_written()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return written;
}

VELOR_DISKFULL_VISIBLE ssize_t write(int descriptor, const void* data, size_t count)
{
    return limitedWrite(
        descriptor, count, [&](size_t n) { return ssize_t(syscall(SYS_write, descriptor, data, n)); });
}

VELOR_DISKFULL_VISIBLE ssize_t pwrite(int descriptor, const void* data, size_t count, off_t offset)
{
    return limitedWrite(descriptor, count,
        [&](size_t n) { return ssize_t(syscall(SYS_pwrite64, descriptor, data, n, offset)); });
}

VELOR_DISKFULL_VISIBLE ssize_t pwrite64(int descriptor, const void* data, size_t count, off_t offset)
{
    return pwrite(descriptor, data, count, offset);
}

VELOR_DISKFULL_VISIBLE int fsync(int descriptor) { return limitedSync(descriptor, SYS_fsync); }

VELOR_DISKFULL_VISIBLE int fdatasync(int descriptor) { return limitedSync(descriptor, SYS_fdatasync); }

} // extern "C"
