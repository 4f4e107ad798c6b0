// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/separatordetector.h>

#include "stacksheet.h"

#include <QTest>

using namespace VelorScan;
using TestSupport::Barcode;
using TestSupport::StackSheet;

// Checks barcode separator detection on drawn pages. Each data row describes one sheet and a
// pattern; the test draws the sheet, reads its barcodes with readBarcodes(), then asks a detector
// built from the pattern for the separator's text. Doing both tells a code that could not be read
// from one that was read but did not match. The other pair of slots covers patterns that cannot be
// used, where the detector must report an error and match nothing.
class TestSeparatorDetector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void separatorSheets_data();
    void separatorSheets();
    void invalidPattern_data();
    void invalidPattern();
};

void TestSeparatorDetector::separatorSheets_data()
{
    QTest::addColumn<int>("barcode");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("pattern");
    // The text the detector must return; a null string stands for a sheet that is no separator.
    QTest::addColumn<QString>("separatorCode");

    const int grey = QImage::Format_Grayscale8;
    const QString patch = QStringLiteral("PATCHT");
    // Default-constructed and so null, not just empty: separatorSheets() checks for that
    // difference.
    const QString none;
    const int code128 = int(Barcode::Code128);
    const int qr = int(Barcode::QR);
    QTest::newRow("code 128, 300 dpi") << code128 << patch << 300 << 0.0 << grey << patch << patch;
    QTest::newRow("code 128, 150 dpi") << code128 << patch << 150 << 0.0 << grey << patch << patch;
    QTest::newRow("code 128 tilted, 300 dpi") << code128 << patch << 300 << 3.0 << grey << patch << patch;
    QTest::newRow("code 128 tilted back, 150 dpi")
        << code128 << patch << 150 << -4.0 << grey << patch << patch;
    QTest::newRow("code 128 upside down") << code128 << patch << 150 << 180.0 << grey << patch << patch;
    QTest::newRow("code 39, 150 dpi")
        << int(Barcode::Code39) << patch << 150 << 2.0 << grey << patch << patch;
    QTest::newRow("qr, 300 dpi") << qr << patch << 300 << 0.0 << grey << patch << patch;
    QTest::newRow("qr tilted, 150 dpi") << qr << patch << 150 << 5.0 << grey << patch << patch;
    QTest::newRow("qr turned") << qr << patch << 150 << 90.0 << grey << patch << patch;
    QTest::newRow("colour page") << code128 << patch << 150 << 2.0 << int(QImage::Format_RGB32) << patch
                                 << patch;
    QTest::newRow("line-art page") << code128 << patch << 300 << -3.0 << int(QImage::Format_Mono) << patch
                                   << patch;
    // The code is readable, so readBarcodes() must still return INVOICE-42; the pattern turns it
    // down afterwards.
    QTest::newRow("other text") << code128 << QStringLiteral("INVOICE-42") << 300 << 0.0 << grey << patch
                                << none;
    QTest::newRow("own pattern") << qr << QStringLiteral("SEP-17") << 150 << 0.0 << grey
                                 << QStringLiteral("^SEP-\\d+$") << QStringLiteral("SEP-17");
    // XSEP-17 contains SEP-17 but does not start with it, so the pattern's ^ rules it out.
    QTest::newRow("own pattern, code around it")
        << code128 << QStringLiteral("XSEP-17") << 150 << 0.0 << grey << QStringLiteral("^SEP-\\d+$") << none;
    QTest::newRow("no barcode") << int(Barcode::None) << none << 150 << 0.0 << grey << patch << none;
}

void TestSeparatorDetector::separatorSheets()
{
    QFETCH(int, barcode);
    QFETCH(QString, code);
    QFETCH(int, dpi);
    QFETCH(double, tilt);
    QFETCH(int, format);
    QFETCH(QString, pattern);
    QFETCH(QString, separatorCode);

    StackSheet sheet;
    sheet.dpi = dpi;
    // The enums travel through the table as int, which QTest knows without a metatype declaration,
    // and are cast back here.
    sheet.barcode = Barcode(barcode);
    sheet.code = code;
    sheet.tiltDegrees = tilt;
    sheet.format = QImage::Format(format);
    // A page of text with the code on it, so that the text's lines are no barcode.
    sheet.number = barcode == int(Barcode::None) ? 7 : 0;
    const QImage page = TestSupport::drawStackSheet(sheet);

    const QStringList found = SeparatorDetector::readBarcodes(page);
    // A sheet without a code must give an empty list; a list built from the null string would hold
    // one empty entry.
    QCOMPARE(found, code.isEmpty() ? QStringList() : QStringList { code });
    SeparatorData data;
    data.kind = SeparatorKind::Barcode;
    data.pattern = pattern;
    const SeparatorDetector detector(data);
    QVERIFY(detector.isValid());
    QCOMPARE(detector.separatorCode(page), separatorCode);
    // QString compares null and empty as equal, so the line above alone would let an empty result
    // pass for a null one.
    QCOMPARE(detector.separatorCode(page).isNull(), separatorCode.isNull());
}

void TestSeparatorDetector::invalidPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("message");
    QTest::newRow("unclosed group") << QStringLiteral(
        "PATCH(T") << QStringLiteral("The separator pattern 'PATCH(T' is not a valid regular expression");
    // As a regular expression an empty pattern would match any text, so the detector has to refuse
    // it with a message of its own.
    QTest::newRow("empty") << QString() << QStringLiteral("The separator pattern is empty");
}

void TestSeparatorDetector::invalidPattern()
{
    QFETCH(QString, pattern);
    QFETCH(QString, message);
    SeparatorData data;
    data.kind = SeparatorKind::Barcode;
    data.pattern = pattern;
    const SeparatorDetector detector(data);
    QVERIFY(!detector.isValid());
    // Compared by its start, so that details following the fixed part do not matter.
    QVERIFY2(detector.errorString().startsWith(message), qPrintable(detector.errorString()));
    StackSheet sheet;
    sheet.barcode = Barcode::Code128;
    sheet.code = QStringLiteral("PATCHT");
    // Nothing matches an invalid pattern, even a code that would match its every prefix.
    QVERIFY(detector.separatorCode(TestSupport::drawStackSheet(sheet)).isNull());
    // Asked directly with the text, so the refusal cannot come from a barcode that was not read.
    QVERIFY(!detector.matches(QStringLiteral("PATCHT")));
}

QTEST_GUILESS_MAIN(TestSeparatorDetector)
#include "tst_separatordetector.moc"
