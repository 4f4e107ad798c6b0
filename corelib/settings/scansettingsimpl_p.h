// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANSETTINGSIMPL_P_H
#define VELORSCAN_SCANSETTINGSIMPL_P_H

#include "settings/abstractscansettingsdriver_p.h"
#include <VelorScan/abstractscansettingsdriverfactory.h>
#include <VelorScan/scansettingdata.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

namespace VelorScan {

class Device;
class DeviceOption;

/// The state of one attachment of a ScanSettings to a device; it owns the driver.
class ScanSettingsImpl : public QObject
{
    Q_OBJECT

public:
    explicit ScanSettingsImpl(Device* device);
    ~ScanSettingsImpl() override;

    /// The option at its index, only when it belongs to the attached device.
    bool isOwnOption(const DeviceOption* option) const;
    bool isOptionOwnedByDriver(const DeviceOption* option) const;
    DeviceOption* optionByName(const QString& name) const;

    /// Handed to the driver; declared before it, so that it outlives it.
    AbstractScanSettingsDriverPrivate driverPrivate;
    /// Not owned: the facade lets go when the device starts closing.
    Device* const device;
    QVector<bool> ownedByDriver;
    QHash<QString, DeviceOption*> optionsByName;
    ScanSourceSettingData scanSource;
    ScanAreaSettingData scanArea;
    ScanResolutionSettingData scanResolution;
    ScanModeSettingData scanMode;
    ScanDepthSettingData scanDepth;
    ColorInversionSettingData colorInversion;
    PreviewModeSettingData previewMode;
    /// Null when the factory made none; destroyed first, while everything it uses is there.
    std::unique_ptr<AbstractScanSettingsDriver> driver;

Q_SIGNALS:
    void optionOwnerChanged(const VelorScan::DeviceOption* option);
    void scanSourceSettingChanged();
    void scanAreaSettingChanged();
    void scanResolutionSettingChanged();
    void scanModeSettingChanged();
    void scanDepthSettingChanged();
    void colorInversionSettingChanged();
    void previewModeSettingChanged();
};

/// The process-wide driver factory; null after an empty one was installed.
std::unique_ptr<AbstractScanSettingsDriverFactory>& scanSettingsDriverFactory();

} // namespace VelorScan

#endif
