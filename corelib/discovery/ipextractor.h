// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_IPEXTRACTOR_H
#define VELORSCAN_IPEXTRACTOR_H

#include <VelorScan/velorscancore_export.h>

#include <string>

namespace VelorScan {

/// Finds network addresses in texts such as SANE device names (UTF-8). Each function returns
/// the first match, or an empty string.
class VELORSCANCORE_EXPORT IPExtractor
{
public:
    /// The first IPv4 address in text, or an empty string.
    static std::string extractIPv4(const std::string& text);
    /**
     * The first IPv6 address in text, or an empty string: the longest text at the first place
     * that looks like one which inet_pton() takes ("2001:db8::5", never its start "2001:db8::"),
     * with the zone of a link-local address ("fe80::1%eth0").
     */
    static std::string extractIPv6(const std::string& text);
    /// The IPv4 address unless it is 127.0.0.1, else the IPv6 address.
    static std::string extractIP(const std::string& text);
};

} // namespace VelorScan

#endif
