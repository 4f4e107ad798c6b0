// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings/scansettingsimpl_p.h"

#include <VelorScan/abstractscansettingsdriverfactory.h>
#include <VelorScan/device.h>

namespace VelorScan {

// Indexes a device's options by name, marks every option as owned by the driver at first, and then
// has the factory create the driver. The lookups answer from these tables. The order matters: when
// create() is handed driverPrivate, it already points back here and both tables are filled.
ScanSettingsImpl::ScanSettingsImpl(Device* device)
    : QObject(nullptr)
    , device(device)
{
    driverPrivate.impl = this;

    const int count = device->optionCount();
    ownedByDriver.fill(true, count);
    for (int i = 0; i < count; ++i) {
        DeviceOption* option = device->optionAt(i);
        if (!option)
            continue;
        const QString name = option->name();
        if (name.isEmpty())
            continue;
        // Of two options with one name, keep the first only when it looks like a real option.
        const auto it = optionsByName.constFind(name);
        if (it != optionsByName.constEnd() && it.value()->value().isValid()
            && !it.value()->description().isEmpty())
            continue;
        // Replaces an earlier entry of that name that had no valid value or no description, even
        // when the new one is no better.
        optionsByName.insert(name, option);
    }

    if (const auto& factory = scanSettingsDriverFactory())
        driver = factory->create(device->name(), &driverPrivate);
}

ScanSettingsImpl::~ScanSettingsImpl() = default;

bool ScanSettingsImpl::isOwnOption(const DeviceOption* option) const
{
    if (!option)
        return false;
    const int index = option->index();
    // An option of another device can have the same index, so the pointer must match too.
    return index >= 0 && index < ownedByDriver.size()
        && static_cast<const Device*>(device)->optionAt(index) == option;
}

bool ScanSettingsImpl::isOptionOwnedByDriver(const DeviceOption* option) const
{
    // at() needs an index in range, which isOwnOption() has checked first.
    return isOwnOption(option) && ownedByDriver.at(option->index());
}

DeviceOption* ScanSettingsImpl::optionByName(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    return optionsByName.value(name, nullptr);
}

} // namespace VelorScan
