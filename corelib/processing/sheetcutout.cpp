// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/sheetcutout.h>

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <cmath>

namespace VelorScan {

namespace {

// Twice the signed area of the corner's triangle with its neighbours: all of one sign for a
// convex quadrilateral in either turning direction.
double turn(const QPointF& a, const QPointF& b, const QPointF& c)
{
    return (b.x() - a.x()) * (c.y() - b.y()) - (b.y() - a.y()) * (c.x() - b.x());
}

// Needs four corners, which cutOutSheet() checks first. The square (0,0), (10,0), (10,10), (0,10)
// gives 100 at each corner and passes. Swapping its last two corners makes edges cross and gives
// two positive and two negative turns. Three corners on one line give a turn near zero, which
// counts for neither sign, so no count reaches 4.
bool isConvex(const QVector<QPointF>& corners)
{
    int positive = 0;
    int negative = 0;
    for (int i = 0; i < 4; ++i) {
        const double t = turn(corners[i], corners[(i + 1) % 4], corners[(i + 2) % 4]);
        if (t > 1e-6)
            ++positive;
        else if (t < -1e-6)
            ++negative;
    }
    return positive == 4 || negative == 4;
}

// The painter draws on 32-bit pixels; grey and one-bit pages go back to grey afterwards.
QImage::Format workingFormat(const QImage& page)
{
    return page.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

QImage finished(QImage result, const QImage& page)
{
    switch (page.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        result = result.convertToFormat(QImage::Format_Grayscale8);
        break;
    case QImage::Format_Grayscale16:
        result = result.convertToFormat(QImage::Format_Grayscale16);
        break;
    default:
        break;
    }
    // A newly made image has a default resolution, so the page's own is copied. It still fits
    // after an upright cut, because the target is sized from the edge lengths in page pixels.
    result.setDotsPerMeterX(page.dotsPerMeterX());
    result.setDotsPerMeterY(page.dotsPerMeterY());
    return result;
}

} // namespace

QImage cutOutSheet(const QImage& page, const QVector<QPointF>& corners, bool upright)
{
    if (page.isNull() || corners.size() != 4 || !isConvex(corners))
        return QImage();
    const QPolygonF quad(corners);
    // The page is drawn in place over white, so only pixels inside the clip path change and
    // coordinates stay those of the page.
    if (!upright) {
        QImage result(page.size(), workingFormat(page));
        result.fill(Qt::white);
        QPainter painter(&result);
        QPainterPath inside;
        inside.addPolygon(quad);
        inside.closeSubpath();
        painter.setClipPath(inside);
        painter.drawImage(0, 0, page);
        painter.end();
        return finished(result, page);
    }
    // Corners 0-1 are the top edge and 3-2 the bottom: lengths of 1000 and 1010 give a width of
    // 1005.
    const double width = (QLineF(corners[0], corners[1]).length() + QLineF(corners[3], corners[2]).length()) / 2;
    const double height = (QLineF(corners[0], corners[3]).length() + QLineF(corners[1], corners[2]).length()) / 2;
    // An edge mean below half a pixel would round to 0, and an image without width or height is
    // null.
    const int w = qMax(1, int(std::lround(width)));
    const int h = qMax(1, int(std::lround(height)));
    QTransform toSheet;
    // Paired with the corners by index, so their order decides how the sheet lies: starting at
    // another corner turns the result, and listing them the other way round mirrors it.
    const QPolygonF target(QVector<QPointF> { QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h) });
    if (!QTransform::quadToQuad(quad, target, toSheet))
        return QImage();
    QImage result(w, h, workingFormat(page));
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(toSheet);
    painter.drawImage(0, 0, page);
    painter.end();
    return finished(result, page);
}

} // namespace VelorScan
