// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ADDITIONDEVICEINFO_H
#define VELORSCAN_ADDITIONDEVICEINFO_H

#include <VelorScan/deviceinfo.h>
#include <VelorScan/velorscancore_export.h>

#include <QString>

namespace VelorScan {

/**
 * What a device description tells beyond SANE's fields: the network address of a network
 * scanner (with whether it answers) or the USB marker of a USB one.
 */
class VELORSCANCORE_EXPORT AdditionDeviceInfo
{
public:
    /// With ping, checkPing() runs when an address is found; it blocks for about a second.
    AdditionDeviceInfo(const DeviceInfo& info, bool ping);

    /// Reads the address or USB marker of info again, as the constructor does.
    void setDeviceInfo(const DeviceInfo& info, bool ping);
    /// Pings ipAddress once (one second of waiting) and sets reachable; nothing without an address.
    /// Blocks the calling thread; call it away from an interface thread.
    void checkPing();

    QString ipAddress; ///< The network address in the device name; empty for a local device.
    bool isIPv4 = false; ///< ipAddress is an IPv4 address (else IPv6).
    bool reachable = false; ///< The address answered the last checkPing().
    QString usbPath; ///< The USB marker of the device name ("libusb:001:004"); empty for others.
    DeviceInfo deviceInfo; ///< The description this was read from.
};

} // namespace VelorScan

#endif
