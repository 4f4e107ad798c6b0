// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANSETTINGDATA_H
#define VELORSCAN_SCANSETTINGDATA_H

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace VelorScan {

class DeviceOption;

// The records a scan settings driver publishes. Each begins with the same three fields:
// available (the device offers the setting in a form the driver understands), editable
// (the driver may change it now) and options (the device options behind it, owned by
// the Device). A default record means "not available". Records are plain values; there is
// no equality operator, and a change notification does not imply changed contents.

struct ScanSourceSettingData
{
    bool available = false;
    bool editable = false;
    QList<const DeviceOption*> options;
    bool autoScanMode = false;
    bool duplexScanMode = false;
    QString value;
    QStringList availableValues;
};

/// Both rectangles are in millimetres, in the device's corner coordinates.
struct ScanAreaSettingData
{
    bool available = false;
    bool editable = false;
    QList<const DeviceOption*> options;
    QRectF scanArea { 0, 0, 0, 0 };
    QRectF entireScanArea { 0, 0, 0, 0 };
};

/// Resolution in dots per inch, as text.
struct ScanResolutionSettingData
{
    bool available = false;
    bool editable = false;
    QList<const DeviceOption*> options;
    QString value;
    QStringList availableValues;
};

struct ScanModeSettingData
{
    bool available = false;
    bool editable = false;
    QList<const DeviceOption*> options;
    QString value;
    QStringList availableValues;
};

struct ScanDepthSettingData
{
    bool available = false;
    bool editable = false;
    QList<const DeviceOption*> options;
    QString value;
    QStringList availableValues;
};

struct ColorInversionSettingData
{
    bool available = false;
    bool editable = false;
    QList<const DeviceOption*> options;
    bool enabled = false;
};

struct PreviewModeSettingData
{
    bool available = false;
    bool editable = false;
    QList<const DeviceOption*> options;
    bool enabled = false;
};

} // namespace VelorScan

#endif
