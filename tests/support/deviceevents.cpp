// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceevents.h"

namespace TestSupport {

// Turns the signals of a device and its options into short strings that a test can compare as a
// list, and looks up options by name. Device signals are connected once, at construction, while
// option signals are tied to the option objects present at that moment and need watchOptions()
// again once those are replaced. Both kinds append to one shared list, which take() hands over and
// leaves empty.
VelorScan::DeviceOption* findOption(VelorScan::Device* device, const QString& name)
{
    for (int i = 0; i < device->optionCount(); ++i) {
        if (device->optionAt(i)->name() == name)
            return device->optionAt(i);
    }
    return nullptr;
}

DeviceEvents::DeviceEvents(VelorScan::Device* device)
    : m_device(device)
{
    using VelorScan::Device;
    connect(device, &Device::aboutToClose, this, [this] { m_events.append(QStringLiteral("aboutToClose")); });
    connect(device, &Device::optionChanged, this,
        [this](int index) { m_events.append(QStringLiteral("optionChanged %1").arg(index)); });
    connect(device, &Device::optionValueChanged, this,
        [this](int index) { m_events.append(QStringLiteral("optionValueChanged %1").arg(index)); });
    connect(device, &Device::reloadOptionsFailed, this,
        [this] { m_events.append(QStringLiteral("reloadOptionsFailed")); });
    watchOptions();
}

void DeviceEvents::watchOptions()
{
    // Without dropping the old connections, an option that is still alive would be recorded twice
    // after a second call.
    for (const auto& connection : qAsConst(m_optionConnections))
        disconnect(connection);
    m_optionConnections.clear();
    for (int i = 0; i < m_device->optionCount(); ++i) {
        VelorScan::DeviceOption* option = m_device->optionAt(i);
        // The index is captured by value, so the text keeps the position the option had when it
        // was connected.
        m_optionConnections.append(connect(option, &VelorScan::DeviceOption::changed, this,
            [this, i] { m_events.append(QStringLiteral("changed %1").arg(i)); }));
        m_optionConnections.append(connect(option, &VelorScan::DeviceOption::valueChanged, this,
            [this, i] { m_events.append(QStringLiteral("valueChanged %1").arg(i)); }));
    }
}

QStringList DeviceEvents::take()
{
    QStringList events;
    events.swap(m_events);
    return events;
}

} // namespace TestSupport
