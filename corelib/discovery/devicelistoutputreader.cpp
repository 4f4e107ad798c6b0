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

namespace {

// The end of the NUL-terminated string at from, or -1 when its terminator has not arrived.
int stringEnd(const QByteArray& data, int from)
{
    return from <= data.size() ? data.indexOf('\0', from) : -1;
}

} // namespace

void DeviceListOutputReader::read(QIODevice* device)
{
    // The bytes that have arrived are looked at in a read transaction (a peek) and only whole
    // units are taken from the device: one header string, or one record of four strings and
    // its trailing byte. An incomplete unit stays in the device for the next call.
    // The peek buffer keeps its capacity from call to call.
    QByteArray& data = m_peekBuffer;
    data.resize(int(qMin<qint64>(device->bytesAvailable(), 0x7fffffff)));
    data.resize(int(qMax<qint64>(0, device->peek(data.data(), data.size()))));
    int taken = 0;
    while (taken < data.size()) {
        if (!headerSeen) {
            const int end = stringEnd(data, taken);
            if (end < 0)
                break;
            outputBuffer = data.mid(taken, end - taken);
            headerSeen = outputBuffer.contains(marker);
            taken = end + 1;
            continue;
        }
        QString fields[4];
        int at = taken;
        bool complete = true;
        for (QString& field : fields) {
            const int end = stringEnd(data, at);
            if (end < 0) {
                complete = false;
                break;
            }
            outputBuffer = data.mid(at, end - at);
            // An empty string stands for a null one.
            field = outputBuffer.isEmpty() ? QString() : QString::fromUtf8(outputBuffer);
            at = end + 1;
        }
        // The byte after the four strings closes the record; its value carries nothing.
        if (!complete || at >= data.size())
            break;
        foundDevices.append(DeviceInfo { fields[0], fields[1], fields[2], fields[3] });
        taken = at + 1;
    }
    outputBuffer.clear();
    if (taken > 0)
        device->skip(taken);
}

} // namespace VelorScan
