// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SANEFIXED_P_H
#define VELORSCAN_SANEFIXED_P_H

#include <sane/sane.h>

#include <QtGlobal>

namespace VelorScan {

/// 1.0 as a SANE fixed-point word: the words carry 16 fractional bits.
constexpr qint64 saneFixedOne = qint64(1) << SANE_FIXED_SCALE_SHIFT;

/// The value of a SANE fixed-point word (exact: every word is a double).
constexpr double fixedToDouble(qint64 word) { return double(word) / double(saneFixedOne); }

/// The word of a value, truncated toward zero as SANE_FIX does for values in range. A value
/// outside the range of SANE_Fixed (or NaN) has no word, since converting it would be
/// undefined: false then, and word is left as it was.
inline bool doubleToFixed(double value, SANE_Word* word)
{
    const double scaled = value * double(saneFixedOne);
    if (!(scaled > -2147483649.0 && scaled < 2147483648.0))
        return false;
    *word = SANE_Word(scaled);
    return true;
}

} // namespace VelorScan

#endif
