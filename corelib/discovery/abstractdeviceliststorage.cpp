// SPDX-License-Identifier: LGPL-2.1-or-later
#include "discovery/abstractdeviceliststorage_p.h"

namespace VelorScan {

AbstractDeviceListStorage::~AbstractDeviceListStorage() = default;

} // namespace VelorScan
