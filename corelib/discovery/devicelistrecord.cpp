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
    // The file holds one record and nothing after it: bytes that follow are damage, and a
    // valid header before them proves nothing about the list.
    if (stream.status() == QDataStream::Ok && !stream.atEnd())
        stream.setStatus(QDataStream::ReadCorruptData);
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

// Reads a time stamp as QDataStream writes a QDateTime (date, time of day, Qt::TimeSpec), taking
// only what this library writes: a UTC time stamp or the null one. Any other kind of time is
// damage; it is refused before Qt builds a time zone from the file's bytes (a zone Qt does
// not know crashes Qt when the record is written back).
void readTimestamp(QDataStream& stream, QDateTime* timestamp)
{
    QDate date;
    QTime time;
    qint8 timeSpec = 0;
    stream >> date >> time >> timeSpec;
    if (stream.status() != QDataStream::Ok)
        return;
    if (timeSpec == qint8(Qt::UTC) && date.isValid() && time.isValid())
        *timestamp = QDateTime(date, time, Qt::UTC);
    else if (timeSpec == qint8(Qt::LocalTime) && date.isNull() && time.isNull())
        *timestamp = QDateTime();
    else
        stream.setStatus(QDataStream::ReadCorruptData);
}

// The lengths of byte arrays and strings are checked against the bytes that are left before
// anything is allocated, so a damaged length cannot make a load allocate megabytes.
bool readBytes(QDataStream& stream, QByteArray* bytes, bool* isNull)
{
    quint32 length = 0;
    stream >> length;
    if (stream.status() != QDataStream::Ok)
        return false;
    *isNull = length == 0xffffffffu;
    if (*isNull) {
        bytes->clear();
        return true;
    }
    QIODevice* device = stream.device();
    if (device && !device->isSequential() && qint64(length) > device->bytesAvailable()) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    bytes->resize(int(qMin<quint32>(length, 0x7fffffff)));
    if (stream.readRawData(bytes->data(), bytes->size()) != bytes->size()) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    return true;
}

bool readString(QDataStream& stream, QString* string)
{
    QByteArray bytes;
    bool isNull = false;
    if (!readBytes(stream, &bytes, &isNull))
        return false;
    if (isNull) {
        *string = QString();
        return true;
    }
    if (bytes.size() % 2 != 0) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    QString result(bytes.size() / 2, Qt::Uninitialized);
    const bool bigEndian = stream.byteOrder() == QDataStream::BigEndian;
    for (int i = 0; i < result.size(); ++i) {
        const uchar a = uchar(bytes.at(2 * i));
        const uchar b = uchar(bytes.at(2 * i + 1));
        result[i] = QChar(bigEndian ? ushort(a << 8 | b) : ushort(b << 8 | a));
    }
    // A length of 0 is an empty string, not a null one.
    *string = bytes.isEmpty() ? QStringLiteral("") : result;
    return true;
}

} // namespace

QDataStream& operator>>(QDataStream& stream, DeviceListRecord& record)
{
    qint32 status = -1;
    qint32 count = 0;
    quint32 entries = 0;
    readTimestamp(stream, &record.timestamp);
    stream >> status >> count >> entries;
    record.entries.clear();
    for (quint32 i = 0; i < entries && stream.status() == QDataStream::Ok; ++i) {
        QByteArray key;
        bool nullKey = false;
        DeviceListEntry entry;
        qint8 hidden = 0;
        qint8 detected = 0;
        qint8 favorite = 0;
        if (!readBytes(stream, &key, &nullKey))
            break;
        stream >> hidden >> detected >> favorite;
        if (!readString(stream, &entry.info.name) || !readString(stream, &entry.info.vendor)
            || !readString(stream, &entry.info.model) || !readString(stream, &entry.info.type))
            break;
        entry.hidden = hidden != 0;
        entry.detected = detected != 0;
        entry.favorite = favorite != 0;
        // Each device once, under the key of its name: anything else would list a device twice
        // or make it unreachable by name.
        if (record.entries.contains(key) || key != VelorScan::deviceKey(entry.info.name)) {
            stream.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        record.entries.insert(key, entry);
    }
    record.status = status;
    record.numberOfDetectedDevices = count;
    return stream;
}
