// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/defaultscansettingsdriverfactory.h>

#include "settings/defaultscansettingsdriver_p.h"

namespace VelorScan {

// Builds the same driver whatever the device name; d must be ready, as the driver's constructor
// already uses it.
std::unique_ptr<AbstractScanSettingsDriver> DefaultScanSettingsDriverFactory::create(
    const QString&, AbstractScanSettingsDriverPrivate* d)
{
    return std::make_unique<DefaultScanSettingsDriver>(d);
}

} // namespace VelorScan
