// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_USBPATHCHECKER_H
#define VELORSCAN_USBPATHCHECKER_H

#include <VelorScan/velorscancore_export.h>

#include <string>

namespace VelorScan {

/// Recognises USB devices by the markers SANE backends put in their names.
class VELORSCANCORE_EXPORT UsbPathChecker
{
public:
    /// True with the marker in matched; matched is untouched otherwise.
    static bool isUSBPath(const std::string& text, std::string& matched);
};

} // namespace VelorScan

#endif
