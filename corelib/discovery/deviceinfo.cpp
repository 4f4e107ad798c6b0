// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/deviceinfo.h>

namespace VelorScan {

namespace {

// Compares device descriptions field by field; QString's == takes null and empty strings as equal,
// so the null state is compared as well.
bool sameString(const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; }

} // namespace

bool DeviceInfo::operator==(const DeviceInfo& other) const
{
    return sameString(name, other.name) && sameString(vendor, other.vendor) && sameString(model, other.model)
        && sameString(type, other.type);
}

} // namespace VelorScan
