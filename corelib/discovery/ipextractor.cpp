// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/ipextractor.h>

#include <regex>

namespace VelorScan {

namespace {

std::string firstMatch(const std::string& text, const std::regex& expression)
{
    std::smatch match;
    if (std::regex_search(text, match, expression))
        return match.str(0);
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
    return firstMatch(text, expression);
}

std::string IPExtractor::extractIP(const std::string& text)
{
    std::string ipv4 = extractIPv4(text);
    if (ipv4 == "127.0.0.1")
        ipv4.clear();
    const std::string ipv6 = extractIPv6(text);
    return ipv4.empty() ? ipv6 : ipv4;
}

} // namespace VelorScan
