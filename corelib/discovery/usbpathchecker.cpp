// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/usbpathchecker.h>

#include <regex>

namespace VelorScan {

bool UsbPathChecker::isUSBPath(const std::string& text, std::string& matched)
{
    // The dots of the loopback address match any character, as they always have.
    static const std::regex expression(
        R"((?:usb:[0-9a-fA-F]{1,4}:[0-9a-fA-F]{1,4}|(USB)|127.0.0.1|hpaio:/usb))", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(text, match, expression))
        return false;
    matched = match.str(0);
    return true;
}

} // namespace VelorScan
