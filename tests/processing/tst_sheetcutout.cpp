// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/sheetcutout.h>

#include <QPainter>
#include <QTest>
#include <QTransform>

using VelorScan::cutOutSheet;

Q_DECLARE_METATYPE(QImage::Format)

namespace {

const QRectF sheet(0, 0, 300, 200);
const QColor glass(40, 40, 40);
const QColor paper(250, 250, 250);
const QColor mark(200, 30, 30);

// A 300 x 200 sheet turned by angle degrees about the centre of a 600 x 500 glass: light paper
// with a red square at its top-left, so that a cut-out upside down or mirrored shows.
QImage glassWithSheet(double angle, QImage::Format format, QVector<QPointF>* corners)
{
    QImage page(600, 500, QImage::Format_RGB32);
    page.fill(glass);
    QTransform place;
    place.translate(300, 250).rotate(angle).translate(-150, -100);
    QPainter painter(&page);
    painter.setTransform(place);
    painter.fillRect(sheet, paper);
    painter.fillRect(QRectF(20, 20, 60, 60), mark);
    painter.end();
    *corners = { place.map(sheet.topLeft()), place.map(sheet.topRight()), place.map(sheet.bottomRight()),
        place.map(sheet.bottomLeft()) };
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    return page.convertToFormat(format);
}

int grey(QRgb pixel) { return qGray(pixel); }

} // namespace

class TestSheetCutout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void upright_data();
    void upright();
    void inPlace();
    void refused_data();
    void refused();
};

void TestSheetCutout::upright_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<QImage::Format>("format");

    QTest::newRow("straight colour") << 0.0 << QImage::Format_RGB32;
    QTest::newRow("turned colour") << 7.5 << QImage::Format_RGB32;
    QTest::newRow("turned the other way, grey") << -12.0 << QImage::Format_Grayscale8;
}

// The marked sheet comes out upright, its size, with the mark at its top-left and no glass.
void TestSheetCutout::upright()
{
    QFETCH(double, angle);
    QFETCH(QImage::Format, format);

    QVector<QPointF> corners;
    const QImage page = glassWithSheet(angle, format, &corners);
    const QImage cut = cutOutSheet(page, corners);
    QCOMPARE(cut.size(), QSize(300, 200));
    QCOMPARE(cut.format(), format);
    QCOMPARE(cut.dotsPerMeterX(), 11811);
    QVERIFY(qAbs(grey(cut.pixel(150, 100)) - grey(paper.rgb())) < 8);
    // Near each edge, inside by a few pixels: paper, not glass.
    for (const QPoint& p : { QPoint(150, 4), QPoint(150, 195), QPoint(4, 150), QPoint(295, 100) })
        QVERIFY2(grey(cut.pixel(p)) > 200, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    if (format == QImage::Format_RGB32) {
        const QColor seen = cut.pixelColor(50, 50);
        QVERIFY2(seen.red() > 150 && seen.green() < 90, qPrintable(seen.name()));
        QCOMPARE(cut.pixelColor(250, 150).red() > 200 && cut.pixelColor(250, 150).green() > 200, true);
    } else {
        QVERIFY(grey(cut.pixel(50, 50)) < grey(cut.pixel(250, 150)) - 60);
    }
}

// Without turning, the page keeps its size: the sheet stays where it is, the glass turns white.
void TestSheetCutout::inPlace()
{
    QVector<QPointF> corners;
    const QImage page = glassWithSheet(10, QImage::Format_RGB32, &corners);
    const QImage cut = cutOutSheet(page, corners, false);
    QCOMPARE(cut.size(), page.size());
    QCOMPARE(cut.pixel(5, 5), QColor(Qt::white).rgb());
    QCOMPARE(cut.pixel(300, 250), page.pixel(300, 250));
    QCOMPARE(cut.pixel(595, 495), QColor(Qt::white).rgb());
}

void TestSheetCutout::refused_data()
{
    QTest::addColumn<QVector<QPointF>>("corners");
    QTest::addColumn<bool>("nullPage");

    const QVector<QPointF> good { { 10, 10 }, { 100, 10 }, { 100, 80 }, { 10, 80 } };
    QTest::newRow("null page") << good << true;
    QTest::newRow("three corners") << good.mid(0, 3) << false;
    QTest::newRow("on one line")
        << QVector<QPointF> { { 10, 10 }, { 50, 10 }, { 100, 10 }, { 10, 80 } } << false;
    QTest::newRow("crossing edges")
        << QVector<QPointF> { { 10, 10 }, { 100, 80 }, { 100, 10 }, { 10, 80 } } << false;
}

void TestSheetCutout::refused()
{
    QFETCH(QVector<QPointF>, corners);
    QFETCH(bool, nullPage);

    QImage page(200, 100, QImage::Format_RGB32);
    page.fill(Qt::gray);
    QVERIFY(cutOutSheet(nullPage ? QImage() : page, corners).isNull());
    QVERIFY(cutOutSheet(nullPage ? QImage() : page, corners, false).isNull());
}

QTEST_GUILESS_MAIN(TestSheetCutout)

#include "tst_sheetcutout.moc"
