// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_INTERRUPT_H
#define VELORSCAN_CLI_INTERRUPT_H

#include <QObject>

class QSocketNotifier;

/**
 * Turns SIGINT (Ctrl-C), SIGTERM and SIGHUP into one interrupted() on the main thread, for
 * the run to cancel as it would for Ctrl-C. Further signals while it cancels do not end the
 * process, also after the watcher has gone: the cancel is finished, so that no file is left
 * half written. While no watcher exists and none was interrupted, the signals end the process
 * as usual.
 */
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    /**
     * Blocks the signals in every thread and receives them on a thread of their own, so that
     * no SANE backend can take them over (the test backend's reader thread resets SIGTERM to
     * its default, which killed the process mid-document). Call it first in main, before any
     * thread starts; a watcher calls it otherwise.
     */
    static void routeSignals();

Q_SIGNALS:
    /// The first of the signals arrived.
    void interrupted();

private:
    QSocketNotifier* m_notifier = nullptr;
    int m_pipe[2] = { -1, -1 };
    bool m_interrupted = false;
};

#endif
