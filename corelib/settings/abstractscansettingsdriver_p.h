// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ABSTRACTSCANSETTINGSDRIVER_P_H
#define VELORSCAN_ABSTRACTSCANSETTINGSDRIVER_P_H

#include <QString>

namespace VelorScan {

class ScanSettingsImpl;

/// What a driver reaches of its attachment. It is a member of that attachment
/// (ScanSettingsImpl::driverPrivate), which also owns the driver, so it lives exactly as long
/// as the driver may use it.
class AbstractScanSettingsDriverPrivate
{
public:
    /// The attachment holding this record; not owned.
    ScanSettingsImpl* impl = nullptr;
    /// The driver's last error text (AbstractScanSettingsDriver::setErrorString).
    QString errorString;
};

} // namespace VelorScan

#endif
