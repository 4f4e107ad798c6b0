// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SIGPIPE_P_H
#define VELORSCAN_SIGPIPE_P_H

#include <signal.h>

namespace VelorScan {

/// Blocks SIGPIPE in the calling thread for good, so that a SANE backend's write to a
/// connection that has gone fails with EPIPE instead of killing the process. For the library's
/// own threads that call SANE (threads a backend starts from them inherit the mask).
void blockSigpipeInThisThread();

/**
 * Blocks SIGPIPE in the calling thread for its lifetime, for a SANE call on a thread the
 * library does not own; a SIGPIPE raised by the call is discarded before the thread's signal
 * mask is restored.
 */
class SigpipeGuard
{
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t m_previous;
    bool m_wasBlocked = false;
};

} // namespace VelorScan

#endif
