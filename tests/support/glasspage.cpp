// SPDX-License-Identifier: LGPL-2.1-or-later
#include "glasspage.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cmath>
#include <random>

namespace TestSupport {

// Draws artificial scans of a sheet whose position and angle are known exactly, and provides the
// measures to judge a result against them. drawGlassPage() paints in the sheet's own coordinates
// through one transform, which also yields the true corners for polygonIoU() to compare with found
// ones. measureSheetOnWhite() instead works from pixels alone, on a page where the sheet lies on
// white. accuracySheets() builds a fixed series of sheets to draw and describe() labels them; the
// random parts come from each sheet's seed, so repeated runs draw the same pictures.
GlassPage drawGlassPage(const GlassSheet& s)
{
    QImage image(s.page, QImage::Format_RGB32);
    image.fill(s.lid);
    QTransform placement;
    placement.translate(s.centre.x(), s.centre.y());
    // QTransform applies the operation added last first, so points are turned about the sheet's
    // centre and then moved into place. In the other order the centre itself would swing around
    // the page's origin.
    placement.rotate(s.angleDegrees);
    const double hw = s.sheet.width() / 2;
    const double hh = s.sheet.height() / 2;
    GlassPage result;
    // Mapped with the same transform the painter uses, so the corners agree with the painted edges
    // at any angle.
    result.corners = { placement.map(QPointF(-hw, -hh)), placement.map(QPointF(hw, -hh)),
        placement.map(QPointF(hw, hh)), placement.map(QPointF(-hw, hh)) };
    {
        // The painter has its own block so that it is finished before the noise loop writes to the
        // pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(placement);
        painter.setPen(Qt::NoPen);
        painter.setBrush(s.paper);
        painter.drawRect(QRectF(-hw, -hh, s.sheet.width(), s.sheet.height()));
        // The border is a fraction of the width on all four sides, which keeps the strip equally
        // thick: a 700 x 500 sheet with 0.05 gets 35 pixels everywhere and an inner picture of 630
        // x 430.
        const QRectF inner(-hw + s.sheet.width() * s.border, -hh + s.sheet.width() * s.border,
            s.sheet.width() * (1 - 2 * s.border), s.sheet.height() - 2 * s.sheet.width() * s.border);
        if (s.printed && s.content == GlassSheet::Content::Photograph) {
            // Dark sky over a landscape of coloured blobs: strong edges everywhere inside.
            QLinearGradient sky(inner.topLeft(), inner.bottomLeft());
            sky.setColorAt(0, QColor(20, 30, 70));
            sky.setColorAt(0.55, QColor(90, 110, 150));
            // Two stops only 0.01 apart make a nearly hard horizon instead of a soft blend.
            sky.setColorAt(0.56, QColor(40, 70, 30));
            sky.setColorAt(1, QColor(15, 25, 10));
            painter.setBrush(sky);
            painter.drawRect(inner);
            // Has its own generator with a seed derived differently from the noise's, so the blobs
            // and the noise do not share one number sequence.
            std::mt19937 blobs(s.seed * 13 + 5);
            std::uniform_real_distribution<double> unit(0, 1);
            for (int i = 0; i < 25; ++i) {
                painter.setBrush(
                    QColor::fromHsvF(unit(blobs), 0.4 + 0.5 * unit(blobs), 0.2 + 0.7 * unit(blobs)));
                const double r = inner.width() * (0.03 + 0.08 * unit(blobs));
                // The centre stays at least r away from each side of the picture, and the height
                // radius is smaller still, so no blob spills onto the light border.
                painter.drawEllipse(QPointF(inner.left() + r + (inner.width() - 2 * r) * unit(blobs),
                                        inner.top() + r + (inner.height() - 2 * r) * unit(blobs)),
                    r, r * 0.7);
            }
        } else if (s.printed && s.content == GlassSheet::Content::Gradient) {
            QLinearGradient colours(inner.topLeft(), inner.bottomRight());
            colours.setColorAt(0, QColor(250, 220, 60));
            colours.setColorAt(0.5, QColor(220, 60, 120));
            colours.setColorAt(1, QColor(40, 80, 200));
            painter.setBrush(colours);
            painter.drawRect(inner);
        } else if (s.printed) {
            // Lines of "text" and a framed box, well inside the margins.
            const double left = -hw + s.sheet.width() * 0.12;
            const double width = s.sheet.width() * 0.76;
            const double lineHeight = std::max(2.0, s.sheet.height() * 0.006);
            std::mt19937 lengths(s.seed * 7 + 3);
            std::uniform_real_distribution<double> fraction(0.4, 1.0);
            painter.setBrush(QColor(40, 40, 45));
            // Stops a little below the middle to leave room for the box. With a height of 500, y
            // runs from -175 to below 25, which gives 17 lines, and the box starts at 62.5.
            for (double y = -hh + s.sheet.height() * 0.15; y < hh * 0.1; y += lineHeight * 4)
                painter.drawRect(QRectF(left, y, width * fraction(lengths), lineHeight));
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(60, 60, 70), lineHeight));
            painter.drawRect(QRectF(left, hh * 0.25, width, s.sheet.height() * 0.25));
        }
    }
    if (s.noise > 0) {
        std::mt19937 random(s.seed);
        // The amplitude is split around zero by integer division: 6 gives -3 to 3, and so does 7.
        std::uniform_int_distribution<int> amount(-s.noise / 2, s.noise / 2);
        for (int y = 0; y < image.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // One value is added to all three channels, so the noise changes the brightness
                // and not the hue, except where a channel is clamped.
                const int n = amount(random);
                auto channel = [n](int v) { return std::clamp(v + n, 0, 255); };
                line[x] = qRgb(channel(qRed(line[x])), channel(qGreen(line[x])), channel(qBlue(line[x])));
            }
        }
    }
    // As a scanner gives such pages: thresholded, not dithered.
    result.image = s.format == QImage::Format_RGB32
        ? image
        : image.convertToFormat(s.format, Qt::ThresholdDither | Qt::AvoidDither | Qt::ThresholdAlphaDither);
    return result;
}

SheetOnWhite measureSheetOnWhite(const QImage& page, const QColor& lid)
{
    const QImage image = page.convertToFormat(QImage::Format_RGB32);
    // Near-white counts as white. The default paper has a grey value of 244, so even with noise of
    // up to 3 added it still counts as sheet.
    auto isWhite = [&image](int x, int y) { return qGray(image.pixel(x, y)) >= 250; };
    SheetOnWhite result;
    // The bounds start inside out, so the first pixel that is not white sets all four. If there is
    // none, x1 stays -1.
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Colour distance from the lid, which is the only coloured thing on the glass.
            if (std::abs(qRed(p) - lid.red()) + std::abs(qGreen(p) - lid.green())
                    + std::abs(qBlue(p) - lid.blue())
                < 60)
                ++result.lidPixels;
            if (!isWhite(x, y)) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    }
    // A page with nothing but white keeps a null box and zero leans; lidPixels has been counted
    // all the same.
    if (x1 < 0)
        return result;
    result.box = QRect(QPoint(x0, y0), QPoint(x1, y1));
    auto firstFromLeft = [&](int y) {
        for (int x = 0; x < image.width(); ++x)
            if (!isWhite(x, y))
                return x;
        return -1;
    };
    auto firstFromTop = [&](int x) {
        for (int y = 0; y < image.height(); ++y)
            if (!isWhite(x, y))
                return y;
        return -1;
    };
    // One less than the box's height, so the rows at a quarter and three quarters lie inside the
    // box and keep clear of the corners at small angles.
    const int h = y1 - y0;
    const int w = x1 - x0;
    // Positive when the left edge moves right on the way down: x = 80 at the upper row and 100 at
    // the lower one gives 20.
    result.leftLean = firstFromLeft(y0 + 3 * h / 4) - firstFromLeft(y0 + h / 4);
    result.topLean = firstFromTop(x0 + 3 * w / 4) - firstFromTop(x0 + w / 4);
    return result;
}

namespace {

// The shoelace formula. The absolute value makes the winding direction irrelevant, the modulo
// joins the last point to the first, and an empty polygon gives 0.
double area(const QPolygonF& p)
{
    double sum = 0;
    for (int i = 0; i < p.size(); ++i) {
        const QPointF& a = p[i];
        const QPointF& b = p[(i + 1) % p.size()];
        sum += a.x() * b.y() - b.x() * a.y();
    }
    return std::fabs(sum) / 2;
}

} // namespace

// The union is the sum of both areas less the shared part, which would otherwise count twice. Two
// 10 x 10 squares shifted by 5 share 50 of 150, so the result is a third.
double polygonIoU(const QPolygonF& a, const QPolygonF& b)
{
    QPainterPath pa;
    pa.addPolygon(a);
    pa.closeSubpath();
    QPainterPath pb;
    pb.addPolygon(b);
    pb.closeSubpath();
    const QPolygonF both = pa.intersected(pb).toFillPolygon();
    const double common = area(both);
    const double total = area(a) + area(b) - common;
    // Two polygons without any area would otherwise divide by zero.
    return total > 0 ? common / total : 0;
}

QPolygonF toPolygon(const std::array<QPointF, 4>& corners)
{
    return QPolygonF({ corners[0], corners[1], corners[2], corners[3] });
}

QPolygonF toPolygon(const QVector<QPointF>& corners) { return QPolygonF(corners); }

QString describe(const GlassSheet& sheet)
{
    const char* content = !sheet.printed                   ? "blank sheet"
        : sheet.content == GlassSheet::Content::Photograph ? "photograph"
        : sheet.content == GlassSheet::Content::Gradient   ? "gradient"
                                                           : "printed sheet";
    const int lidGrey = qGray(sheet.lid.rgb());
    const QString border = sheet.printed && sheet.content == GlassSheet::Content::Photograph
        ? QStringLiteral(" with a %1% border").arg(sheet.border * 100)
        : QString();
    // Paper with a grey below 200 is labelled by its signed distance from the lid: on a lid of
    // 128, paper of 110 reads "in grey -18" and paper of 146 "in grey +18". The minus comes from
    // the number itself, so only the plus is added.
    return QStringLiteral("%1%2, %3 lid, %4 degrees")
        .arg(QLatin1String(content) + border)
        .arg(qGray(sheet.paper.rgb()) < 200
                ? QStringLiteral(" in grey %1%2")
                      .arg(qGray(sheet.paper.rgb()) > lidGrey ? QStringLiteral("+") : QString())
                      .arg(qGray(sheet.paper.rgb()) - lidGrey)
                : QString())
        .arg(lidGrey < 64 ? QStringLiteral("dark") : QStringLiteral("grey"))
        .arg(sheet.angleDegrees);
}

// Seed and centre both follow from a running counter, so a sheet inserted in the middle changes
// the noise and position of all sheets after it, and figures measured before no longer compare.
QVector<GlassSheet> accuracySheets(QSize page)
{
    QVector<GlassSheet> sheets;
    const double angles[] = { -10, -7, -4.5, -2, -0.6, 0.6, 2, 4.5, 7, 10 };
    const QColor lids[] = { QColor(25, 25, 28), QColor(128, 128, 128) };
    quint32 seed = 11;
    for (const QColor& lid : lids) {
        for (double angle : angles) {
            GlassSheet s;
            s.page = page;
            s.lid = lid;
            s.angleDegrees = angle;
            s.sheet = QSizeF(page.width() * 0.62, page.height() * 0.6);
            // Shifts the sheet a little from case to case. Seed 11 gives 0.45 + 0.04 of the width
            // and 0.47 + 0.01 of the height, which is (588, 384) on a 1200 x 800 page.
            s.centre = QPointF(
                page.width() * (0.45 + 0.01 * (seed % 7)), page.height() * (0.47 + 0.01 * (seed % 5)));
            s.seed = seed++;
            sheets.append(s);
        }
    }
    // Captures by reference, so it appends to the same list and goes on with the counter, which
    // stands at 31 after the 20 sheets above.
    auto variant = [&](GlassSheet::Content content, const QColor& lid, const QColor& paper, double angle) {
        GlassSheet s;
        s.page = page;
        s.lid = lid;
        s.paper = paper;
        s.content = content;
        s.angleDegrees = angle;
        s.sheet = QSizeF(page.width() * 0.62, page.height() * 0.6);
        s.centre
            = QPointF(page.width() * (0.45 + 0.01 * (seed % 7)), page.height() * (0.47 + 0.01 * (seed % 5)));
        s.seed = seed++;
        sheets.append(s);
    };
    const QColor darkLid(25, 25, 28);
    const QColor greyLid(128, 128, 128);
    const QColor white(245, 245, 240);
    // Photographs whose light border is narrower than the strip behind an edge, and wider.
    const double borders[] = { 0.015, 0.03, 0.05 };
    const double photoAngles[] = { -6.0, 6.0, 3.0 };
    for (int i = 0; i < 3; ++i) {
        variant(GlassSheet::Content::Photograph, darkLid, white, photoAngles[i]);
        // The border is no parameter of variant(), so it has to be set on the last sheet before
        // the next one is appended.
        sheets.last().border = borders[i];
        variant(GlassSheet::Content::Photograph, darkLid, white, -photoAngles[i]);
        sheets.last().border = borders[i];
    }
    // Grey sheets darker and lighter than a grey lid, some only 18 levels from it.
    for (const QColor& paper :
        { QColor(100, 100, 98), QColor(175, 175, 172), QColor(110, 110, 110), QColor(146, 146, 146) })
        for (double angle : { -2.0, 2.0, 5.0 })
            variant(GlassSheet::Content::Text, greyLid, paper, angle);
    for (double angle : { -4.0, 1.0, 7.0 })
        variant(GlassSheet::Content::Gradient, darkLid, white, angle);
    for (double angle : { -3.0, 2.0 })
        variant(GlassSheet::Content::Gradient, greyLid, white, angle);
    for (double angle : { -8.0, 9.0 })
        variant(GlassSheet::Content::Text, greyLid, QColor(110, 110, 110), angle);
    for (double angle : { -5.0, 4.0 }) {
        variant(GlassSheet::Content::Photograph, greyLid, white, angle);
        sheets.last().border = 0.03;
    }
    for (double angle : { -6.0, 3.0 })
        variant(GlassSheet::Content::Gradient, greyLid, QColor(146, 146, 146), angle);
    // 49 sheets in all: 20 from the first loops and 29 variants.
    return sheets;
}

} // namespace TestSupport
