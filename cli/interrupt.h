// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_CLI_INTERRUPT_H
#define VELORSCAN_CLI_INTERRUPT_H

#include <QObject>

class QSocketNotifier;

/// Turns SIGINT and SIGTERM into a signal on the main thread; a second Ctrl-C ends the process.
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

Q_SIGNALS:
    void interrupted();

private:
    QSocketNotifier* m_notifier = nullptr;
};

#endif
