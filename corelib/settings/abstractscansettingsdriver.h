// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ABSTRACTSCANSETTINGSDRIVER_H
#define VELORSCAN_ABSTRACTSCANSETTINGSDRIVER_H

#include <VelorScan/knowndeviceoptionname.h>
#include <VelorScan/scansettingdata.h>
#include <VelorScan/velorscancore_export.h>

#include <QRectF>
#include <QString>
#include <QVariant>

namespace VelorScan {

class DeviceOption;
class AbstractScanSettingsDriverPrivate;

/**
 * Maps the seven scan settings onto the options of one device. A driver is made by the
 * process-wide AbstractScanSettingsDriverFactory when a ScanSettings is attached to an open
 * device, lives exactly as long as that attachment, and is used only from the thread of the
 * Device object (not its worker thread).
 *
 * A driver changes options only through setOptionValue(), which refuses options the
 * application has taken over (ScanSettings::setOptionOwner), and hands its results back with
 * the publishing operations (scanSourceSettingDataChanged() ...); each publication is
 * announced by the facade's matching signal, also when nothing changed.
 */
class VELORSCANCORE_EXPORT AbstractScanSettingsDriver
{
protected:
    /// d is the pointer the factory received; it stays valid for the driver's whole life.
    explicit AbstractScanSettingsDriver(AbstractScanSettingsDriverPrivate* d);

public:
    virtual ~AbstractScanSettingsDriver();

    /// The driver's name, which ScanSettings::scanSettingsDriverName() reports.
    virtual QString name() const = 0;
    /// The setters return true when the value was applied to the device.
    virtual bool setScanSource(const QString& value) = 0;
    /// area is in millimetres.
    virtual bool setScanArea(const QRectF& area) = 0;
    /// Applies a resolution in dots per inch, given as text.
    virtual bool setScanResolution(const QString& value) = 0;
    /// Applies a scan mode by its name.
    virtual bool setScanMode(const QString& value) = 0;
    /// Applies the bits per sample, given as text.
    virtual bool setScanDepth(const QString& value) = 0;
    /// Turns colour inversion on or off.
    virtual bool setColorInversion(bool enabled) = 0;
    /// Turns preview mode on or off.
    virtual bool setPreviewMode(bool enabled) = 0;
    /// The application took option away from the driver (ownedByDriver false) or gave it back.
    virtual void onOptionOwnerChanged(const DeviceOption* option, bool ownedByDriver) = 0;

    /// The text of the last failure, set with setErrorString(); the facade reports it.
    QString errorString() const;

protected:
    /// Sets the text errorString() returns: which setting, which value and why.
    void setErrorString(const QString& text);

    /// The number of the device's options.
    int optionCount() const;
    /// The option at index, or null outside 0..optionCount()-1.
    const DeviceOption* optionAt(int index) const;
    /// Null when the device has no option of that name (or the value is out of range).
    const DeviceOption* optionByName(KnownDeviceOptionName name) const;
    /// The option with the SANE name, or null when there is none.
    const DeviceOption* optionByName(const QString& name) const;
    /// False for a null option or one of another device.
    bool isOptionOwnedByDriver(const DeviceOption* option) const;
    /// Writes through DeviceOption::setValue; false when the driver does not own the option.
    bool setOptionValue(const DeviceOption* option, const QVariant& value);

    /// Publishes the scan source record.
    void scanSourceSettingDataChanged(const ScanSourceSettingData& data);
    /// Publishes the scan area record.
    void scanAreaSettingDataChanged(const ScanAreaSettingData& data);
    /// Publishes the resolution record.
    void scanResolutionSettingDataChanged(const ScanResolutionSettingData& data);
    /// Publishes the scan mode record.
    void scanModeSettingDataChanged(const ScanModeSettingData& data);
    /// Publishes the bit depth record.
    void scanDepthSettingDataChanged(const ScanDepthSettingData& data);
    /// Publishes the colour inversion record.
    void colorInversionSettingDataChanged(const ColorInversionSettingData& data);
    /// Publishes the preview mode record.
    void previewModeSettingDataChanged(const PreviewModeSettingData& data);

private:
    AbstractScanSettingsDriver(const AbstractScanSettingsDriver&) = delete;
    AbstractScanSettingsDriver& operator=(const AbstractScanSettingsDriver&) = delete;
    AbstractScanSettingsDriverPrivate* const d;
};

} // namespace VelorScan

#endif
