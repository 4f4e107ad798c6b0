// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEFAULTSCANSETTINGSDRIVERFACTORY_H
#define VELORSCAN_DEFAULTSCANSETTINGSDRIVERFACTORY_H

#include <VelorScan/abstractscansettingsdriverfactory.h>
#include <VelorScan/velorscancore_export.h>

namespace VelorScan {

/**
 * Makes the built-in driver "default" for every device: source, area, resolution, mode and
 * depth on the standard SANE options ("source", "tl-x" ... "br-y", "resolution", "mode",
 * "depth"); colour inversion and preview mode are never available. It is the process-wide
 * factory unless another one is installed.
 */
class VELORSCANCORE_EXPORT DefaultScanSettingsDriverFactory : public AbstractScanSettingsDriverFactory
{
public:
    std::unique_ptr<AbstractScanSettingsDriver> create(
        const QString& deviceName, AbstractScanSettingsDriverPrivate* d) override;
};

} // namespace VelorScan

#endif
