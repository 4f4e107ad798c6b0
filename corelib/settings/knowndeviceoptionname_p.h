// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_KNOWNDEVICEOPTIONNAME_P_H
#define VELORSCAN_KNOWNDEVICEOPTIONNAME_P_H

#include <VelorScan/knowndeviceoptionname.h>

#include <QString>

namespace VelorScan {

/// Number of entries of KnownDeviceOptionName.
constexpr int knownDeviceOptionNameCount = 70;

/// The SANE option name; empty for a value outside the enumeration.
QString knownDeviceOptionNameText(KnownDeviceOptionName name);

} // namespace VelorScan

#endif
