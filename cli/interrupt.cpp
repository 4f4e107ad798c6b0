// SPDX-License-Identifier: LGPL-2.1-or-later
#include "interrupt.h"

#include "commandline.h"

#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

std::mutex watcherMutex;
/// The write end of the active watcher's pipe, or -1 while none exists.
int watcherPipe = -1;
/// A signal reached a watcher: the run is being cancelled, until the process ends.
bool cancelling = false;

[[noreturn]] void endBySignal(int number)
{
    // No watcher: the signal does what it would have done without us.
    std::signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

void receiveSignals()
{
    const sigset_t set = watchedSignals();
    for (;;) {
        int number = 0;
        if (sigwait(&set, &number) != 0)
            continue;
        std::lock_guard<std::mutex> lock(watcherMutex);
        // A signal that comes after the watcher of a cancelled run has gone (the document
        // is being completed, the device closed) changes nothing either.
        if (watcherPipe < 0 && cancelling) {
            if (verbosity() != Verbosity::Quiet)
                QTextStream(stderr) << "velor-scan: already cancelling; finishing what was saved so far\n";
            continue;
        }
        if (watcherPipe < 0)
            endBySignal(number);
        cancelling = true;
        const char byte = char(number);
        [[maybe_unused]] const ssize_t written = ::write(watcherPipe, &byte, 1);
    }
}

} // namespace

void InterruptWatcher::routeSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const sigset_t set = watchedSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(receiveSignals).detach();
    });
}

InterruptWatcher::InterruptWatcher(QObject* parent)
    : QObject(parent)
{
    routeSignals();
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(m_pipe[0], &byte, 1) > 0) { }
        if (!m_interrupted) {
            m_interrupted = true;
            Q_EMIT interrupted();
        } else if (verbosity() != Verbosity::Quiet) {
            QTextStream(stderr) << "velor-scan: already cancelling; finishing what was saved so far\n";
        }
    });
    std::lock_guard<std::mutex> lock(watcherMutex);
    watcherPipe = m_pipe[1];
}

InterruptWatcher::~InterruptWatcher()
{
    {
        std::lock_guard<std::mutex> lock(watcherMutex);
        if (watcherPipe == m_pipe[1])
            watcherPipe = -1;
    }
    delete m_notifier;
    if (m_pipe[0] >= 0) {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
}
