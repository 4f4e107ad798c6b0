// SPDX-License-Identifier: LGPL-2.1-or-later
#include "discovery/abstractdevicelisthelperprocess_p.h"

namespace VelorScan {

// Holds only the constructor, which passes parent on to QObject, and the destructor of the
// enumeration interface.
AbstractDeviceListHelperProcess::AbstractDeviceListHelperProcess(QObject* parent)
    : QObject(parent)
{ }

AbstractDeviceListHelperProcess::~AbstractDeviceListHelperProcess() = default;

} // namespace VelorScan
