// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/abstractscansettingsdriverfactory.h>

namespace VelorScan {

// Anchors the factory interface's virtual destructor in the library, outside the header.
AbstractScanSettingsDriverFactory::~AbstractScanSettingsDriverFactory() = default;

} // namespace VelorScan
