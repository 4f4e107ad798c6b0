// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANSETTINGDATA_H
#define VELORSCAN_SCANSETTINGDATA_H

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace VelorScan {

class DeviceOption;

/**
 * \file
 * The records a scan settings driver publishes. Each begins with the same three fields:
 * available (the device offers the setting in a form the driver understands), editable
 * (the driver may change it now) and options (the device options behind it, owned by
 * the Device). A default record means "not available". Records are plain values; there is
 * no equality operator, and a change notification does not imply changed contents.
 */

/// The scan source (flatbed, feeder, ...).
struct ScanSourceSettingData
{
    bool available = false; ///< The device offers the setting in a form the driver understands.
    bool editable = false; ///< The driver may change the setting now.
    QList<const DeviceOption*> options; ///< The device options behind the setting, owned by the Device.
    bool autoScanMode = false; ///< The source feeds pages by itself (a document feeder).
    bool duplexScanMode = false; ///< The source scans both sides of each sheet.
    QString value; ///< The current source, as the device names it.
    QStringList availableValues; ///< The sources the device offers, in its order.
};

/// Both rectangles are in millimetres, in the device's corner coordinates.
struct ScanAreaSettingData
{
    bool available = false; ///< The device offers the setting in a form the driver understands.
    bool editable = false; ///< The driver may change the setting now.
    QList<const DeviceOption*> options; ///< The device options behind the setting, owned by the Device.
    QRectF scanArea { 0, 0, 0, 0 }; ///< The area that is scanned.
    QRectF entireScanArea { 0, 0, 0, 0 }; ///< The largest area the device can scan.
};

/// Resolution in dots per inch, as text.
struct ScanResolutionSettingData
{
    bool available = false; ///< The device offers the setting in a form the driver understands.
    bool editable = false; ///< The driver may change the setting now.
    QList<const DeviceOption*> options; ///< The device options behind the setting, owned by the Device.
    QString value; ///< The current resolution in dots per inch, as text.
    QStringList availableValues; ///< The resolutions the device allows, in dots per inch.
};

/// The scan mode (Color, Gray, Lineart, ...).
struct ScanModeSettingData
{
    bool available = false; ///< The device offers the setting in a form the driver understands.
    bool editable = false; ///< The driver may change the setting now.
    QList<const DeviceOption*> options; ///< The device options behind the setting, owned by the Device.
    QString value; ///< The current mode, as the device names it.
    QStringList availableValues; ///< The modes the device offers.
};

/// The bits per sample.
struct ScanDepthSettingData
{
    bool available = false; ///< The device offers the setting in a form the driver understands.
    bool editable = false; ///< The driver may change the setting now.
    QList<const DeviceOption*> options; ///< The device options behind the setting, owned by the Device.
    QString value; ///< The current depth in bits per sample, as text.
    QStringList availableValues; ///< The depths the device allows.
};

/// Whether the device inverts the colours of the scanned image.
struct ColorInversionSettingData
{
    bool available = false; ///< The device offers the setting in a form the driver understands.
    bool editable = false; ///< The driver may change the setting now.
    QList<const DeviceOption*> options; ///< The device options behind the setting, owned by the Device.
    bool enabled = false; ///< The colours are inverted.
};

/// Whether the device scans in its fast, low-quality preview mode.
struct PreviewModeSettingData
{
    bool available = false; ///< The device offers the setting in a form the driver understands.
    bool editable = false; ///< The driver may change the setting now.
    QList<const DeviceOption*> options; ///< The device options behind the setting, owned by the Device.
    bool enabled = false; ///< Preview mode is on.
};

} // namespace VelorScan

#endif
