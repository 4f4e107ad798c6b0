// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICEINFO_H
#define VELORSCAN_DEVICEINFO_H

#include "velorscancore_export.h"

#include <QMetaType>
#include <QString>

namespace VelorScan {

/**
 * One scanner as SANE enumerates it. name is the SANE device name that Device::open takes;
 * vendor, model and type are SANE's descriptive strings. A default DeviceInfo has four null
 * strings.
 */
struct VELORSCANCORE_EXPORT DeviceInfo
{
    QString name; ///< The SANE device name, such as "test:0".
    QString vendor; ///< The maker.
    QString model; ///< The model name.
    QString type; ///< The kind of device, such as "flatbed scanner".

    /// Field by field, telling a null string from an empty one.
    bool operator==(const DeviceInfo& other) const;
    /// Whether a field differs, as operator== compares them.
    bool operator!=(const DeviceInfo& other) const { return !(*this == other); }
};

} // namespace VelorScan

Q_DECLARE_METATYPE(VelorScan::DeviceInfo)

#endif
