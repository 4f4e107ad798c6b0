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

/// \name Display texts of the records, used by ScanSettings::ScanSetting<T>
/// scanSettingValueText() gives the current value, scanSettingAvailableValues() the offered ones.
///@{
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
///@}

/**
 * Seven high-level settings of an open Device: scan source, scan area, resolution, scan mode,
 * bit depth, colour inversion and preview mode. Each is read as a record with its current value
 * and offered values as texts and changed by text or typed value; a replaceable driver maps
 * them onto the device's options.
 *
 * The facade belongs to the thread of the Device object it is attached to (in an application the
 * interface thread, where the device was created), not to the device's worker thread; all its
 * calls and signals happen there. It detaches itself (and emits the seven setting signals) when
 * the attached device starts closing; setters then return false and getters give default
 * records until another open device is attached.
 *
 * A setter that fails leaves "Cannot set the <setting> to '<value>': <reason>" in
 * errorString() (no open device, the device has no such setting, the value is outside the
 * range, the device refused it ...); one that succeeds clears it. When the device adjusts a
 * value (a resolution rounded to what it offers), the setting's record tells the value
 * actually set.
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
        /// An empty record: not available.
        ScanSetting() = default;
        /// The record data with its display texts.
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

    /// The scan source record.
    class ScanSourceSetting : public ScanSetting<ScanSourceSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        /// Whether the current source feeds pages by itself (a document feeder).
        bool isAutoScanModeEnabled() const { return autoScanMode; }
        /// Whether the current source scans both sides of each sheet.
        bool isDuplexScanModeEnabled() const { return duplexScanMode; }
    };

    /// The scan area record.
    class ScanAreaSetting : public ScanSetting<ScanAreaSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        /// In millimetres.
        QRectF scanArea() const { return ScanAreaSettingData::scanArea; }
        /// The largest area the device can scan, in millimetres.
        QRectF entireScanArea() const { return ScanAreaSettingData::entireScanArea; }
    };

    /// The colour inversion record.
    class ColorInversionSetting : public ScanSetting<ColorInversionSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        /// Whether the colours are inverted.
        bool isEnabled() const { return enabled; }
    };

    /// The preview mode record.
    class PreviewModeSetting : public ScanSetting<PreviewModeSettingData>
    {
    public:
        using ScanSetting::ScanSetting;
        /// Whether preview mode is on.
        bool isEnabled() const { return enabled; }
    };

    /// A facade without a device; attach one with setDevice().
    explicit ScanSettings(QObject* parent = nullptr);
    ~ScanSettings() override;

    /**
     * Attaches to an open device: a new driver is made and the seven setting signals are
     * emitted. Every option starts owned by the driver, also when the same device is attached
     * again. Null detaches. A device that is not open detaches too, with a warning in the
     * log: open it first. The facade does not own the device.
     */
    void setDevice(Device* device);
    /// The attached device, or null when detached.
    Device* device();
    /// The attached device, or null when detached.
    const Device* device() const;

    /// The number of the attached device's options; 0 when detached.
    int optionCount() const;
    /// The option at index, or null outside 0..optionCount()-1 or when detached.
    DeviceOption* optionAt(int index);
    /// The option at index, or null outside 0..optionCount()-1 or when detached.
    const DeviceOption* optionAt(int index) const;
    /// The option with the SANE name, or null when there is none or when detached.
    DeviceOption* optionByName(const QString& name);
    /// The option with the SANE name, or null when there is none or when detached.
    const DeviceOption* optionByName(const QString& name) const;
    /// The option with the well-known name, or null when the device has none or when detached.
    DeviceOption* optionByName(KnownDeviceOptionName name);
    /// The option with the well-known name, or null when the device has none or when detached.
    const DeviceOption* optionByName(KnownDeviceOptionName name) const;

    /// Takes an option away from the driver (false) or gives it back (true); emits
    /// optionOwnerChanged() when the owner changes. Options of other devices are ignored.
    void setOptionOwner(const DeviceOption* option, bool ownedByDriver);
    /// Whether the driver owns the option (true until setOptionOwner() takes it away).
    bool isOptionOwnedByDriver(const DeviceOption* option) const;

    /// The scan source; a default record when detached.
    ScanSourceSetting scanSource() const;
    /// The scan area; a default record when detached.
    ScanAreaSetting scanArea() const;
    /// The resolution; a default record when detached.
    ScanSetting<ScanResolutionSettingData> scanResolution() const;
    /// The scan mode; a default record when detached.
    ScanSetting<ScanModeSettingData> scanMode() const;
    /// The bit depth; a default record when detached.
    ScanSetting<ScanDepthSettingData> scanDepth() const;
    /// Colour inversion; a default record when detached.
    ColorInversionSetting colorInversion() const;
    /// Preview mode; a default record when detached.
    PreviewModeSetting previewMode() const;

    /// \name Setters
    /// Each returns true when the driver applied the value; false when detached, without a
    /// driver, or when the driver could not apply it, and errorString() then says which setting,
    /// which value and why. scanSource().availableValues() and the others list what is offered.
    ///@{

    /// Selects a source of scanSource().availableValues() by its name.
    bool setScanSource(const QString& value);
    /// area in millimetres.
    bool setScanArea(const QRectF& area);
    /**
     * text is the translated "Entire area", a preset name of scanArea().availableValues()
     * (exact, e.g. "A4" or "A4 Landscape"), or a size in millimetres "WxH" with an optional
     * offset "+X+Y" (each sign + or -), e.g. "210x297" or "100x50+10-5".
     */
    bool setScanArea(const QString& text);
    /// Sets the resolution from its text in dots per inch.
    bool setScanResolution(const QString& value);
    /// Sets the resolution in dots per inch.
    bool setScanResolution(int value);
    /// Selects a mode of scanMode().availableValues() by its name.
    bool setScanMode(const QString& value);
    /// Sets the bits per sample from their text.
    bool setScanDepth(const QString& value);
    /// Sets the bits per sample.
    bool setScanDepth(int value);
    /// Turns colour inversion on or off.
    bool setColorInversion(bool enabled);
    /// "", "false", "no", "off", "0" and "-" (any case) are false, every other text true.
    bool setColorInversion(const QString& value);
    /// Turns preview mode on or off.
    bool setPreviewMode(bool enabled);
    /// Turns preview mode on or off from a text read as for setColorInversion().
    bool setPreviewMode(const QString& value);
    ///@}

    /// Why the last setter failed (see above); empty after a setter that succeeded.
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
    /// setOptionOwner() gave option to the driver or took it away.
    void optionOwnerChanged(const VelorScan::DeviceOption* option);
    /// The scan source record may have changed (also on attaching and detaching).
    void scanSourceSettingChanged();
    /// The scan area record may have changed.
    void scanAreaSettingChanged();
    /// The resolution record may have changed.
    void scanResolutionSettingChanged();
    /// The scan mode record may have changed.
    void scanModeSettingChanged();
    /// The bit depth record may have changed.
    void scanDepthSettingChanged();
    /// The colour inversion record may have changed.
    void colorInversionSettingChanged();
    /// The preview mode record may have changed.
    void previewModeSettingChanged();

private:
    Q_DISABLE_COPY(ScanSettings)
    const std::unique_ptr<ScanSettingsPrivate> d;
};

} // namespace VelorScan

#endif
