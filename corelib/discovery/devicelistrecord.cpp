// SPDX-License-Identifier: LGPL-2.1-or-later
#include "discovery/devicelistrecord_p.h"

#include <QCryptographicHash>

namespace VelorScan {

QByteArray deviceKey(const QString& name)
{
    return QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1);
}

bool readDeviceListRecord(QDataStream& stream, DeviceListRecord* record)
{
    DeviceListRecord read;
    stream >> read;
    // Time stamps are written in UTC, or as the null time stamp of a list never enumerated. Any
    // other time spec is damage, and some (a time zone Qt does not know, even on a null time
    // stamp) crash Qt when the record is written back.
    const bool nullTimestamp = read.timestamp.isNull() && read.timestamp.timeSpec() == Qt::LocalTime;
    const bool utcTimestamp = read.timestamp.isValid() && read.timestamp.timeSpec() == Qt::UTC;
    if (stream.status() == QDataStream::Ok && !nullTimestamp && !utcTimestamp)
        stream.setStatus(QDataStream::ReadCorruptData);
    // Our own files hold each device once, under the key of its name; anything else is damage
    // that would list a device twice or make it unreachable by name.
    if (stream.status() == QDataStream::Ok) {
        for (auto it = read.entries.cbegin(); it != read.entries.cend(); ++it) {
            if (it.key() != deviceKey(it->info.name) || read.entries.count(it.key()) != 1) {
                stream.setStatus(QDataStream::ReadCorruptData);
                break;
            }
        }
    }
    if (stream.status() != QDataStream::Ok) {
        *record = DeviceListRecord();
        return false;
    }
    *record = std::move(read);
    return true;
}

} // namespace VelorScan

using VelorScan::DeviceInfo;
using VelorScan::DeviceListEntry;
using VelorScan::DeviceListRecord;

QDataStream& operator<<(QDataStream& stream, const DeviceInfo& info)
{
    return stream << info.name << info.vendor << info.model << info.type;
}

QDataStream& operator>>(QDataStream& stream, DeviceInfo& info)
{
    return stream >> info.name >> info.vendor >> info.model >> info.type;
}

QDataStream& operator<<(QDataStream& stream, const DeviceListEntry& entry)
{
    return stream << entry.hidden << entry.detected << entry.favorite << entry.info;
}

QDataStream& operator>>(QDataStream& stream, DeviceListEntry& entry)
{
    return stream >> entry.hidden >> entry.detected >> entry.favorite >> entry.info;
}

QDataStream& operator<<(QDataStream& stream, const DeviceListRecord& record)
{
    return stream << record.timestamp << qint32(record.status) << qint32(record.numberOfDetectedDevices)
                  << record.entries;
}

QDataStream& operator>>(QDataStream& stream, DeviceListRecord& record)
{
    qint32 status = -1;
    qint32 count = 0;
    stream >> record.timestamp >> status >> count >> record.entries;
    record.status = status;
    record.numberOfDetectedDevices = count;
    return stream;
}
