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

namespace {

// Reads a time stamp as QDataStream writes a QDateTime (date, time of day, time spec), taking
// only what this library writes: a UTC time stamp or the null one. Any other time spec is
// damage; it is refused before Qt builds a time zone from the file's bytes (a zone Qt does
// not know crashes Qt when the record is written back).
void readTimestamp(QDataStream& stream, QDateTime* timestamp)
{
    QDate date;
    QTime time;
    qint8 spec = 0;
    stream >> date >> time >> spec;
    if (stream.status() != QDataStream::Ok)
        return;
    if (spec == qint8(Qt::UTC) && date.isValid() && time.isValid())
        *timestamp = QDateTime(date, time, Qt::UTC);
    else if (spec == qint8(Qt::LocalTime) && date.isNull() && time.isNull())
        *timestamp = QDateTime();
    else
        stream.setStatus(QDataStream::ReadCorruptData);
}

} // namespace

QDataStream& operator>>(QDataStream& stream, DeviceListRecord& record)
{
    qint32 status = -1;
    qint32 count = 0;
    readTimestamp(stream, &record.timestamp);
    stream >> status >> count >> record.entries;
    record.status = status;
    record.numberOfDetectedDevices = count;
    return stream;
}
