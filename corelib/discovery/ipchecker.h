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
    /// Whether address is a dotted IPv4 address (four numbers of 0 to 255).
    static bool isIPv4(const std::string& address);
    /// Whether address is an IPv6 address in any of its text forms.
    static bool isIPv6(const std::string& address);
    /// Host order: 1.2.3.4 gives 0x01020304. Throws std::invalid_argument for a bad address.
    static unsigned int ipv4ToUint(const std::string& address);
    /// Four words of four bytes each, most significant first. Throws std::invalid_argument.
    static std::vector<unsigned int> ipv6ToUintArray(const std::string& address);

    // The string forms never throw: a bad address is reported on standard error and answers false.
    /// Whether IPv4 address a is at most b; false for a bad address.
    static bool isIPv4LessOrEqual(const std::string& a, const std::string& b);
    /// Whether IPv4 address a is at least b; false for a bad address.
    static bool isIPv4MoreOrEqual(const std::string& a, const std::string& b);
    /// Whether IPv6 address x (four words, as ipv6ToUintArray() gives) is at most y.
    static bool isIPv6LessOrEqual(const std::vector<unsigned int>& x, const std::vector<unsigned int>& y);
    /// Whether IPv6 address x (four words) is at least y.
    static bool isIPv6MoreOrEqual(const std::vector<unsigned int>& x, const std::vector<unsigned int>& y);
    /// Whether IPv6 address a is at most b; false for a bad address.
    static bool isIPv6LessOrEqual(const std::string& a, const std::string& b);
    /// Whether IPv6 address a is at least b; false for a bad address.
    static bool isIPv6MoreOrEqual(const std::string& a, const std::string& b);
    /// a <= b for two addresses of the same family; false (with a message) for mixed ones.
    static bool isIPInLess(const std::string& a, const std::string& b);
};

} // namespace VelorScan

#endif
