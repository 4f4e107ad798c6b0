// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ABSTRACTDEVICELISTHELPERPROCESS_P_H
#define VELORSCAN_ABSTRACTDEVICELISTHELPERPROCESS_P_H

#include <VelorScan/deviceinfo.h>

#include <QObject>
#include <QVector>

#include <functional>

namespace VelorScan {

/// One SANE enumeration at a time, run away from the caller's process.
class AbstractDeviceListHelperProcess : public QObject
{
    Q_OBJECT

public:
    explicit AbstractDeviceListHelperProcess(QObject* parent = nullptr);
    ~AbstractDeviceListHelperProcess() override;

    virtual void start() = 0;
    /// -1 while running or when the enumeration did not run to its end, else its SANE status.
    virtual int status() const = 0;
    /// The devices found; empty while running.
    virtual QVector<DeviceInfo> devices() const = 0;

Q_SIGNALS:
    /// Exactly once per start().
    void finished();
};

/// Builds the enumeration of each new device list, with that list's private object as
/// parent. Set at load time to one that runs the enumeration program; tests may replace it.
extern std::function<AbstractDeviceListHelperProcess*(QObject* parent)> enumerationProcessFactory;

} // namespace VelorScan

#endif
