// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICESCANLOOP_P_H
#define VELORSCAN_DEVICESCANLOOP_P_H

#include <VelorScan/scanstatus.h>

#include <sane/sane.h>

#include <QAtomicInt>
#include <QImage>
#include <QMutex>
#include <QObject>

namespace VelorScan {

/**
 * Reads one image from an open SANE device. Lives on the device's worker thread; start() and
 * cancel() are called from the device's thread, runScan() runs on the worker.
 */
class DeviceScanLoop : public QObject
{
    Q_OBJECT

public:
    DeviceScanLoop(SANE_Handle handle, QImage* image, QMutex* mutex, const QString* debugPrefix);

    /// Queues a scan; false while one is queued or running.
    bool start();
    /// Asks a running scan to stop; with no scan running, cancels the device at once.
    void cancel();
    bool isRunning() const { return m_running.loadAcquire() != 0; }

Q_SIGNALS:
    void progress(int bytesReceived, int bytesExpected);
    void finished(VelorScan::ScanStatus status, QString errorString);
    void scanStarted(VelorScan::ScanStatus status, QString errorString);

private Q_SLOTS:
    void runScan();

private:
    bool isCancelRequested() const { return m_cancelRequested.loadAcquire() != 0; }

    const SANE_Handle m_handle;
    QImage* const m_image;
    QMutex* const m_mutex;
    QAtomicInt m_cancelRequested;
    QAtomicInt m_running;
    const QString* const m_debugPrefix;
};

} // namespace VelorScan

#endif
