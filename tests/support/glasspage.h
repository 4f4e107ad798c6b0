// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_GLASSPAGE_H
#define VELORSCAN_TESTS_GLASSPAGE_H

// Synthetic scans of a sheet lying on the scanner glass, for the detector's tests and benchmark.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QVector>

#include <array>

namespace TestSupport {

struct GlassSheet
{
    QSize page { 1200, 800 }; ///< the scanned page
    QImage::Format format = QImage::Format_RGB32;
    QColor lid { 30, 30, 30 }; ///< what the glass shows around the sheet
    QColor paper { 245, 245, 240 };
    QPointF centre { 600, 400 }; ///< the sheet's centre on the page
    QSizeF sheet { 700, 500 };
    double angleDegrees = 0; ///< clockwise on the page
    bool printed = true; ///< dark text lines and a box inside the sheet
    int noise = 6; ///< peak-to-peak amplitude of the noise added to every channel
    quint32 seed = 1;
};

struct GlassPage
{
    QImage image;
    /// The sheet's corners on the page: top-left, top-right, bottom-right, bottom-left.
    std::array<QPointF, 4> corners;
};

GlassPage drawGlassPage(const GlassSheet& sheet);

/// A sheet as it lies on a white page after the cut-out.
struct SheetOnWhite
{
    QRect box; ///< bounds of everything that is not white
    double leftLean = 0; ///< x of the left edge at 3/4 of the box's height minus x at 1/4
    double topLean = 0; ///< y of the top edge at 3/4 of the box's width minus y at 1/4
    int lidPixels = 0; ///< pixels of the lid's colour
};
SheetOnWhite measureSheetOnWhite(const QImage& page, const QColor& lid);

/// Intersection over union of two simple polygons.
double polygonIoU(const QPolygonF& a, const QPolygonF& b);
QPolygonF toPolygon(const std::array<QPointF, 4>& corners);
QPolygonF toPolygon(const QVector<QPointF>& corners);

/// The set of sheets the accuracy figures are measured on: both skew directions up to 10 degrees
/// on dark and mid-grey lids, on a page of the given size.
QVector<GlassSheet> accuracySheets(QSize page);

} // namespace TestSupport

#endif
