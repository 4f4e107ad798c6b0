// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/additiondeviceinfo.h>

#include <VelorScan/ipchecker.h>
#include <VelorScan/ipextractor.h>
#include <VelorScan/pingchecker.h>
#include <VelorScan/usbpathchecker.h>

namespace VelorScan {

// Looks for a network address in the name, type and model strings of a device, in that order, and
// for a USB marker only when none of them holds one. The constructor hands over to
// setDeviceInfo(), which may block in checkPing().
AdditionDeviceInfo::AdditionDeviceInfo(const DeviceInfo& info, bool ping) { setDeviceInfo(info, ping); }

void AdditionDeviceInfo::setDeviceInfo(const DeviceInfo& info, bool ping)
{
    const std::string name = info.name.toStdString();
    const std::string model = info.model.toStdString();
    std::string address = IPExtractor::extractIP(name);
    if (address.empty())
        address = IPExtractor::extractIP(info.type.toStdString());
    if (address.empty())
        address = IPExtractor::extractIP(model);
    ipAddress = QString::fromStdString(address);
    isIPv4 = IPChecker::isIPv4(address);

    if (!address.empty()) {
        // ipAddress must be set by now, since checkPing() reads the member.
        if (ping)
            checkPing();
    } else {
        std::string matched;
        // The name is tried first; the model is looked at only when the name has no marker.
        if (UsbPathChecker::isUSBPath(name, matched) || UsbPathChecker::isUSBPath(model, matched))
            usbPath = QString::fromStdString(matched);
    }
    deviceInfo = info;
}

void AdditionDeviceInfo::checkPing()
{
    if (!ipAddress.isEmpty())
        reachable = PingChecker::pingHost(ipAddress.toStdString(), 1, 1);
}

} // namespace VelorScan
