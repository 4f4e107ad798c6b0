// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/ipextractor.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace VelorScan {

namespace {

// Finds the first usable network address in free text and returns it as written, or an empty
// string. IPv4 is matched by one regular expression. For IPv6 the expression only proposes where
// an address may start, and inet_pton() then settles how far it reaches. extractIP() combines both
// and prefers IPv4. The expressions are compiled on first use and kept, as building them is
// costly.
std::string firstMatch(const std::string& text, const std::regex& expression)
{
    std::smatch match;
    if (std::regex_search(text, match, expression))
        return match.str(0);
    return {};
}

// The cast is needed because isxdigit() is undefined for negative char values. The dot admits
// forms with an IPv4 tail, such as ::ffff:1.2.3.4.
bool isAddressCharacter(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

// The longest address inet_pton() takes that starts at start, with the zone that follows a
// link-local one; empty when none does.
std::string longestIPv6At(const std::string& text, size_t start)
{
    size_t end = start;
    while (end < text.size() && isAddressCharacter(text[end]))
        ++end;
    // Goes from the whole run of address characters down to two, the length of "::", so the first
    // hit is the longest. For "fe80::1." the full run fails on its final dot and "fe80::1" is
    // taken.
    for (size_t length = end - start; length >= 2; --length) {
        const std::string candidate = text.substr(start, length);
        unsigned char bytes[16];
        if (inet_pton(AF_INET6, candidate.c_str(), bytes) != 1)
            continue;
        // Skips the place of the '%', which is checked below. This may lie past the end of the
        // text; the loop then does not run and the zone stays empty.
        const size_t zoneStart = start + length + 1;
        size_t zoneEnd = zoneStart;
        while (zoneEnd < text.size() && std::isalnum(static_cast<unsigned char>(text[zoneEnd])))
            ++zoneEnd;
        // Tests the first ten bits (fe80::/10), so fe80 to febf count as link-local. fe80::1%eth0
        // keeps its zone, while 2001:db8::1%eth0 gives 2001:db8::1.
        const bool linkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
        if (linkLocal && start + length < text.size() && text[start + length] == '%' && zoneEnd > zoneStart)
            return text.substr(start, zoneEnd - start);
        return candidate;
    }
    return {};
}

} // namespace

std::string IPExtractor::extractIPv4(const std::string& text)
{
    static const std::regex expression(R"(\b(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
                                       R"((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
                                       R"((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
                                       R"((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)",
        std::regex::ECMAScript);
    return firstMatch(text, expression);
}

std::string IPExtractor::extractIPv6(const std::string& text)
{
    static const std::regex expression(
        R"(\b([0-9a-fA-F]{1,4}:){7}[0-9a-fA-F]{1,4}\b|)"
        R"(\b([0-9a-fA-F]{1,4}:){1,7}:\b|)"
        R"(\b([0-9a-fA-F]{1,4}:){1,6}:[0-9a-fA-F]{1,4}\b|)"
        R"(\b([0-9a-fA-F]{1,4}:){1,5}(:[0-9a-fA-F]{1,4}){1,2}\b|)"
        R"(\b([0-9a-fA-F]{1,4}:){1,4}(:[0-9a-fA-F]{1,4}){1,3}\b|)"
        R"(\b([0-9a-fA-F]{1,4}:){1,3}(:[0-9a-fA-F]{1,4}){1,4}\b|)"
        R"(\b([0-9a-fA-F]{1,4}:){1,2}(:[0-9a-fA-F]{1,4}){1,5}\b|)"
        R"(\b[0-9a-fA-F]{1,4}:((:[0-9a-fA-F]{1,4}){1,6})\b|)"
        R"(\b:((:[0-9a-fA-F]{1,4}){1,7}|:)\b|)"
        R"(\bfe80:(:[0-9a-fA-F]{0,4}){0,4}%[0-9a-zA-Z]{1,}\b|)"
        R"(\b::(ffff(:0{1,4}){0,1}:){0,1}((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\.){3,3})"
        R"((25[0-5]|(2[0-4]|1{0,1}[0-9]){0,1}[0-9])\b)",
        std::regex::ECMAScript);
    // The expression finds where an address starts, but its first matching alternative may be
    // a shortened form's beginning: the address there is the longest text that is one.
    size_t from = 0;
    std::smatch match;
    // After the first round a character precedes the search start; match_prev_avail lets \b look
    // at it instead of treating the position as the beginning of the text.
    while (from < text.size()
        && std::regex_search(text.cbegin() + std::ptrdiff_t(from), text.cend(), match, expression,
            from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default)) {
        // The match position counts from the start of this search, not of the text.
        const size_t start = from + size_t(match.position(0));
        // In "2001:db8::1" the second alternative already matches "2001:db8::"; this step extends
        // it to the whole address.
        const std::string address = longestIPv6At(text, start);
        if (!address.empty())
            return address;
        // Nothing valid starts here, so the search goes on behind the match; advancing by at least
        // one guarantees that the loop ends.
        from = start + std::max<size_t>(1, size_t(match.length(0)));
    }
    return {};
}

std::string IPExtractor::extractIP(const std::string& text)
{
    std::string ipv4 = extractIPv4(text);
    // An IPv4 loopback address is dropped so that an IPv6 address in the same text can be
    // returned; with none, the result is empty.
    if (ipv4 == "127.0.0.1")
        ipv4.clear();
    const std::string ipv6 = extractIPv6(text);
    return ipv4.empty() ? ipv6 : ipv4;
}

} // namespace VelorScan
