// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SANERAW_P_H
#define VELORSCAN_SANERAW_P_H

#include <cstring>
#include <type_traits>

namespace VelorScan {

/// The number a backend stored in a SANE enumeration field. Backends may store values that
/// the enumeration does not have (that is what validation is for), and reading those through
/// the enumeration type is undefined behaviour, so untrusted fields are read as integers.
template <typename Enum>
int rawSaneValue(const Enum& field)
{
    static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(int), "a SANE enumeration field");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

} // namespace VelorScan

#endif
