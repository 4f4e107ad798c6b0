// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/docdetector.h>

#include "processing/docdetector_p.h"

#include <QTest>
#include <QTransform>

#include <cmath>
#include <random>

using Corners = DocDetector::Private::Corners;
using DPoint = scv::TPoint<double>;

namespace {

// The cut-out rule pixel by pixel, with QImage::pixel and QImage::setPixel, as the reference
// for the library's scan-line implementation.
namespace Literal {

// Even-odd rule: the edges crossing the pixel's row to its left.
bool inside(const Corners& c, int x, int y)
{
    // A vertex lying exactly on row y counts as not below it, so an edge ending there and the next
    // one starting there never count twice, and horizontal edges drop out before the division by
    // b.y - a.y. The comparison with x is strict: for a square from 10 to 20 in both directions,
    // columns 11 to 20 of rows 10 to 19 are inside.
    int crossings = 0;
    for (int i = 0; i < 4; ++i) {
        const DPoint& a = c[i];
        const DPoint& b = c[(i + 1) % 4];
        if ((a.y > y) != (b.y > y) && a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y) < x)
            ++crossings;
    }
    return crossings % 2 == 1;
}

// Mirroring one axis before and after t reverses its turn, with the pivot at (w, 0) for positive
// angles and (0, h) for negative ones. The sign of angle only picks the pivot, so t and its
// inverse must be used with the same angle to undo each other. Between the two thresholds the
// point stays as it is.
void mapPoint(const QTransform& t, DPoint& p, int w, int h, double angle)
{
    if (angle >= 1e-5) {
        p.x = w - p.x;
        // The cut to whole numbers comes after the mirroring, and the order matters: with w = 100,
        // x = 10.7 becomes 89.3 and then 89, while cutting first would give 90.
        const QPointF r = t.map(QPointF(QPoint(static_cast<int>(p.x), static_cast<int>(p.y))));
        p = { w - r.x(), r.y() };
    } else if (angle <= -1e-5) {
        p.y = h - p.y;
        const QPointF r = t.map(QPointF(QPoint(static_cast<int>(p.x), static_cast<int>(p.y))));
        p = { r.x(), h - r.y() };
    }
}

// The offsets handed back are the smallest mapped corner coordinates. Adding them to a pixel
// position in the rotated image gives the position in mapPoint's frame; subtracting them goes the
// other way, as rotateAndCutObject does with its corners.
QImage rotateWithWhiteFill(QImage image, double angle, double& offsetX, double& offsetY)
{
    // The size is read before image is replaced by its rotated, usually larger version, since all
    // mapping below refers to the unrotated size.
    const int w = image.width();
    const int h = image.height();
    QTransform t;
    t.rotateRadians(angle);
    QTransform tInv;
    tInv.rotateRadians(-angle);
    // The image is turned by the inverse because mapPoint's mirroring reverses t; this way pixels
    // and mapped points turn in the same direction.
    image = image.transformed(tInv, Qt::FastTransformation);
    offsetX = offsetY = 1000000;
    for (DPoint c :
        { DPoint { 0, 0 }, DPoint { w - 1.0, 0 }, DPoint { w - 1.0, h - 1.0 }, DPoint { 0, h - 1.0 } }) {
        mapPoint(t, c, w, h, angle);
        offsetX = std::min(offsetX, c.x);
        offsetY = std::min(offsetY, c.y);
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Each target pixel is traced back to its source position, so the fill covers both the
            // corners outside the rotated sheet and a thin rim of the sheet itself. With w = 100,
            // a pixel survives only if its source x lies between 0.50001 and 98.49999.
            DPoint p { x + offsetX, y + offsetY };
            mapPoint(tInv, p, w, h, angle);
            if (p.x < 0.50001 || p.y < 0.50001 || p.x > (w - 1.5) - 1e-5 || p.y > (h - 1.5) - 1e-5)
                image.setPixel(x, y, 0xffffffffu);
        }
    }
    return image;
}

// Targets are cut to whole numbers and clamped, so pixels pushed past an edge pile up on the
// border of dst. The last one written in row order wins there, which makes the loop order part of
// the result.
void paste(const QImage& source, QImage& dst, const Corners& c, double ox, double oy)
{
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            if (inside(c, x, y))
                dst.setPixel(std::clamp(static_cast<int>(x + ox), 0, dst.width() - 1),
                    std::clamp(static_cast<int>(y + oy), 0, dst.height() - 1), source.pixel(x, y));
}

// The corners are expected in the order top left, top right, bottom right, bottom left, as the
// bounds below pair 0 with 3 for the left side and 0 with 1 for the top. They come by value,
// because the rotated case moves them.
QImage rotateAndCutObject(const QImage& src, double angle, double scale, Corners corners, bool rotate)
{
    const int W = src.width();
    const int H = src.height();
    // The margin scale is added on the right and bottom only, and clamping keeps the box on the
    // page.
    const double xMin = std::clamp(std::min(corners[0].x, corners[3].x), 0.0, W - 1.0);
    const double xMax = std::clamp(std::max(corners[1].x, corners[2].x) + scale, 0.0, W - 1.0);
    const double yMin = std::clamp(std::min(corners[0].y, corners[1].y), 0.0, H - 1.0);
    const double yMax = std::clamp(std::max(corners[2].y, corners[3].y) + scale, 0.0, H - 1.0);
    if (std::fabs(angle) < 1e-5 || !rotate) {
        QImage dst(src.size(), src.format());
        dst.fill(Qt::white);
        paste(src, dst, corners, 0, 0);
        return dst;
    }
    // Origin and size are cut separately: bounds 10.6 and 50.4 give origin 10 and width 39, thus
    // columns 10 to 48.
    const QImage crop = src.copy(static_cast<int>(xMin), static_cast<int>(yMin),
        static_cast<int>(xMax - xMin), static_cast<int>(yMax - yMin));
    double rx = 0, ry = 0;
    const QImage rotated = rotateWithWhiteFill(crop, angle, rx, ry);
    // The target is at least as large as the page and grows only where the rotated crop is larger.
    QImage dst(std::max(W, rotated.width()), std::max(H, rotated.height()), src.format());
    dst.fill(Qt::white);
    QTransform t;
    t.rotateRadians(angle);
    double minX = 1000000, minY = 1000000, maxX = -1000000, maxY = -1000000;
    for (DPoint& c : corners) {
        // The whole-number origin of the crop has to be subtracted here, not xMin itself, or the
        // corners would be off by its fraction.
        c.x -= static_cast<int>(xMin);
        c.y -= static_cast<int>(yMin);
        mapPoint(t, c, crop.width(), crop.height(), angle);
        c.x -= rx;
        c.y -= ry;
        minX = std::min(minX, c.x), minY = std::min(minY, c.y), maxX = std::max(maxX, c.x),
        maxY = std::max(maxY, c.y);
    }
    // The leftmost corner should return to xMin, but the shift is cut back if the rightmost one
    // would leave dst, and the left limit is applied last, so it wins. With xMin 30, minX 2, maxX
    // 90 and width 100, the shift 28 drops to 9 and the object spans 11 to 99.
    const double ox = std::max(std::min(xMin - minX, dst.width() - 1 - maxX), -minX);
    const double oy = std::max(std::min(yMin - minY, dst.height() - 1 - maxY), -minY);
    paste(rotated, dst, corners, ox, oy);
    return dst;
}

} // namespace Literal

// Pixels are written as opaque 32-bit values first, so one loop serves every format and the
// conversion does the rest.
QImage randomImage(QSize size, QImage::Format format, std::mt19937& random)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(random() & 0xff, random() & 0xff, random() & 0xff);
    }
    return image.convertToFormat(format);
}

// Takes the tested image first and the reference second; an empty string means no difference.
// QImage::pixel yields 8 bits per channel, so finer differences in 16-bit formats don't show here.
QString firstDifference(const QImage& a, const QImage& b)
{
    // Checked first so that b is never read outside its bounds.
    if (a.size() != b.size() || a.format() != b.format())
        return QStringLiteral("size or format differs");
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1, %2: %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
    return QString();
}

} // namespace

class TestDocDetectorCut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The seed runs on across all rows, giving 4 × 2 × 3 = 24 rows with seeds 1 to 24. It is part
    // of the row name, so a failing row can be run again alone.
    void matchesPerPixelRule_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<unsigned>("seed");
        const QImage::Format formats[] = { QImage::Format_RGB32, QImage::Format_Grayscale8,
            QImage::Format_ARGB32, QImage::Format_RGB888 };
        unsigned seed = 1;
        for (QImage::Format format : formats) {
            for (bool rotate : { false, true }) {
                for (int i = 0; i < 3; ++i, ++seed)
                    QTest::addRow("format %d, %s, %u", int(format), rotate ? "rotated" : "whitened", seed)
                        << int(format) << rotate << seed;
            }
        }
    }
    void matchesPerPixelRule()
    {
        QFETCH(int, format);
        QFETCH(bool, rotate);
        QFETCH(unsigned, seed);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int round = 0; round < 6; ++round) {
            const QSize size(60 + random() % 140, 50 + random() % 120);
            const QImage src = randomImage(size, static_cast<QImage::Format>(format), random);
            // A quadrilateral around a random centre, sometimes reaching off the page, sometimes
            // with corners on whole or half pixels, and an angle up to 17 degrees either way.
            Corners corners;
            const double cx = size.width() * unit(random), cy = size.height() * unit(random);
            for (int i = 0; i < 4; ++i) {
                // The centre angles are 225, 315, 45 and 135 degrees, each shifted by at most 15.
                // With y pointing down, this yields the order top left, top right, bottom right,
                // bottom left that the cut relies on.
                const double a = (i * 90 + 45 + 30 * (unit(random) - 0.5)) * M_PI / 180 + M_PI;
                const double r = (0.3 + unit(random)) * std::min(size.width(), size.height()) * 0.7;
                corners[i] = { cx + r * std::cos(a), cy + r * std::sin(a) };
                // Whole coordinates put vertices exactly on pixel rows, where the tie rules of the
                // inside test decide.
                if (round == 1)
                    corners[i] = { std::round(corners[i].x), std::round(corners[i].y) };
                if (round == 2)
                    corners[i] = { std::round(corners[i].x) + 0.5, std::round(corners[i].y) };
            }
            double angle = (unit(random) - 0.5) * 0.6;
            if (round == 3)
                angle = 4e-6; // treated as no rotation
            const double scale = 1 + 2 * unit(random);

            DocDetector::Private detector { VelorScan::DocDetectorData() };
            // The detector gets its own copy, so the reference and the failure message use the
            // corners as drawn.
            Corners moved = corners;
            QImage fast;
            detector.rotateAndCutObject(src, fast, angle, scale, 1, moved, rotate);
            const QImage literal = Literal::rotateAndCutObject(src, angle, scale, corners, rotate);
            const QString difference = firstDifference(fast, literal);
            // QString::arg fills the lowest remaining number, so difference must be the third
            // argument although %3 stands last in the text.
            QVERIFY2(difference.isEmpty(),
                qPrintable(
                    QStringLiteral("round %1, angle %2, corners %4,%5 %6,%7 %8,%9 %10,%11, size %12x%13: %3")
                        .arg(round)
                        .arg(angle)
                        .arg(difference)
                        .arg(corners[0].x)
                        .arg(corners[0].y)
                        .arg(corners[1].x)
                        .arg(corners[1].y)
                        .arg(corners[2].x)
                        .arg(corners[2].y)
                        .arg(corners[3].x)
                        .arg(corners[3].y)
                        .arg(size.width())
                        .arg(size.height())));
            if (!rotate || std::fabs(angle) < 1e-5) {
                QCOMPARE(fast.size(), src.size());
                QCOMPARE(fast.format(), src.format());
            } else {
                QVERIFY(fast.width() >= src.width() && fast.height() >= src.height());
            }
        }
    }

    // The white fill after the rotation, on its own, over both signs and many sizes.
    void whiteFillMatchesPerPixelRule()
    {
        std::mt19937 random(77);
        for (int i = 0; i < 40; ++i) {
            const QSize size(20 + random() % 200, 20 + random() % 200);
            // The magnitude starts at 1e-5, so the angle always reaches one of the two rotating
            // branches of mapPoint.
            const double angle = ((random() % 2) ? 1 : -1) * (1e-5 + (random() % 1000) / 1000.0 * 0.8);
            QImage image = randomImage(size, QImage::Format_RGB32, random);
            // Keeps the source for the reference, whatever the library call does with image.
            QImage copy = image;
            double fx = 0, fy = 0, lx = 0, ly = 0;
            DocDetector::Private detector { VelorScan::DocDetectorData() };
            const QImage fast = detector.rotateWithWhiteFill(image, angle, fx, fy);
            const QImage literal = Literal::rotateWithWhiteFill(copy, angle, lx, ly);
            // For doubles QCOMPARE allows a tiny relative error; the pixels below must match
            // exactly.
            QCOMPARE(fx, lx);
            QCOMPARE(fy, ly);
            const QString difference = firstDifference(fast, literal);
            QVERIFY2(
                difference.isEmpty(), qPrintable(QStringLiteral("angle %1: %2").arg(angle).arg(difference)));
        }
    }

    // The rotation drawn into page memory is Qt's own, size, format and pixels, for the formats
    // pages come in, small images and one of a page's size, angles of either sign.
    void rotationMatchesQt_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        const QImage::Format formats[] = { QImage::Format_RGB32, QImage::Format_ARGB32,
            QImage::Format_Grayscale8, QImage::Format_RGB888, QImage::Format_Grayscale16 };
        for (QImage::Format format : formats) {
            // The invalid QSize marks the row that draws its own random sizes, from 1 to 150 a
            // side.
            QTest::addRow("format %d, small", int(format)) << int(format) << QSize();
            QTest::addRow("format %d, page", int(format)) << int(format) << QSize(1240, 1754);
        }
    }
    void rotationMatchesQt()
    {
        QFETCH(int, format);
        QFETCH(QSize, size);
        std::mt19937 random(format);
        const int rounds = size.isValid() ? 2 : 12;
        for (int i = 0; i < rounds; ++i) {
            const QSize s = size.isValid() ? size : QSize(1 + random() % 150, 1 + random() % 150);
            const QImage image = randomImage(s, static_cast<QImage::Format>(format), random);
            const double angle = ((random() % 2) ? 1 : -1) * (1e-5 + (random() % 1000) / 1000.0 * 0.8);
            QTransform rotation;
            rotation.rotateRadians(angle);
            const QImage expected = image.transformed(rotation, Qt::FastTransformation);
            const QImage drawn = VelorScan::DocDetectorCut::transformedFast(image, rotation);
            QCOMPARE(drawn.format(), expected.format());
            QCOMPARE(drawn.size(), expected.size());
            const QString difference = firstDifference(drawn, expected);
            QVERIFY2(difference.isEmpty(),
                qPrintable(QStringLiteral("%1x%2, angle %3: %4")
                               .arg(s.width())
                               .arg(s.height())
                               .arg(angle)
                               .arg(difference)));
        }
    }

    // Sixteen-bit pages keep their full sample values inside the sheet.
    void deepPagesKeepTheirSamples_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("grey 16") << int(QImage::Format_Grayscale16);
        QTest::newRow("RGBX64") << int(QImage::Format_RGBX64);
    }
    void deepPagesKeepTheirSamples()
    {
        QFETCH(int, format);
        QImage src(90, 70, static_cast<QImage::Format>(format));
        for (int y = 0; y < src.height(); ++y) {
            quint16* line = reinterpret_cast<quint16*>(src.scanLine(y));
            // Counted from the line length, so all four samples of an RGBX64 pixel are filled.
            // Values wrap at 65536: sample 66 of row 0 is 65803, stored as 267.
            const int samples = src.bytesPerLine() / 2;
            for (int i = 0; i < samples; ++i)
                line[i] = static_cast<quint16>(i * 997 + y * 131 + 1); // low bits set everywhere
        }
        Corners corners { DPoint { 10, 12 }, DPoint { 80, 8 }, DPoint { 84, 60 }, DPoint { 6, 64 } };
        DocDetector::Private detector { VelorScan::DocDetectorData() };
        QImage out;
        // Without rotation each pixel stays in place, so output and source can be compared at the
        // same position.
        detector.rotateAndCutObject(src, out, 0, 1, -1, corners, false);
        QCOMPARE(out.format(), src.format());
        const int bytes = src.depth() / 8;
        for (int y = 0; y < src.height(); ++y) {
            for (int x = 0; x < src.width(); ++x) {
                const bool in = scv::isInsideQuadrilateral(corners, x, y);
                // Raw bytes are compared, as QImage::pixel would reduce the samples to 8 bits.
                const uchar* o = out.constScanLine(y) + x * bytes;
                const uchar* s = src.constScanLine(y) + x * bytes;
                if (in)
                    QVERIFY(std::equal(o, o + bytes, s));
                else
                    QVERIFY(std::all_of(o, o + bytes, [](uchar b) { return b == 0xff; }));
            }
        }
    }

    void cornersOutsideThePage_data()
    {
        QTest::addColumn<bool>("rotate");
        QTest::newRow("whitened") << false;
        QTest::newRow("rotated") << true;
    }
    void cornersOutsideThePage()
    {
        QFETCH(bool, rotate);
        std::mt19937 random(3);
        const QImage src = randomImage(QSize(120, 90), QImage::Format_RGB32, random);
        // All four corners lie off the page, so the bounds clamp to 0 and 119 across and 0 and 89
        // down, and the rotated case crops 119 by 89 pixels.
        Corners corners { DPoint { -40.3, -30.1 }, DPoint { 170.6, -25.2 }, DPoint { 160.7, 130.4 },
            DPoint { -35.2, 120.9 } };
        const Corners given = corners;
        DocDetector::Private detector { VelorScan::DocDetectorData() };
        QImage out;
        // The angle is well above the threshold, so rotate alone decides which path runs.
        detector.rotateAndCutObject(src, out, 0.05, 2.0, 2, corners, rotate);
        QVERIFY(out.width() >= src.width() && out.height() >= src.height());
        QCOMPARE(firstDifference(out, Literal::rotateAndCutObject(src, 0.05, 2.0, given, rotate)), QString());
        if (!rotate) {
            // The whole page lies inside: it comes back unchanged.
            QCOMPARE(firstDifference(out, src), QString());
        }
    }
};

// QImage and QTransform work without a GUI application, so the test needs no display. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDocDetectorCut)
#include "tst_docdetectorcut.moc"
