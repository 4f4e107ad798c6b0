// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANSETTINGS_H
#define VELORSCAN_SCANSETTINGS_H

#include <VelorScan/abstractscansettingsdriverfactory.h>
#include <VelorScan/knowndeviceoptionname.h>
#include <VelorScan/scansettingdata.h>
#include <VelorScan/velorscancore_export.h>

#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>

namespace VelorScan {

class Device;
class DeviceOption;
class ScanSettingsPrivate;

// Display texts of the records, used by ScanSettings::ScanSetting<T>.
VELORSCANCORE_EXPORT QString scanSettingValueText(const ScanSourceSettingData& data);
VELORSCANCORE_EXPORT QString scanSettingValueText(const ScanAreaSettingData& data);
VELORSCANCORE_EXPORT QString scanSettingValueText(const ScanResolutionSettingData& data);
VELORSCANCORE_EXPORT QString scanSettingValueText(const ScanModeSettingData& data);
VELORSCANCORE_EXPORT QString scanSettingValueText(const ScanDepthSettingData& data);
VELORSCANCORE_EXPORT QString scanSettingValueText(const ColorInversionSettingData& data);
VELORSCANCORE_EXPORT QString scanSettingValueText(const PreviewModeSettingData& data);
VELORSCANCORE_EXPORT QStringList scanSettingAvailableValues(const ScanSourceSettingData& data);
VELORSCANCORE_EXPORT QStringList scanSettingAvailableValues(const ScanAreaSettingData& data);
VELORSCANCORE_EXPORT QStringList scanSettingAvailableValues(const ScanResolutionSettingData& data);
VELORSCANCORE_EXPORT QStringList scanSettingAvailableValues(const ScanModeSettingData& data);
VELORSCANCORE_EXPORT QStringList scanSettingAvailableValues(const ScanDepthSettingData& data);
VELORSCANCORE_EXPORT QStringList scanSettingAvailableValues(const ColorInversionSettingData& data);
VELORSCANCORE_EXPORT QStringList scanSettingAvailableValues(const PreviewModeSettingData& data);

/**
 * Seven high-level settings of an open Device: scan source, scan area, resolution, scan mode,
 * bit depth, colour inversion and preview mode. Each is read as a record with its current value
 * and offered values as texts and changed by text or typed value; a replaceable driver maps
 * them onto the device's options.
 *
 * The facade is used from the device's thread. It detaches itself (and emits the seven setting
 * signals) when the attached device starts closing; setters then return false and getters give
 * default records until another open device is attached.
 */
class VELORSCANCORE_EXPORT ScanSettings : public QObject
{
    Q_OBJECT

public:
    /// A record with its display texts. The record's fields stay readable through it.
    template <typename T>
    class ScanSetting : public T
    {
    public:
        ScanSetting() = default;
        ScanSetting(const T& data)
            : T(data)
        { }

        /// The current value as text: for the area a preset name, the translated
        /// "Entire area" or empty; for the two boolean settings "on"/"off" (empty when
        /// not available).
        QString value() const { return scanSettingValueText(static_cast<const T&>(*this)); }
        /// The offered values as texts; for the area "Entire area" followed by every preset
        /// that fits the entire area.
        QStringList availableValues() const
        {
            return scanSettingAvailableValues(static_cast<const T&>(*this));
        }
    };

    class ScanSourceSetting : public ScanSetting<ScanSourceSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        bool isAutoScanModeEnabled() const { return autoScanMode; }
        bool isDuplexScanModeEnabled() const { return duplexScanMode; }
    };

    class ScanAreaSetting : public ScanSetting<ScanAreaSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        /// In millimetres.
        QRectF scanArea() const { return ScanAreaSettingData::scanArea; }
        QRectF entireScanArea() const { return ScanAreaSettingData::entireScanArea; }
    };

    class ColorInversionSetting : public ScanSetting<ColorInversionSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        bool isEnabled() const { return enabled; }
    };

    class PreviewModeSetting : public ScanSetting<PreviewModeSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        bool isEnabled() const { return enabled; }
    };

    explicit ScanSettings(QObject* parent = nullptr);
    ~ScanSettings() override;

    /**
     * Attaches to an open device: a new driver is made and the seven setting signals are
     * emitted. Every option starts owned by the driver, also when the same device is attached
     * again. A null or closed device detaches silently.
     */
    void setDevice(Device* device);
    Device* device();
    const Device* device() const;

    int optionCount() const;
    DeviceOption* optionAt(int index);
    const DeviceOption* optionAt(int index) const;
    DeviceOption* optionByName(const QString& name);
    const DeviceOption* optionByName(const QString& name) const;
    DeviceOption* optionByName(KnownDeviceOptionName name);
    const DeviceOption* optionByName(KnownDeviceOptionName name) const;

    /// Takes an option away from the driver (false) or gives it back (true); emits
    /// optionOwnerChanged() when the owner changes. Options of other devices are ignored.
    void setOptionOwner(const DeviceOption* option, bool ownedByDriver);
    bool isOptionOwnedByDriver(const DeviceOption* option) const;

    ScanSourceSetting scanSource() const;
    ScanAreaSetting scanArea() const;
    ScanSetting<ScanResolutionSettingData> scanResolution() const;
    ScanSetting<ScanModeSettingData> scanMode() const;
    ScanSetting<ScanDepthSettingData> scanDepth() const;
    ColorInversionSetting colorInversion() const;
    PreviewModeSetting previewMode() const;

    // The setters return false when detached, without a driver, or when the driver could not
    // apply the value; scanArea().availableValues() and the others list what is offered.
    bool setScanSource(const QString& value);
    /// area in millimetres.
    bool setScanArea(const QRectF& area);
    /**
     * text is the translated "Entire area", a preset name of scanArea().availableValues()
     * (exact, e.g. "A4" or "A4 Landscape"), or a size in millimetres "WxH" with an optional
     * offset "+X+Y" (each sign + or -), e.g. "210x297" or "100x50+10-5".
     */
    bool setScanArea(const QString& text);
    bool setScanResolution(const QString& value);
    bool setScanResolution(int value);
    bool setScanMode(const QString& value);
    bool setScanDepth(const QString& value);
    bool setScanDepth(int value);
    bool setColorInversion(bool enabled);
    /// "", "false", "no", "off", "0" and "-" (any case) are false, every other text true.
    bool setColorInversion(const QString& value);
    bool setPreviewMode(bool enabled);
    bool setPreviewMode(const QString& value);

    /// The driver's last error text; empty when detached or without a driver.
    QString errorString() const;
    /// The driver's name ("default" for the built-in one); empty when detached or without a driver.
    QString scanSettingsDriverName() const;

    /**
     * Replaces the process-wide driver factory (the previous one is destroyed). Attached
     * facades keep their drivers; the new factory is used from the next setDevice() on. An
     * empty pointer leaves later attachments without a driver. Call from the thread that
     * attaches devices, not while one is being attached.
     */
    static void setScanSettingsDriverFactory(std::unique_ptr<AbstractScanSettingsDriverFactory>&& factory);

Q_SIGNALS:
    void optionOwnerChanged(const VelorScan::DeviceOption* option);
    void scanSourceSettingChanged();
    void scanAreaSettingChanged();
    void scanResolutionSettingChanged();
    void scanModeSettingChanged();
    void scanDepthSettingChanged();
    void colorInversionSettingChanged();
    void previewModeSettingChanged();

private:
    void emitAllSettingsChanged();
    Q_DISABLE_COPY(ScanSettings)
    const std::unique_ptr<ScanSettingsPrivate> d;
};

} // namespace VelorScan

#endif
