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
#include <QString>
#include <QVector>

#include <array>

namespace TestSupport {

struct GlassSheet
{
    /// What is printed on the sheet.
    enum class Content {
        Text, ///< dark lines of "text" and a framed box, well inside the margins
        Photograph, ///< a dark, colourful picture filling the sheet but for a light border
        Gradient, ///< a colour gradient across the sheet inside a thin margin
    };
    QSize page { 1200, 800 }; ///< the scanned page
    QImage::Format format = QImage::Format_RGB32;
    QColor lid { 30, 30, 30 }; ///< what the glass shows around the sheet
    QColor paper { 245, 245, 240 };
    QPointF centre { 600, 400 }; ///< the sheet's centre on the page
    QSizeF sheet { 700, 500 };
    double angleDegrees = 0; ///< clockwise on the page
    bool printed = true; ///< anything printed on the sheet at all
    Content content = Content::Text;
    double border = 0.05; ///< the light border of a photograph or gradient, as a fraction of the width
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

/// The set of sheets the accuracy figures are measured on, on a page of the given size: printed
/// sheets in both skew directions up to 10 degrees on dark and mid-grey lids, photographs with
/// light borders on a dark lid, grey sheets on a grey lid and sheets filled with colour gradients.
QVector<GlassSheet> accuracySheets(QSize page);
/// A short name of the sheet for tables and test rows ("photograph, dark lid, 6 degrees").
QString describe(const GlassSheet& sheet);

} // namespace TestSupport

#endif
