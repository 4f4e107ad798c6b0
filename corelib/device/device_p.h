// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICE_P_H
#define VELORSCAN_DEVICE_P_H

#include "device/deviceoption_p.h"
#include "device/devicescanloop_p.h"
#include <VelorScan/device.h>

#include <sane/sane.h>

#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace VelorScan {

/// More options than any scanner has: a larger count from a backend is not believed.
constexpr int maxOptionCount = 10000;

class DevicePrivate
{
public:
    explicit DevicePrivate(Device* q);
    ~DevicePrivate();

    OpenStatus openDevice();
    void closeDevice();
    /// 0 when option 0 does not give a usable count; impossible is set for a count no device
    /// can have.
    int readOptionCount(bool* impossible);
    /// Reloads every option in index order; forcedIndex marks a pressed button as changed.
    bool reloadAllOptions(bool notify, int forcedIndex = -1);
    void storeName(const QString& newName);
    void startWorker();
    /// Stops the worker in this order: cancel the scan, quit and join the thread, destroy
    /// the loop, destroy the thread. A worker stuck in its backend is given up and left to
    /// end on its own: false then (its handle is still in use).
    bool stopWorker();
    /// Waits a while for sane_cancel calls on threads of their own; false when one is still
    /// inside the backend.
    bool waitForCallsAside();
    /// The handle is in use by the worker (a scan queued, running, or given up and stuck).
    bool isScanning() const { return scanLoop && scanLoop->isRunning(); }
    /// Emits the scan loop's reports that have not been delivered yet, in their order. With
    /// oneKind, only the reports of the kind that comes next; the rest follow on the next
    /// turn of the event loop.
    void deliverScanEvents(bool oneKind = false);
    /// Once a scan waits for its end: the watchdog's check of the running scan, and the end
    /// of a cancel that does not complete.
    void checkScan();
    /// Reports the running scan as ended (Cancelled, or Failed after a timeout) without its
    /// loop, which is stuck in the backend; the device cannot scan until it is opened again.
    void giveUpScan();
    /// Waits for the worker to stop after a cancel; false when it did not stop in time.
    bool waitForWorker();
    /// sane_open, repeated while the device answers busy; the SANE status of the last attempt.
    int openWithRetries(int* busyAttempts);
    /// Gives back the image lock an application still holds, so that a close cannot leave
    /// it locked (the next close would wait for the scan loop forever).
    void releaseImageLock();
    /// The option ScanSettings would pick for a name: the first of that name, unless it has
    /// no value or no description and a later one exists.
    DeviceOptionPrivate* optionByName(const QString& name) const;
    /// Resolution of the next page, dots per inch per axis; 0 where no option gives it.
    std::pair<double, double> scanResolution() const;

    Device* const q;
    QString name;
    SANE_Handle handle = nullptr;
    int optionReloadsCount = 0;
    bool optionsValid = false;
    // The table shares its options with writes in progress: a write keeps its own option
    // alive while observers of its signals close the device, which clears this table.
    std::vector<std::shared_ptr<DeviceOptionPrivate>> options;
    QString errorString;
    const QString debugPrefix;
    /// Counts successful opens; a scan's reports name the open they belong to.
    quint64 session = 0;
    /// Holders of lockScanImage(): the image mutex is held while there is one (the device's
    /// thread only).
    int imageLockCount = 0;
    // Shared with the scan loop; declared before the worker, so that it outlives it.
    std::shared_ptr<DeviceScanState> scanState = std::make_shared<DeviceScanState>();
    /// A scan was started and its scanFinished() not emitted yet (isScanning()).
    bool scanPending = false;
    /// Seconds without data after which a scan fails; 0: no limit.
    int scanTimeoutSeconds = 60;
    /// How long a busy device is asked again, in milliseconds.
    int busyLimitMs = 10000;
    /// When the running scan was asked to stop (DeviceScanLoop::now()); -1: not asked.
    qint64 cancelAskedAt = -1;
    /// The scan loop was given up: its handle is in use until it returns.
    bool scanGivenUp = false;
    /// Runs checkScan() while a scan waits for its end; a child of q.
    QTimer* const scanWatch;
    // The worker, present while open. Owned here and stopped by stopWorker(); the loop is
    // destroyed before the thread it lived on.
    std::unique_ptr<QThread> thread;
    std::unique_ptr<DeviceScanLoop> scanLoop;
};

} // namespace VelorScan

#endif
