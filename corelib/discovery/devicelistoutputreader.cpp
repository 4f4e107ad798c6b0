// SPDX-License-Identifier: LGPL-2.1-or-later
#include "discovery/devicelistoutputreader_p.h"

#include <QIODevice>

namespace VelorScan {

const char DeviceListOutputReader::marker[] = "This is scanner list from separate process";

void DeviceListOutputReader::reset()
{
    headerSeen = false;
    foundDevices.clear();
    outputBuffer.clear();
}

bool DeviceListOutputReader::readString(QIODevice* device)
{
    outputBuffer.clear();
    char c = 0;
    while (device->getChar(&c)) {
        if (c == '\0')
            return true;
        outputBuffer.append(c);
    }
    return false;
}

bool DeviceListOutputReader::readRecord(QIODevice* device)
{
    QString fields[4];
    for (QString& field : fields) {
        if (!readString(device))
            return false;
        // An empty string stands for a null one.
        field = outputBuffer.isEmpty() ? QString() : QString::fromUtf8(outputBuffer);
    }
    char ignored = 0;
    if (!device->getChar(&ignored))
        return false;
    foundDevices.append(DeviceInfo { fields[0], fields[1], fields[2], fields[3] });
    return true;
}

void DeviceListOutputReader::read(QIODevice* device)
{
    while (device->bytesAvailable() > 0) {
        device->startTransaction();
        const bool complete = headerSeen ? readRecord(device) : readString(device);
        if (!complete) {
            device->rollbackTransaction();
            outputBuffer.clear();
            return;
        }
        device->commitTransaction();
        if (!headerSeen && outputBuffer.contains(marker))
            headerSeen = true;
        outputBuffer.clear();
    }
}

} // namespace VelorScan
