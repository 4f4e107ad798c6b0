// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICELISTRECORD_P_H
#define VELORSCAN_DEVICELISTRECORD_P_H

#include <VelorScan/deviceinfo.h>

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QHash>

namespace VelorScan {

/// One known device of the list, in memory and in the cache file.
struct DeviceListEntry
{
    bool hidden = false;
    bool detected = false;
    bool favorite = false;
    DeviceInfo info;

    bool operator==(const DeviceListEntry& other) const
    {
        return hidden == other.hidden && detected == other.detected && favorite == other.favorite
            && info == other.info;
    }
};

/// The unit stored in and loaded from the cache file.
struct DeviceListRecord
{
    QDateTime timestamp;
    int status = -1;
    int numberOfDetectedDevices = 0;
    QHash<QByteArray, DeviceListEntry> entries;

    bool operator==(const DeviceListRecord& other) const
    {
        return timestamp == other.timestamp && timestamp.isValid() == other.timestamp.isValid()
            && status == other.status && numberOfDetectedDevices == other.numberOfDetectedDevices
            && entries == other.entries;
    }
};

/// The SHA-1 digest (20 raw bytes) of the UTF-8 device name: the key of its entry.
QByteArray deviceKey(const QString& name);

/// Reads one record; false (and an empty record) unless the stream is still Ok afterwards, no
/// byte follows the record and every entry is stored once under the key of its name.
bool readDeviceListRecord(QDataStream& stream, DeviceListRecord* record);

} // namespace VelorScan

QDataStream& operator<<(QDataStream& stream, const VelorScan::DeviceInfo& info);
QDataStream& operator>>(QDataStream& stream, VelorScan::DeviceInfo& info);
QDataStream& operator<<(QDataStream& stream, const VelorScan::DeviceListEntry& entry);
QDataStream& operator>>(QDataStream& stream, VelorScan::DeviceListEntry& entry);
QDataStream& operator<<(QDataStream& stream, const VelorScan::DeviceListRecord& record);
QDataStream& operator>>(QDataStream& stream, VelorScan::DeviceListRecord& record);

#endif
