// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings/scanareapresets_p.h"
#include <VelorScan/scansettings.h>

namespace VelorScan {

namespace {

// Turns the records a driver publishes into display texts, one overload set giving the current
// value and the other the offered ones, chosen by record type. Source, resolution, mode and depth
// records already hold their texts, which are handed out unchanged. Area texts are worked out from
// the shared preset table, so initScanAreaPresets() must have run. The two boolean settings share
// helpers that give nothing while the setting is unavailable.
QString onOffValue(bool available, bool enabled)
{
    return available ? onOffTexts().at(enabled ? 1 : 0) : QString();
}

QStringList onOffValues(bool available) { return available ? onOffTexts() : QStringList(); }

} // namespace

QString scanSettingValueText(const ScanSourceSettingData& data) { return data.value; }

QString scanSettingValueText(const ScanAreaSettingData& data)
{
    const QHash<QString, QRectF>& presets = scanAreaPresets();
    // The hash is keyed by name, so finding a name for a rectangle needs a scan of the values. All
    // four edges must match: an area of a preset's size at another position does not get its name.
    for (auto it = presets.cbegin(); it != presets.cend(); ++it) {
        if (sameScanArea(it.value(), data.scanArea))
            return it.key();
    }
    // Tested after the presets, so a glass that matches a preset is reported under the preset's
    // name.
    if (sameScanArea(data.scanArea, data.entireScanArea))
        return entireAreaText();
    return QString();
}

QString scanSettingValueText(const ScanResolutionSettingData& data) { return data.value; }

QString scanSettingValueText(const ScanModeSettingData& data) { return data.value; }

QString scanSettingValueText(const ScanDepthSettingData& data) { return data.value; }

QString scanSettingValueText(const ColorInversionSettingData& data)
{
    return onOffValue(data.available, data.enabled);
}

QString scanSettingValueText(const PreviewModeSettingData& data)
{
    return onOffValue(data.available, data.enabled);
}

QStringList scanSettingAvailableValues(const ScanSourceSettingData& data) { return data.availableValues; }

QStringList scanSettingAvailableValues(const ScanAreaSettingData& data)
{
    const QRectF& entire = data.entireScanArea;
    // Written as a negated test so that NaN sizes are turned away as well as zero ones. A default
    // record therefore offers nothing, not even the entire area.
    if (!(entire.width() > 0 && entire.height() > 0))
        return QStringList();

    QStringList values { entireAreaText() };
    const QHash<QString, QRectF>& presets = scanAreaPresets();
    for (const QString& name : scanAreaPresetNames()) {
        const QRectF preset = presets.value(name, QRectF(0, 0, 0, 0));
        // Only sizes are compared, not positions. On a 215.9 x 297 mm glass a 210 x 297 preset is
        // offered, but its 297 x 210 counterpart is not, as 297 exceeds 215.901.
        if (scanAreaSizeFits(preset.size(), entire.size()))
            values.append(name);
    }
    return values;
}

QStringList scanSettingAvailableValues(const ScanResolutionSettingData& data) { return data.availableValues; }

QStringList scanSettingAvailableValues(const ScanModeSettingData& data) { return data.availableValues; }

QStringList scanSettingAvailableValues(const ScanDepthSettingData& data) { return data.availableValues; }

QStringList scanSettingAvailableValues(const ColorInversionSettingData& data)
{
    return onOffValues(data.available);
}

QStringList scanSettingAvailableValues(const PreviewModeSettingData& data)
{
    return onOffValues(data.available);
}

} // namespace VelorScan
