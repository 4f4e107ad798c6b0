// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/abstractscansettingsdriver.h>

#include "settings/knowndeviceoptionname_p.h"
#include "settings/scansettingsimpl_p.h"
#include <VelorScan/device.h>

namespace VelorScan {

// Connects a scan settings driver to the settings object behind d->impl. Option queries go through
// it to the device, and option writes pass an ownership check first. In the other direction, the
// driver hands over new setting data, which is stored in the impl and then announced by a signal.
// Without d or d->impl, queries return zero, null or false and updates are dropped; the error text
// needs d alone.
AbstractScanSettingsDriver::AbstractScanSettingsDriver(AbstractScanSettingsDriverPrivate* d)
    : d(d)
{ }

AbstractScanSettingsDriver::~AbstractScanSettingsDriver() = default;

QString AbstractScanSettingsDriver::errorString() const { return d ? d->errorString : QString(); }

void AbstractScanSettingsDriver::setErrorString(const QString& text)
{
    if (d)
        d->errorString = text;
}

int AbstractScanSettingsDriver::optionCount() const
{
    return d && d->impl ? d->impl->device->optionCount() : 0;
}

const DeviceOption* AbstractScanSettingsDriver::optionAt(int index) const
{
    // The cast selects the const overload of optionAt, so callers get a read-only view and have to
    // write through setOptionValue.
    return d && d->impl ? static_cast<const Device*>(d->impl->device)->optionAt(index) : nullptr;
}

const DeviceOption* AbstractScanSettingsDriver::optionByName(KnownDeviceOptionName name) const
{
    return optionByName(knownDeviceOptionNameText(name));
}

const DeviceOption* AbstractScanSettingsDriver::optionByName(const QString& name) const
{
    return d && d->impl ? d->impl->optionByName(name) : nullptr;
}

bool AbstractScanSettingsDriver::isOptionOwnedByDriver(const DeviceOption* option) const
{
    return d && d->impl && d->impl->isOptionOwnedByDriver(option);
}

bool AbstractScanSettingsDriver::setOptionValue(const DeviceOption* option, const QVariant& value)
{
    // Passing this check also proves that d and d->impl are non-null, which the next line relies
    // on.
    if (!isOptionOwnedByDriver(option))
        return false;
    // The caller holds a const pointer, so the writable option is fetched again from the device by
    // its index.
    DeviceOption* own = d->impl->device->optionAt(option->index());
    return own && own->setValue(value, nullptr);
}

void AbstractScanSettingsDriver::scanSourceSettingDataChanged(const ScanSourceSettingData& data)
{
    if (!d || !d->impl)
        return;
    // Store before emitting: a directly connected slot runs inside the emit and must already find
    // the new data.
    d->impl->scanSource = data;
    // Emitted even when the data equals the previous value, as nothing is compared here or in the
    // sibling methods below.
    Q_EMIT d->impl->scanSourceSettingChanged();
}

void AbstractScanSettingsDriver::scanAreaSettingDataChanged(const ScanAreaSettingData& data)
{
    if (!d || !d->impl)
        return;
    d->impl->scanArea = data;
    Q_EMIT d->impl->scanAreaSettingChanged();
}

void AbstractScanSettingsDriver::scanResolutionSettingDataChanged(const ScanResolutionSettingData& data)
{
    if (!d || !d->impl)
        return;
    d->impl->scanResolution = data;
    Q_EMIT d->impl->scanResolutionSettingChanged();
}

void AbstractScanSettingsDriver::scanModeSettingDataChanged(const ScanModeSettingData& data)
{
    if (!d || !d->impl)
        return;
    d->impl->scanMode = data;
    Q_EMIT d->impl->scanModeSettingChanged();
}

void AbstractScanSettingsDriver::scanDepthSettingDataChanged(const ScanDepthSettingData& data)
{
    if (!d || !d->impl)
        return;
    d->impl->scanDepth = data;
    Q_EMIT d->impl->scanDepthSettingChanged();
}

void AbstractScanSettingsDriver::colorInversionSettingDataChanged(const ColorInversionSettingData& data)
{
    if (!d || !d->impl)
        return;
    d->impl->colorInversion = data;
    Q_EMIT d->impl->colorInversionSettingChanged();
}

void AbstractScanSettingsDriver::previewModeSettingDataChanged(const PreviewModeSettingData& data)
{
    if (!d || !d->impl)
        return;
    d->impl->previewMode = data;
    Q_EMIT d->impl->previewModeSettingChanged();
}

} // namespace VelorScan
