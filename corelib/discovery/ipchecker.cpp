// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/ipchecker.h>

#include <KLocalizedString>

#include <arpa/inet.h>

#include <iostream>
#include <stdexcept>

namespace VelorScan {

namespace {

// Checks, converts and compares IPv4 and IPv6 addresses given as text, with inet_pton() deciding
// what counts as an address. The conversions produce numbers whose ordinary order is the address
// order and throw for bad text. The string comparisons build on them, turning that exception into
// a message and the answer false. No state is kept between calls.
std::string translated(const KLocalizedString& text) { return text.toString().toStdString(); }

void reportError(const std::exception& error)
{
    std::cerr << translated(ki18n("Error: ")) << error.what() << std::endl;
}

} // namespace

bool IPChecker::isIPv4(const std::string& address)
{
    in_addr result {};
    // Only 1 means success; inet_pton() gives 0 for bad text and -1 for an unsupported family.
    return inet_pton(AF_INET, address.c_str(), &result) == 1;
}

bool IPChecker::isIPv6(const std::string& address)
{
    in6_addr result {};
    return inet_pton(AF_INET6, address.c_str(), &result) == 1;
}

unsigned int IPChecker::ipv4ToUint(const std::string& address)
{
    in_addr result {};
    if (inet_pton(AF_INET, address.c_str(), &result) != 1)
        throw std::invalid_argument(translated(ki18n("Incorrect IPv4 address format: ")) + address);
    return ntohl(result.s_addr);
}

std::vector<unsigned int> IPChecker::ipv6ToUintArray(const std::string& address)
{
    in6_addr result {};
    if (inet_pton(AF_INET6, address.c_str(), &result) != 1)
        throw std::invalid_argument(translated(ki18n("Incorrect IPv6 address format: ")) + address);
    std::vector<unsigned int> words(4, 0);
    // Each byte pushes the earlier ones of its word up by eight bits: 2001:db8::1 gives
    // 0x20010db8, 0, 0, 1.
    for (int i = 0; i < 16; ++i)
        words[i / 4] = (words[i / 4] << 8) | result.s6_addr[i];
    return words;
}

bool IPChecker::isIPv4LessOrEqual(const std::string& a, const std::string& b)
{
    try {
        // A bad address makes this and isIPv4MoreOrEqual() both false, so neither can stand for
        // the negation of the other.
        return ipv4ToUint(a) <= ipv4ToUint(b);
    } catch (const std::invalid_argument& error) {
        reportError(error);
        return false;
    }
}

bool IPChecker::isIPv4MoreOrEqual(const std::string& a, const std::string& b)
{
    try {
        return ipv4ToUint(a) >= ipv4ToUint(b);
    } catch (const std::invalid_argument& error) {
        reportError(error);
        return false;
    }
}

bool IPChecker::isIPv6LessOrEqual(const std::vector<unsigned int>& x, const std::vector<unsigned int>& y)
{
    // Vectors compare word by word and the first difference decides, which is address order
    // because the most significant word comes first. Both need four words: a shorter vector that
    // is a prefix of the other counts as less.
    return x <= y;
}

bool IPChecker::isIPv6MoreOrEqual(const std::vector<unsigned int>& x, const std::vector<unsigned int>& y)
{
    return x >= y;
}

bool IPChecker::isIPv6LessOrEqual(const std::string& a, const std::string& b)
{
    try {
        // The arguments are vectors, so this calls the vector overload, not itself.
        return isIPv6LessOrEqual(ipv6ToUintArray(a), ipv6ToUintArray(b));
    } catch (const std::invalid_argument& error) {
        reportError(error);
        return false;
    }
}

bool IPChecker::isIPv6MoreOrEqual(const std::string& a, const std::string& b)
{
    try {
        return isIPv6MoreOrEqual(ipv6ToUintArray(a), ipv6ToUintArray(b));
    } catch (const std::invalid_argument& error) {
        reportError(error);
        return false;
    }
}

bool IPChecker::isIPInLess(const std::string& a, const std::string& b)
{
    // Equal addresses answer true.
    if (isIPv4(a) && isIPv4(b))
        return isIPv4LessOrEqual(a, b);
    if (isIPv6(a) && isIPv6(b))
        return isIPv6LessOrEqual(a, b);
    // Also reached when either text is no address at all.
    std::cerr << translated(ki18n("Error: IP addresses must have same types (IPv4 or IPv6)")) << std::endl;
    return false;
}

} // namespace VelorScan
