// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ABSTRACTSCANSETTINGSDRIVERFACTORY_H
#define VELORSCAN_ABSTRACTSCANSETTINGSDRIVERFACTORY_H

#include <VelorScan/abstractscansettingsdriver.h>
#include <VelorScan/velorscancore_export.h>

#include <QString>

#include <memory>

namespace VelorScan {

/**
 * Makes the driver of each attachment of a ScanSettings. Install one process-wide with
 * ScanSettings::setScanSettingsDriverFactory().
 */
class VELORSCANCORE_EXPORT AbstractScanSettingsDriverFactory
{
public:
    virtual ~AbstractScanSettingsDriverFactory();

    /**
     * deviceName is the SANE name of the device (Device::name()), so a factory may pick a
     * driver per model; d must be passed on to the driver's constructor. A null result
     * leaves the facade without a driver: its setters then return false.
     */
    virtual std::unique_ptr<AbstractScanSettingsDriver> create(
        const QString& deviceName, AbstractScanSettingsDriverPrivate* d)
        = 0;
};

} // namespace VelorScan

#endif
