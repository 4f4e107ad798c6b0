// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_DEVICEEVENTS_H
#define VELORSCAN_TESTS_DEVICEEVENTS_H

#include <VelorScan/device.h>

#include <QObject>
#include <QStringList>

namespace TestSupport {

/// The option with that SANE name, or null.
VelorScan::DeviceOption* findOption(VelorScan::Device* device, const QString& name);

/// Records the signals of a device and of its options, in the order they were emitted:
/// "aboutToClose", "optionChanged N", "changed N", "optionValueChanged N", "valueChanged N",
/// "reloadOptionsFailed". Option signals are recorded for the options that existed when
/// watchOptions() was last called (call it after each open).
class DeviceEvents : public QObject
{
    Q_OBJECT

public:
    explicit DeviceEvents(VelorScan::Device* device);

    void watchOptions();
    /// The events since the last take().
    QStringList take();

private:
    VelorScan::Device* m_device;
    QStringList m_events;
    QList<QMetaObject::Connection> m_optionConnections;
};

} // namespace TestSupport

#endif
