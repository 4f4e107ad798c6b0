// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ABSTRACTDEVICELISTSTORAGE_P_H
#define VELORSCAN_ABSTRACTDEVICELISTSTORAGE_P_H

#include "discovery/devicelistrecord_p.h"

#include <QString>

#include <functional>

namespace VelorScan {

/// Where a device list keeps its record between processes.
class AbstractDeviceListStorage
{
public:
    virtual ~AbstractDeviceListStorage();
    /// The stored record, or the empty one (status -1, invalid time stamp) when there is none.
    virtual DeviceListRecord load() = 0;
    /// false when the record could not be stored; errorString() then says why.
    virtual bool save(const DeviceListRecord& record) = 0;
    /// Why the last save failed, for users; empty after a successful one.
    virtual QString errorString() const { return QString(); }
};

/// Builds the storage of each new device list, which owns the result. Set at load time to
/// one that builds the per-user cache file storage; tests may replace it.
extern std::function<AbstractDeviceListStorage*()> deviceListStorageFactory;

} // namespace VelorScan

#endif
