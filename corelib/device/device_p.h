// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICE_P_H
#define VELORSCAN_DEVICE_P_H

#include "device/deviceoption_p.h"
#include "device/devicescanloop_p.h"
#include <VelorScan/device.h>

#include <sane/sane.h>

#include <QThread>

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
    /// the loop, destroy the thread.
    void stopWorker();
    bool isScanning() const { return scanLoop && scanLoop->isRunning(); }
    /// Emits the scan loop's reports that have not been delivered yet, in their order.
    void deliverScanEvents();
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
    /// lockScanImage() holds the image mutex (the device's thread only).
    bool imageLockHeld = false;
    // Shared with the scan loop; declared before the worker, so that it outlives it.
    DeviceScanState scanState;
    // The worker, present while open. Owned here and stopped by stopWorker(); the loop is
    // destroyed before the thread it lived on.
    std::unique_ptr<QThread> thread;
    std::unique_ptr<DeviceScanLoop> scanLoop;
};

} // namespace VelorScan

#endif
