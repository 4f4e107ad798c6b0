/* SPDX-License-Identifier: LGPL-2.1-or-later */
#ifndef VELORSCAN_WRITEALL_P_H
#define VELORSCAN_WRITEALL_P_H

/*
 * Writes every byte to a descriptor, through interruptions and short writes. Returns 0, or the
 * errno of the failure; a write that takes no byte counts as EIO, so that a descriptor which
 * accepts nothing ends the loop instead of spinning in it. Plain C, so that the enumeration
 * program, the tool and the C test backend share it with the library.
 */

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

static inline int velorWriteAll(int descriptor, const void* data, size_t size)
{
    const char* next = (const char*)data;
    while (size > 0) {
        const ssize_t written = write(descriptor, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        next += written;
        size -= (size_t)written;
    }
    return 0;
}

#endif
