// SPDX-License-Identifier: LGPL-2.1-or-later
// The loader of the device list file. A file that loads must write back to bytes that load to
// the same record; one that does not load must leave the empty record.
#include "discovery/devicelistrecord_p.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    VelorScan::DeviceListRecord record;
    if (!VelorScan::readDeviceListRecord(stream, &record)) {
        if (!(record == VelorScan::DeviceListRecord()))
            std::abort();
        return 0;
    }
    QByteArray written;
    {
        QDataStream out(&written, QIODevice::WriteOnly);
        out << record;
    }
    QDataStream again(written);
    VelorScan::DeviceListRecord reread;
    if (!VelorScan::readDeviceListRecord(again, &reread) || !(reread == record))
        std::abort();
    return 0;
}
