// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_BILEVELCODING_P_H
#define VELORSCAN_BILEVELCODING_P_H

#include <QByteArray>
#include <QImage>

namespace VelorScan {

/// Whether a 1-bit page shows two greys (or has no colour table), so that it can be stored as a
/// bilevel image without losing its colours.
bool isGreyBilevel(const QImage& page);

/// The page's rows as fax coding takes them: Format_Mono with a set bit for the darker of its two
/// colours (a page without a colour table shows 0 as black). A null image when memory runs out.
QImage darkBitsSet(const QImage& page);

/// One libtiff strip of the whole page: the rows of a darkBitsSet() page coded with compression (a
/// libtiff COMPRESSION_ value), a clear bit being white. For CCITT Group 4 these are the bytes a
/// PDF CCITTFaxDecode filter with K -1 reads. Empty when libtiff fails or memory runs out.
QByteArray encodeBilevelStrip(const QImage& darkSet, int compression);

} // namespace VelorScan

#endif
