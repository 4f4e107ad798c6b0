// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICELISTOUTPUTREADER_P_H
#define VELORSCAN_DEVICELISTOUTPUTREADER_P_H

#include <VelorScan/deviceinfo.h>

#include <QByteArray>
#include <QVector>

class QIODevice;

namespace VelorScan {

/**
 * Reads the enumeration program's output as it arrives: NUL-terminated UTF-8 strings, first
 * a header up to the string holding the marker, then per device its name, vendor, model and
 * type and one further byte. A unit (one header string or one whole record) is taken only
 * once all its bytes are there; until then the read is rolled back and waits for more.
 */
class DeviceListOutputReader
{
public:
    static const char marker[];

    void reset();
    /// Takes every complete unit the device has and leaves the rest in it.
    void read(QIODevice* device);

    bool headerSeen = false;
    QVector<DeviceInfo> foundDevices;
    /// The string being read.
    QByteArray outputBuffer;

private:
    QByteArray m_peekBuffer;
};

} // namespace VelorScan

#endif
