// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEFAULTSCANSETTINGSDRIVER_P_H
#define VELORSCAN_DEFAULTSCANSETTINGSDRIVER_P_H

#include <VelorScan/abstractscansettingsdriver.h>
#include <VelorScan/deviceoption.h>

#include <QList>
#include <QObject>
#include <QStringList>

namespace VelorScan {

/// The built-in driver "default": one standard option per setting, the area on the four corners.
class DefaultScanSettingsDriver : public QObject, public AbstractScanSettingsDriver
{
    Q_OBJECT

public:
    explicit DefaultScanSettingsDriver(AbstractScanSettingsDriverPrivate* d);
    ~DefaultScanSettingsDriver() override;

    QString name() const override;
    bool setScanSource(const QString& value) override;
    bool setScanArea(const QRectF& area) override;
    bool setScanResolution(const QString& value) override;
    bool setScanMode(const QString& value) override;
    bool setScanDepth(const QString& value) override;
    bool setColorInversion(bool enabled) override;
    bool setPreviewMode(bool enabled) override;
    void onOptionOwnerChanged(const DeviceOption* option, bool ownedByDriver) override;

private:
    bool isOptionControllable(const DeviceOption* option) const;

    template <typename Record>
    void initSingleOption(
        Record& record, KnownDeviceOptionName name, void (DefaultScanSettingsDriver::*update)());
    template <typename Record>
    void refreshSingleOption(Record& record, bool valueOnly);
    template <typename Record>
    bool setSingleOption(const Record& record, const QString& setting, const QString& value);
    /// Leaves "Cannot set the <setting> to '<value>': <reason>" as the error; false.
    bool refuse(const QString& setting, const QString& value, const QString& reason);

    void initScanArea();
    void updateScanSource();
    void updateScanResolution();
    void updateScanMode();
    void updateScanDepth();
    void updateScanArea(bool resolutionChanged = false);

    void publish(const ScanSourceSettingData& data) { scanSourceSettingDataChanged(data); }
    void publish(const ScanResolutionSettingData& data) { scanResolutionSettingDataChanged(data); }
    void publish(const ScanModeSettingData& data) { scanModeSettingDataChanged(data); }
    void publish(const ScanDepthSettingData& data) { scanDepthSettingDataChanged(data); }

    ScanSourceSettingData scanSource;
    bool scanAreaWriteInProgress = false;
    ScanAreaSettingData scanArea;
    ScanResolutionSettingData scanResolution;
    ScanModeSettingData scanMode;
    ScanDepthSettingData scanDepth;

    // The corners and the resolution found at set-up. Kept apart from the published record so
    // that geometry which is not understood for a while (options invalidated by a failed reload,
    // a backend changing units) is evaluated again at the next notification.
    QList<const DeviceOption*> scanAreaOptions;
    bool scanAreaUnavailablePublished = false;
};

/// Why an option did not take a value: outside its range, not offered, or refused by the device.
QString refusalReason(const DeviceOption* option, const QVariant& value);

/// Offered values of a constraint as texts; wide ranges are thinned out to at most about
/// maxConstraintValueTexts entries, always ending with the maximum.
QStringList constraintValueTexts(const DeviceOption::Constraint& constraint);
constexpr int maxConstraintValueTexts = 10000;

} // namespace VelorScan

#endif
