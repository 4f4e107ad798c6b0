// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICELISTSTORAGE_P_H
#define VELORSCAN_DEVICELISTSTORAGE_P_H

#include "discovery/abstractdeviceliststorage_p.h"

#include <QString>

namespace VelorScan {

/**
 * The record in one file, guarded per call by a lock file beside it. A save writes a new file
 * beside the old one and renames it over, so a killed process or a full disk never leaves a
 * truncated list. Only a regular file is read or replaced: a symbolic link, a directory or a
 * device in its place is left alone (load gives the empty record, save fails).
 */
class DeviceListStorage : public AbstractDeviceListStorage
{
public:
    /// "velor-scan/devicelist" in the user's generic cache directory, which is created.
    DeviceListStorage();
    explicit DeviceListStorage(const QString& fileName);
    ~DeviceListStorage() override;

    DeviceListRecord load() override;
    bool save(const DeviceListRecord& record) override;
    QString errorString() const override { return m_errorString; }

    const QString storageFileName;
    const QString lockFileName;

private:
    QString m_errorString;
};

/// The default place of the cache file.
QString defaultDeviceListStorageFileName();

} // namespace VelorScan

#endif
