// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/docdetector.h>

#include "glasspage.h"
#include "processing/docdetector_p.h"

#include <QTest>

#include <cmath>

using namespace TestSupport;

namespace {

double distance(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// Pixels of in whose corner-to-corner position lies in the sheet, shrunk by margin pixels.
bool insideSheet(const std::array<QPointF, 4>& corners, const QPointF& p, double margin)
{
    // Corners run clockwise on the page, whose y axis points down: top left, top right, bottom
    // right, bottom left. Edges are taken as (0,1), (1,2), (2,3) and (3,0), the modulo closing the
    // outline. No edge may have length zero, since the cross product is divided by that length.
    for (int i = 0; i < 4; ++i) {
        const QPointF& a = corners[i];
        const QPointF& b = corners[(i + 1) % 4];
        // Cross product over edge length is the signed distance from the edge, positive towards
        // the sheet. With a = (0, 0), b = (10, 0) and p = (5, 3) it is 30 / 10 = 3 pixels below
        // the top edge, so a margin of 4 rejects the point.
        const double cross = (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
        if (cross / std::hypot(b.x() - a.x(), b.y() - a.y()) < margin)
            return false;
    }
    return true;
}

// True as soon as the point lies more than margin pixels beyond one edge. This is not the opposite
// of insideSheet: points in the band along the edges satisfy neither, and the tests use that to
// leave the blurred border of the sheet uncounted.
bool outsideSheet(const std::array<QPointF, 4>& corners, const QPointF& p, double margin)
{
    for (int i = 0; i < 4; ++i) {
        const QPointF& a = corners[i];
        const QPointF& b = corners[(i + 1) % 4];
        const double cross = (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
        if (cross / std::hypot(b.x() - a.x(), b.y() - a.y()) < -margin)
            return true;
    }
    return false;
}

const QColor darkLid(25, 25, 28);
const QColor greyLid(128, 128, 128);

} // namespace

// Draws scanner pages whose true corners and angle are known, runs DocDetector on them and
// compares what it reports and the page it returns. Qt Test pairs each slot with the one of the
// same name ending in _data, which supplies its rows, so the column names there must match the
// QFETCH names. The last test calls the private search helpers directly on a small hand-made map.
class TestDocDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsTiltedSheet_data()
    {
        QTest::addColumn<QSize>("page");
        QTest::addColumn<QColor>("lid");
        QTest::addColumn<double>("angle");
        // Both signs of each angle are present, so a detector that mixes up the direction of the
        // tilt fails. The two lids and eight angles give 16 rows.
        const double angles[] = { -10, -6, -2.5, -0.4, 0.4, 2.5, 6, 10 };
        for (const QColor& lid : { darkLid, greyLid })
            for (double angle : angles)
                QTest::addRow("%s lid, %g degrees", lid == darkLid ? "dark" : "grey", angle)
                    << QSize(1200, 800) << lid << angle;
        // A4 portrait at 150 dpi: analysed at a reduced size.
        QTest::newRow("A4 150 dpi, dark lid, -4 degrees") << QSize(1240, 1754) << darkLid << -4.0;
        QTest::newRow("A4 150 dpi, grey lid, 7 degrees") << QSize(1240, 1754) << greyLid << 7.0;
    }
    void findsTiltedSheet()
    {
        QFETCH(QSize, page);
        QFETCH(QColor, lid);
        QFETCH(double, angle);
        GlassSheet sheet;
        sheet.page = page;
        sheet.lid = lid;
        sheet.angleDegrees = angle;
        // On a 1200 x 800 page this is a 744 x 480 sheet centred at (624, 384). Even at 10 degrees
        // its bounding box is about 816 x 602, so all four corners stay on the page and can be
        // compared.
        sheet.sheet = QSizeF(page.width() * 0.62, page.height() * 0.6);
        sheet.centre = QPointF(page.width() * 0.52, page.height() * 0.48);
        // Gives each angle its own repeatable seed: -10 gives 0, -0.4 gives 96, 10 gives 200.
        // Adding 100 keeps the value from going negative, which would make the conversion to an
        // unsigned type undefined.
        sheet.seed = static_cast<quint32>(angle * 10 + 100);
        const GlassPage glass = drawGlassPage(sheet);

        DocDetector detector;
        QImage out;
        QVERIFY(detector.cutDocument(glass.image, out));
        const QVector<QPointF> corners = detector.corners();
        QCOMPARE(corners.size(), 4);
        // Corners are found on the reduced page, so the tolerance grows with the reduction. 1200 x
        // 800 is analysed at scale 1 and allows 3 pixels; 1240 x 1754 has scale 2994 / 2000 =
        // 1.497 and allows about 4.5.
        const double scale = DocDetector::Private(VelorScan::DocDetectorData()).geometry(page).scale;
        for (int i = 0; i < 4; ++i)
            QVERIFY2(distance(corners[i], glass.corners[i]) <= 3 * scale,
                qPrintable(QStringLiteral("corner %1 at %2, %3 instead of %4, %5")
                               .arg(i)
                               .arg(corners[i].x())
                               .arg(corners[i].y())
                               .arg(glass.corners[i].x())
                               .arg(glass.corners[i].y())));
        // A tenth of a degree is tight enough that the rows at 0.4 and -0.4 degrees fail if the
        // sheet is taken for a straight one.
        QVERIFY2(std::fabs(detector.skewAngle() - angle) <= 0.1,
            qPrintable(QString::number(detector.skewAngle())));
        // Catches small errors that all go the same way. For the 744 x 480 sheet, edges 2 pixels
        // too far in on each side give 740 x 476 / (744 x 480) = 0.986 and pass, while 3 pixels
        // give 0.9795 and fail.
        QVERIFY(polygonIoU(toPolygon(corners), toPolygon(glass.corners)) >= 0.98);

        // Without rotation: the page keeps size and format, the sheet its pixels, the lid goes white.
        QCOMPARE(out.size(), glass.image.size());
        QCOMPARE(out.format(), glass.image.format());
        int sheetChanged = 0;
        int lidLeft = 0;
        // Looks at one pixel in 49 to keep the test quick. Differences are counted and compared
        // with zero after the loop, so a failure tells how many pixels are wrong.
        for (int y = 0; y < page.height(); y += 7) {
            for (int x = 0; x < page.width(); x += 7) {
                // The cut runs slightly inside the sheet's edges, so pixels there may turn white.
                // At scale 1 the sheet must be untouched from 6 pixels inwards, and the lid must
                // be white from just over 1 pixel outwards.
                if (insideSheet(glass.corners, QPointF(x, y), 4 * scale + 2))
                    sheetChanged += out.pixel(x, y) != glass.image.pixel(x, y);
                else if (outsideSheet(glass.corners, QPointF(x, y), 1))
                    lidLeft += out.pixel(x, y) != qRgb(255, 255, 255);
            }
        }
        QCOMPARE(sheetChanged, 0);
        QCOMPARE(lidLeft, 0);
    }

    // Every sheet of the accuracy set comes out with its own corners, not the upright box
    // around a tilted sheet: photographs with light borders, grey on grey, colour gradients.
    void accuracySet_data()
    {
        QTest::addColumn<QSize>("page");
        // Rows carry the position in accuracySheets() and the test builds the list again to fetch
        // the sheet. This relies on the list having the same order and content on each call with
        // the same page size.
        QTest::addColumn<int>("index");
        // On a small page and on an A4 page at 300 dpi, where the benchmark measures the set.
#ifdef __SANITIZE_THREAD__
        // The detector works on one thread: the thread sanitizer meets nothing in the whole set
        // that every third sheet, which takes in every kind of sheet on either lid, does not
        // show, and the set took most of this test's quarter of an hour under load. The other
        // builds check every sheet.
        const int step = 3;
#else
        const int step = 1;
#endif
        for (const QSize page : { QSize(1200, 800), QSize(2480, 3508) }) {
            const QVector<GlassSheet> sheets = accuracySheets(page);
            // The index stored is the position in the full set, not the row number: with a step of
            // 3 the second row still draws sheet 3.
            for (int i = 0; i < sheets.size(); i += step)
                QTest::addRow("%dx%d %s", page.width(), page.height(), qPrintable(describe(sheets[i])))
                    << page << i;
        }
    }
    void accuracySet()
    {
        QFETCH(QSize, page);
        QFETCH(int, index);
        const GlassSheet sheet = accuracySheets(page)[index];
        const GlassPage glass = drawGlassPage(sheet);
        DocDetector detector;
        QImage out;
        QVERIFY(detector.cutDocument(glass.image, out));
        const QVector<QPointF> corners = detector.corners();
        QCOMPARE(corners.size(), 4);
        // Corners are judged together through the overlap and not one by one as in
        // findsTiltedSheet, with a wider limit of 0.95 that scales with the sheet's size.
        const double iou = polygonIoU(toPolygon(corners), toPolygon(glass.corners));
        // Found and drawn corners are collected before the check, so that a failing row shows at
        // once which corner went astray.
        QString where;
        for (int i = 0; i < 4; ++i)
            where += QStringLiteral(" (%1, %2 for %3, %4)")
                         .arg(corners[i].x(), 0, 'f', 1)
                         .arg(corners[i].y(), 0, 'f', 1)
                         .arg(glass.corners[i].x(), 0, 'f', 1)
                         .arg(glass.corners[i].y(), 0, 'f', 1);
        QVERIFY2(iou >= 0.95, qPrintable(QStringLiteral("IoU %1:").arg(iou) + where));
        QVERIFY2(std::fabs(detector.skewAngle() - sheet.angleDegrees) <= 0.1,
            qPrintable(QString::number(detector.skewAngle())));
    }

    // The formats scanned pages come in: the sheet found, the page kept in its format, the sheet's
    // pixels (away from its edges) unchanged without rotation.
    void pageFormats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("rotate");
        for (bool rotate : { false, true }) {
            const char* mode = rotate ? "deskewed" : "whitened";
            // The format travels through the table as a plain int and is cast back to
            // QImage::Format in the test.
            QTest::addRow("line art, %s", mode) << int(QImage::Format_Mono) << rotate;
            QTest::addRow("grey, %s", mode) << int(QImage::Format_Grayscale8) << rotate;
            QTest::addRow("grey 16, %s", mode) << int(QImage::Format_Grayscale16) << rotate;
            QTest::addRow("colour 64, %s", mode) << int(QImage::Format_RGBX64) << rotate;
            QTest::addRow("indexed, %s", mode) << int(QImage::Format_Indexed8) << rotate;
        }
    }
    void pageFormats()
    {
        QFETCH(int, format);
        QFETCH(bool, rotate);
        GlassSheet sheet;
        sheet.angleDegrees = 3;
        sheet.noise = 0;
        sheet.format = static_cast<QImage::Format>(format);
        const GlassPage glass = drawGlassPage(sheet);
        VelorScan::DocDetectorData data;
        data.rotate = rotate;
        DocDetector detector(data);
        QImage out;
        QVERIFY(detector.cutDocument(glass.image, out));
        QVERIFY2(
            std::fabs(detector.skewAngle() - 3) <= 0.1, qPrintable(QString::number(detector.skewAngle())));
        QCOMPARE(out.format(), glass.image.format());
        // Turning the page may need a larger canvas, so only a lower limit is set on the size.
        QVERIFY(out.width() >= glass.image.width() && out.height() >= glass.image.height());
        int sheetChanged = 0, sheetPixels = 0, whitePixels = 0;
        for (int y = 0; y < out.height(); y += 5) {
            for (int x = 0; x < out.width(); x += 5) {
                whitePixels += out.pixel(x, y) == qRgb(255, 255, 255);
                // Only without rotation does a pixel of the result sit at the same place as in the
                // input, so the comparison is left out for the deskewed rows.
                if (!rotate && insideSheet(glass.corners, QPointF(x, y), 8)) {
                    ++sheetPixels;
                    sheetChanged += out.pixel(x, y) != glass.image.pixel(x, y);
                }
            }
        }
        QCOMPARE(sheetChanged, 0);
        // Makes sure the comparison above looked at something: with no pixel sampled, sheetChanged
        // would be zero as well. Deskewed rows sample none and are exempt.
        QVERIFY(rotate || sheetPixels > 1000);
        // Around the sheet the lid is white now, and the sheet's print is still there.
        QVERIFY(whitePixels > (out.width() / 5) * (out.height() / 5) / 4);
        // Counts dark pixels over the full result instead of the grid of fives. For the deskewed
        // rows, where pixels are not compared, this is what notices a sheet whose print was
        // whitened away.
        int dark = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                dark += qGray(out.pixel(x, y)) < 100;
        QVERIFY2(dark > 10000, qPrintable(QString::number(dark)));
        // QImage::pixel() reduces samples to 8 bits per channel, so the loop above would miss a
        // lost low byte. Here one raw 16-bit sample, 120 pixels right of and below the top left
        // corner, is compared instead.
        if (format == QImage::Format_Grayscale16 && !rotate) {
            // Sixteen-bit samples are kept whole.
            const QPoint inside = glass.corners[0].toPoint() + QPoint(120, 120);
            QCOMPARE(reinterpret_cast<const quint16*>(out.constScanLine(inside.y()))[inside.x()],
                reinterpret_cast<const quint16*>(glass.image.constScanLine(inside.y()))[inside.x()]);
        }
    }

    void blankPage_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("noise");
        QTest::newRow("dark lid, no sheet") << darkLid << 6;
        QTest::newRow("white") << QColor(Qt::white) << 0;
        QTest::newRow("grey with noise") << greyLid << 10;
    }
    void blankPage()
    {
        QFETCH(QColor, colour);
        QFETCH(int, noise);
        GlassSheet sheet;
        sheet.lid = colour;
        // A sheet of size zero without print leaves only the lid colour and its noise on the page.
        sheet.sheet = QSizeF(0, 0);
        sheet.printed = false;
        sheet.noise = noise;
        QImage in = drawGlassPage(sheet).image;
        // Resolution is set and checked separately because comparing two QImages looks at their
        // pixels and not at their dots per metre.
        in.setDotsPerMeterX(11811);
        DocDetector detector;
        QImage out;
        // Finding no document returns false, yet the output still receives the page unchanged, and
        // corners and angle stay at empty and zero.
        QVERIFY(!detector.cutDocument(in, out));
        QCOMPARE(out, in);
        QCOMPARE(out.dotsPerMeterX(), 11811);
        QVERIFY(detector.corners().isEmpty());
        QCOMPARE(detector.skewAngle(), 0.0);
    }

    void geometry_data()
    {
        QTest::addColumn<QSize>("page");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("working");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("inward");
        QTest::addColumn<int>("strip");
        // The scale is width plus height over 2000: (3000 + 2000) / 2000 = 2.5, which brings the
        // page to 1200 x 800.
        QTest::newRow("3000x2000") << QSize(3000, 2000) << 2.5 << QSize(1200, 800) << 12 << 9 << 4 << 4;
        QTest::newRow("sum 2000: full size")
            << QSize(1200, 800) << 1.0 << QSize(1200, 800) << 12 << 9 << 4 << 4;
        // The sum of 700 would give 0.35, but the scale stops at 1, so small pages are not
        // enlarged. The margin likewise stays at 9 here, while a working width of 1200 gives 12.
        QTest::newRow("small: margin 9") << QSize(400, 300) << 1.0 << QSize(400, 300) << 9 << 9 << 3 << 3;
        // 2480 x 3508 over 2.994: 828.3 x 1171.7, and the aspect ratio kept within that.
        QTest::newRow("A4 300 dpi") << QSize(2480, 3508) << 2.994 << QSize(827, 1171) << 9 << 9 << 3 << 3;
        // 8400 / 2000 = 4.2 leaves room for 1904.8 x 95.2. The height of 95 decides, and the ratio
        // of 20 to 1 then gives a width of 1900. This is the row that tells inward and strip width
        // apart, 6 against 7.
        QTest::newRow("wide") << QSize(8000, 400) << 4.2 << QSize(1900, 95) << 19 << 9 << 6 << 7;
    }
    void geometry()
    {
        QFETCH(QSize, page);
        QFETCH(double, scale);
        QFETCH(QSize, working);
        QFETCH(int, margin);
        QFETCH(int, shift);
        QFETCH(int, inward);
        QFETCH(int, strip);
        const DocDetector::Private::Geometry g
            = DocDetector::Private(VelorScan::DocDetectorData()).geometry(page);
        // QCOMPARE allows doubles a tiny relative difference, so 2.994 need not match to the last
        // bit.
        QCOMPARE(g.scale, scale);
        QCOMPARE(QSize(g.width, g.height), working);
        QCOMPARE(g.margin, margin);
        QCOMPARE(g.shift, shift);
        QCOMPARE(g.inward, inward);
        QCOMPARE(g.stripWidth, strip);
    }

    void clamps_data()
    {
        QTest::addColumn<int>("maxAngle");
        QTest::addColumn<int>("edgeThreshold");
        QTest::addColumn<int>("usedAngle");
        QTest::addColumn<int>("usedThreshold");
        // The rows pin the accepted ranges: 0 to 45 for the angle and 1 to 1000 for the threshold.
        // Values beyond either end are moved to that end instead of being refused.
        QTest::newRow("defaults") << 10 << 50 << 10 << 50;
        QTest::newRow("60 degrees") << 60 << 50 << 45 << 50;
        QTest::newRow("negative angle") << -5 << 50 << 0 << 50;
        QTest::newRow("threshold 0") << 10 << 0 << 10 << 1;
        QTest::newRow("threshold 5000") << 10 << 5000 << 10 << 1000;
    }
    void clamps()
    {
        QFETCH(int, maxAngle);
        QFETCH(int, edgeThreshold);
        QFETCH(int, usedAngle);
        QFETCH(int, usedThreshold);
        VelorScan::DocDetectorData data;
        data.maxAngle = maxAngle;
        data.edgeThreshold = edgeThreshold;
        const DocDetector::Private::Geometry g = DocDetector::Private(data).geometry(QSize(1200, 800));
        QCOMPARE(g.maxAngle, usedAngle);
        QCOMPARE(g.threshold, usedThreshold);

        // The whole detection behaves as with the clamped values.
        GlassSheet sheet;
        sheet.angleDegrees = 3;
        const GlassPage glass = drawGlassPage(sheet);
        data.rotate = true;
        // Copied after rotate is set, so the two detectors differ in nothing but the clamped angle
        // and threshold.
        VelorScan::DocDetectorData clamped = data;
        clamped.maxAngle = usedAngle;
        clamped.edgeThreshold = usedThreshold;
        DocDetector given(data);
        DocDetector expected(clamped);
        QImage a, b;
        // Only agreement is required, not success: with the angle limited to 0 the sheet at 3
        // degrees may well go unfound, and both detectors must then say so alike.
        QCOMPARE(given.cutDocument(glass.image, a), expected.cutDocument(glass.image, b));
        QCOMPARE(given.corners(), expected.corners());
        QCOMPARE(a, b);
    }

    // A sheet lying straight gives angle 0 on every edge; it is cut out all the same.
    void straightSheet_data()
    {
        QTest::addColumn<bool>("rotate");
        QTest::newRow("whiten") << false;
        QTest::newRow("deskew") << true;
    }
    void straightSheet()
    {
        QFETCH(bool, rotate);
        GlassSheet sheet;
        sheet.lid = QColor(110, 30, 30);
        sheet.angleDegrees = 0;
        sheet.noise = 0;
        sheet.centre = QPointF(580.5, 410.5);
        const GlassPage glass = drawGlassPage(sheet);
        VelorScan::DocDetectorData data;
        data.rotate = rotate;
        DocDetector detector(data);
        QImage out;
        QVERIFY(detector.cutDocument(glass.image, out));
        // The comparison is relative, so against 0.0 only an exact zero passes; a tiny leftover
        // angle would fail.
        QCOMPARE(detector.skewAngle(), 0.0);
        QCOMPARE(detector.corners().size(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY(distance(detector.corners()[i], glass.corners[i]) <= 3);
        // Holds for the deskew row too: at angle 0 there is nothing to turn, so the canvas must
        // not grow.
        QCOMPARE(out.size(), glass.image.size());
        const SheetOnWhite measured = measureSheetOnWhite(out, sheet.lid);
        QCOMPARE(measured.lidPixels, 0);
        // Two opposite corners describe the sheet as an upright rectangle only because it lies
        // straight. The measured box may overshoot it by 1 pixel at most, and the next two checks
        // let it lose at most 10 pixels in each direction.
        QVERIFY(QRectF(glass.corners[0], glass.corners[2]).adjusted(-1, -1, 1, 1).contains(measured.box));
        QVERIFY(measured.box.width() >= sheet.sheet.width() - 10);
        QVERIFY(measured.box.height() >= sheet.sheet.height() - 10);
        // This pixel lies at the middle of the sheet, so it also shows that the deskew row has not
        // shifted the content.
        QCOMPARE(out.pixel(580, 410), glass.image.pixel(580, 410));
    }

    void deskewedSheetIsUpright_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<QSize>("page");
        QTest::newRow("-8 degrees") << -8.0 << QSize(1200, 800);
        QTest::newRow("-1.5 degrees") << -1.5 << QSize(1200, 800);
        QTest::newRow("3 degrees, reduced page") << 3.0 << QSize(1600, 1100);
        QTest::newRow("9 degrees") << 9.0 << QSize(1200, 800);
    }
    void deskewedSheetIsUpright()
    {
        QFETCH(double, angle);
        QFETCH(QSize, page);
        GlassSheet sheet;
        sheet.page = page;
        sheet.lid = QColor(110, 30, 30);
        // Paper at 200 differs from the 255 used to fill the surroundings, so the sheet can still
        // be told from the white around it when the result is measured.
        sheet.paper = QColor(200, 200, 200);
        sheet.angleDegrees = angle;
        sheet.sheet = QSizeF(page.width() * 0.6, page.height() * 0.55);
        sheet.centre = QPointF(page.width() * 0.5, page.height() * 0.5);
        const GlassPage glass = drawGlassPage(sheet);
        VelorScan::DocDetectorData data;
        data.rotate = true;
        DocDetector detector(data);
        QImage out;
        QVERIFY(detector.cutDocument(glass.image, out));
        QVERIFY(out.width() >= page.width());
        QVERIFY(out.height() >= page.height());
        QCOMPARE(out.format(), glass.image.format());
        const SheetOnWhite measured = measureSheetOnWhite(out, sheet.lid);
        QCOMPARE(measured.lidPixels, 0);
        QVERIFY2(std::fabs(measured.leftLean) <= 1.5, qPrintable(QString::number(measured.leftLean)));
        QVERIFY2(std::fabs(measured.topLean) <= 1.5, qPrintable(QString::number(measured.topLean)));
        // Nearly all of the sheet is there: the cut runs a few pixels inside its edges.
        const double scale = DocDetector::Private(VelorScan::DocDetectorData()).geometry(page).scale;
        // The loss allowed is 8 pixels per side times the scale. At 1200 x 800 the sheet is 720
        // wide and must measure 704 to 722; at 1600 x 1100 the scale is 1.35, and 960 may shrink
        // to 938.4.
        QVERIFY2(measured.box.width() >= sheet.sheet.width() - 4 * 4 * scale
                && measured.box.width() <= sheet.sheet.width() + 2,
            qPrintable(QString::number(measured.box.width())));
        QVERIFY(measured.box.height() >= sheet.sheet.height() - 4 * 4 * scale
            && measured.box.height() <= sheet.sheet.height() + 2);
        // Placed where the tilted sheet began.
        double left = page.width(), top = page.height();
        // Takes the smallest x and the smallest y separately, as they belong to different corners
        // of a tilted sheet. Together they give the top left of its bounding box, where the
        // upright sheet must begin.
        for (const QPointF& c : glass.corners)
            left = std::min(left, c.x()), top = std::min(top, c.y());
        QVERIFY(std::fabs(measured.box.left() - left) <= 4 * scale + 2);
        QVERIFY(std::fabs(measured.box.top() - top) <= 4 * scale + 2);
    }

    void sheetOverTheBorder_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("angle");
        QTest::addColumn<QVector<int>>("visibleCorners");
        // The 700 pixel wide sheet centred at x = 250 starts near x = -100, so corners 0 and 3 are
        // off the page and only the two right ones can be checked.
        QTest::newRow("over the left border") << QPointF(250, 420) << 2.0 << QVector<int> { 1, 2 };
        // Half the height of 480 above y = 180 is -60, and the tilt moves the upper corners by
        // only about 18 pixels, so corners 0 and 1 are both off the page.
        QTest::newRow("over the top border") << QPointF(620, 180) << -3.0 << QVector<int> { 2, 3 };
    }
    void sheetOverTheBorder()
    {
        QFETCH(QPointF, centre);
        QFETCH(double, angle);
        QFETCH(QVector<int>, visibleCorners);
        GlassSheet sheet;
        sheet.centre = centre;
        sheet.angleDegrees = angle;
        sheet.sheet = QSizeF(700, 480);
        const GlassPage glass = drawGlassPage(sheet);
        DocDetector detector;
        QImage out;
        QVERIFY(detector.cutDocument(glass.image, out));
        // The angle has to come from the edges that are visible, as one edge of the sheet is
        // missing from the picture.
        QVERIFY2(std::fabs(detector.skewAngle() - angle) <= 0.1,
            qPrintable(QString::number(detector.skewAngle())));
        for (int i : visibleCorners)
            QVERIFY2(distance(detector.corners()[i], glass.corners[i]) <= 3,
                qPrintable(QStringLiteral("corner %1: %2, %3")
                               .arg(i)
                               .arg(detector.corners()[i].x())
                               .arg(detector.corners()[i].y())));
        // The lid beyond the visible edges is white, the sheet away from its edges untouched.
        int lidLeft = 0, sheetChanged = 0;
        for (int y = 0; y < out.height(); y += 5) {
            for (int x = 0; x < out.width(); x += 5) {
                // The drawn outline runs on past the page, so insideSheet alone would accept
                // pixels right at the page border. Those within 6 pixels of the left or top border
                // are therefore left out of the comparison.
                if (outsideSheet(glass.corners, QPointF(x, y), 1))
                    lidLeft += out.pixel(x, y) != qRgb(255, 255, 255);
                else if (insideSheet(glass.corners, QPointF(x, y), 5) && x > 6 && y > 6)
                    sheetChanged += out.pixel(x, y) != glass.image.pixel(x, y);
            }
        }
        QCOMPARE(lidLeft, 0);
        QCOMPARE(sheetChanged, 0);
    }

    void emptyArea()
    {
        DocDetector::Private p { VelorScan::DocDetectorData() };
        scv::IImage map(100, 100);
        for (int i = 0; i < 100; ++i)
            map.at(i, 10) = 255; // 100 of the box's 10000 pixels: 1 %
        scv::IImage table(100, 100);
        // The summed table must be built after the marks are set, since it holds the totals of the
        // map at this moment. Sums over any box can then be read from its corners.
        scv::integralImage(map, table);
        // The same 100 marked pixels are 1 % of the full map but 10 % of the 100 x 10 box in the
        // next check, so the limit for emptiness lies between the two.
        QVERIFY(p.isEmptyArea(100, 100, table, { 0, 0 }, { 99, 99 }));
        QVERIFY(!p.isEmptyArea(100, 100, table, { 0, 5 }, { 99, 14 }));
        // The box reaches x = 100, one past the last column, and counts as empty although it
        // covers the same marks as the box before it.
        QVERIFY(p.isEmptyArea(100, 100, table, { 0, 5 }, { 100, 14 }));
        // Searches downwards from the first point's y: from 0 the first row with content is 10,
        // from 10 the first empty one is 11, and from 20 there is no content left to meet, which
        // is reported as -1.
        QCOMPARE(p.findNotEmpty(100, 100, table, { 0, 0 }, { 99, 60 }, false, true, -1, 100, -1, 100), 10);
        QCOMPARE(p.findEmpty(100, 100, table, { 0, 10 }, { 99, 60 }, false, true, -1, 100, -1, 100), 11);
        QCOMPARE(p.findNotEmpty(100, 100, table, { 0, 20 }, { 99, 60 }, false, true, -1, 100, -1, 100), -1);
    }
};

// Qt Test finds the slots through the class's meta-object. As the class is defined in a .cpp file,
// the moc output has to be included here, after the class, or that meta-object is missing at link
// time.
QTEST_MAIN(TestDocDetector)
#include "tst_docdetector.moc"
