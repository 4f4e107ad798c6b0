// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANSETTINGS_P_H
#define VELORSCAN_SCANSETTINGS_P_H

#include "settings/scansettingsimpl_p.h"

#include <QMetaObject>
#include <QRectF>
#include <QString>

#include <memory>

namespace VelorScan {

class ScanSettings;

class ScanSettingsPrivate
{
public:
    AbstractScanSettingsDriver* driver() const { return impl ? impl->driver.get() : nullptr; }

    /// Lets go of the device without a word to the facade's observers.
    void detach(ScanSettings* q);
    /// Clears the facade's own error; true when a driver is there to take the call, else the
    /// error says why not.
    bool prepareSet(const QString& setting, const QString& value);

    /// The attachment, null while detached; the facade is its only owner.
    std::unique_ptr<ScanSettingsImpl> impl;
    QMetaObject::Connection deviceClosing;
    /// An error found by the facade itself (no device, no driver, an unreadable area text);
    /// it takes precedence over the driver's text.
    QString errorString;
};

// The names of the settings in error texts ("scan resolution").
QString scanSourceSettingName();
QString scanAreaSettingName();
QString scanResolutionSettingName();
QString scanModeSettingName();
QString scanDepthSettingName();
QString colorInversionSettingName();
QString previewModeSettingName();
/// An area in millimetres in the syntax setScanArea(QString) reads: "100x50+10-5".
QString rectangleText(const QRectF& area);
/// "on" or "off".
QString onOffText(bool enabled);

/// "Cannot set the <setting> to '<value>': <reason>".
QString settingErrorText(const QString& setting, const QString& value, const QString& reason);

/// "" and "false", "no", "off", "0", "-" (any case) are false; every other text is true.
bool textToBool(const QString& text);

/**
 * The rectangle a scan-area text names: the translated "Entire area" gives entireScanArea,
 * a preset name its rectangle, "WxH" or "WxH+X+Y" (signs + or -) a size in millimetres.
 * Anything else gives the empty rectangle (0, 0, 0, 0).
 */
QRectF scanAreaFromText(const QString& text, const QRectF& entireScanArea);

} // namespace VelorScan

#endif
