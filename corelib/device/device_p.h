// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICE_P_H
#define VELORSCAN_DEVICE_P_H

#include "device/deviceoption_p.h"
#include <VelorScan/device.h>

#include <sane/sane.h>

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <memory>
#include <vector>

namespace VelorScan {

class DeviceScanLoop;

class DevicePrivate
{
public:
    explicit DevicePrivate(Device* q);

    OpenStatus openDevice();
    void closeDevice();
    /// 0 when option 0 does not give a usable count.
    int readOptionCount();
    /// Reloads every option in index order; forcedIndex marks a pressed button as changed.
    bool reloadAllOptions(bool notify, int forcedIndex = -1);
    void storeName(const QString& newName);
    void startWorker();
    void stopWorker();

    Device* const q;
    QString name;
    SANE_Handle handle = nullptr;
    int optionReloadsCount = 0;
    bool optionsValid = false;
    std::vector<std::shared_ptr<DeviceOptionPrivate>> options;
    QString errorString;
    QImage scanImage;
    QMutex imageMutex;
    QPointer<QThread> thread;
    QPointer<DeviceScanLoop> scanLoop;
    QString debugPrefix;
};

} // namespace VelorScan

#endif
