// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANSTATUS_H
#define VELORSCAN_SCANSTATUS_H

#include <VelorScan/velorscancore_export.h>

#include <QDebug>
#include <QMetaType>
#include <QObject>

namespace VelorScan {

// The namespace's meta-object, which gives its enumerations their names (QMetaEnum, settings).
Q_NAMESPACE_EXPORT(VELORSCANCORE_EXPORT)

/// Result of a scan, carried by Device::scanFinished and ScanProcess::finished.
enum ScanStatus : int {
    Ok = 0,
    AccessDenied = 1,
    Jammed = 2,
    NoDocuments = 3,
    CoverOpen = 4,
    Cancelled = 5,
    Failed = 6,
};
Q_ENUM_NS(ScanStatus)

/// Result of Device::open.
enum class OpenStatus : int {
    Ok = 0,
    AccessDenied = 1,
    Failed = 2,
};
Q_ENUM_NS(OpenStatus)

} // namespace VelorScan

/// Writes the enumerator name ("Jammed"); a value outside the enumeration writes nothing.
VELORSCANCORE_EXPORT QDebug operator<<(QDebug debug, VelorScan::ScanStatus status);
/// Writes the enumerator name ("AccessDenied"); a value outside the enumeration writes nothing.
VELORSCANCORE_EXPORT QDebug operator<<(QDebug debug, VelorScan::OpenStatus status);

Q_DECLARE_METATYPE(VelorScan::ScanStatus)

#endif
