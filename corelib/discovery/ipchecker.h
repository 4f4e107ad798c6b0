// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_IPCHECKER_H
#define VELORSCAN_IPCHECKER_H

#include <VelorScan/velorscancore_export.h>

#include <string>
#include <vector>

namespace VelorScan {

/// Validates and compares textual network addresses.
class VELORSCANCORE_EXPORT IPChecker
{
public:
    static bool isIPv4(const std::string& address);
    static bool isIPv6(const std::string& address);
    /// Host order: 1.2.3.4 gives 0x01020304. Throws std::invalid_argument for a bad address.
    static unsigned int ipv4ToUint(const std::string& address);
    /// Four words of four bytes each, most significant first. Throws std::invalid_argument.
    static std::vector<unsigned int> ipv6ToUintArray(const std::string& address);

    // The string forms never throw: a bad address is reported on standard error and answers false.
    static bool isIPv4LessOrEqual(const std::string& a, const std::string& b);
    static bool isIPv4MoreOrEqual(const std::string& a, const std::string& b);
    static bool isIPv6LessOrEqual(const std::vector<unsigned int>& x, const std::vector<unsigned int>& y);
    static bool isIPv6MoreOrEqual(const std::vector<unsigned int>& x, const std::vector<unsigned int>& y);
    static bool isIPv6LessOrEqual(const std::string& a, const std::string& b);
    static bool isIPv6MoreOrEqual(const std::string& a, const std::string& b);
    /// a <= b for two addresses of the same family; false (with a message) for mixed ones.
    static bool isIPInLess(const std::string& a, const std::string& b);
};

} // namespace VelorScan

#endif
