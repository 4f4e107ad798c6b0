// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DISKFULL_H
#define VELORSCAN_DISKFULL_H

// A disk that fills up: write, pwrite and fsync on files below one directory are passed to the
// system until a budget of bytes is used up, then fail with ENOSPC (a write that crosses the
// budget writes what still fits, as a full disk does). Linked into a test, the definitions take
// the place of the C library's for the whole process; preloaded into another program, they are
// set up from VELOR_DISKFULL_DIR, VELOR_DISKFULL_BUDGET and VELOR_DISKFULL_SYNC.

#include <sys/types.h>

extern "C" {
// Counts and limits writes below directory from now on; budget < 0 means no limit. With
// failSync, every fsync of such a file fails with ENOSPC.
void velor_diskfull_arm(const char* directory, long long budget, int failSync);
void velor_diskfull_disarm();
// Bytes written below the directory since it was armed.
long long velor_diskfull_written();
}

#endif
