// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SHEETCUTOUT_H
#define VELORSCAN_SHEETCUTOUT_H

#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QPointF>
#include <QVector>

namespace VelorScan {

/**
 * Cuts a sheet out of a scanned page by four corners the caller chose (a user's adjusted
 * version of DocDetector::corners(), say): top-left, top-right, bottom-right, bottom-left, in
 * the page's pixels; corners outside the page are allowed.
 *
 * With upright, the quadrilateral is mapped onto an upright rectangle as wide as the mean of
 * its top and bottom edges and as high as the mean of its left and right edges; parts outside
 * the page come out white. Without it, the page keeps its size and everything outside the
 * quadrilateral becomes white. Grey pages stay grey (a one-bit page comes back as 8-bit grey),
 * colour pages come back as 32-bit colour; the result keeps the page's resolution.
 *
 * A null page, a number of corners other than four, or corners that enclose no area (three
 * on one line, or crossing edges) give a null image. Safe on any thread.
 */
VELORSCANCORE_EXPORT QImage cutOutSheet(const QImage& page, const QVector<QPointF>& corners, bool upright = true);

} // namespace VelorScan

#endif
