// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/sigpipe_p.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace VelorScan {

namespace {

sigset_t sigpipeSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

void blockSigpipeInThisThread()
{
    const sigset_t set = sigpipeSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SigpipeGuard::SigpipeGuard()
{
    const sigset_t set = sigpipeSet();
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    m_wasBlocked = sigismember(&m_previous, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard()
{
    if (m_wasBlocked)
        return;
    // A write to a closed connection raised SIGPIPE for this thread: take it before the mask
    // opens again, or it would be delivered then.
    const sigset_t set = sigpipeSet();
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero { 0, 0 };
        while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

} // namespace VelorScan
