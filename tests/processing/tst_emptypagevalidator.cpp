// SPDX-License-Identifier: LGPL-2.1-or-later
#include "processing/emptypagevalidator_p.h"

#include <QImage>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <limits>

using namespace VelorScan;

// Checks the page test that calls a scan empty when its share of dark pixels stays below a limit.
// A slow count through QImage's accessors supplies the expected ratio for pages of seeded random
// bytes, with the limit raised to 0.999 so that counting does not stop early. Pages drawn with a
// known number of dark pixels pin the limit, the early stop and the verdict. Refused settings are
// observed through a message handler that fills a shared list, which has to be cleared before the
// setter runs.
Q_DECLARE_METATYPE(QImage::Format)

namespace {

// Grey value of one pixel, read through QImage's own accessors.
int referenceGrey(const QImage& image, int x, int y)
{
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        // pixelIndex() hides the bit order of the two formats. A set bit is black whatever the
        // colour table says, the same rule monoIgnoresColourTable() expects of the validator.
        return image.pixelIndex(x, y) ? 0 : 255;
    case QImage::Format_Indexed8: {
        const int index = image.constScanLine(y)[x];
        // An index without an entry counts as black, so it is dark at every threshold above 0. The
        // bounds check has to come before color() is asked for the entry.
        return index < image.colorCount() ? qGray(image.color(index)) : 0;
    }
    default:
        // qGray() weighs the channels as (11r + 16g + 5b) / 32; alpha takes no part in it.
        return qGray(image.pixel(x, y));
    }
}

// The comparison is strict: at threshold 127 a grey of 126 is dark and 127 is not. Only x below
// the width is visited, so padding never adds to the count.
qint64 referenceCount(const QImage& image, int threshold)
{
    qint64 n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += referenceGrey(image, x, y) < threshold;
    return n;
}

// Random bytes in every row, padding included, so that readers that run past the width or
// misread the padding bits of a 1-bit row are caught.
QImage randomImage(QImage::Format format, int width, int height, quint32 seed)
{
    // The constructor leaves the pixels uninitialised, so the loop below has to write every byte.
    // The fixed seed makes a failing row repeatable.
    QImage image(width, height, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        // At width 211 a 1-bit row needs 27 bytes, the last with 5 spare bits, and one more byte
        // pads the line to 28.
        for (int i = 0; i < image.bytesPerLine(); ++i)
            line[i] = uchar(random.bounded(256));
    }
    if (format == QImage::Format_Indexed8) {
        // 200 entries: indices 200..255 have none.
        QVector<QRgb> table;
        for (int i = 0; i < 200; ++i)
            table.append(qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        image.setColorTable(table);
    }
    return image;
}

// A message handler is a plain function that cannot capture, so its results go to this list. It
// has no lock: messages must arrive on the test's thread.
QStringList messages;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg)
        messages.append(QString::fromLatin1(context.category) + QLatin1Char(' ') + text);
}

// Must match what recordMessage() builds: category, one blank, text. A change to the logged
// wording or category has to be repeated here.
const QString rangeMessage
    = QStringLiteral("velor-scan.core.processing EmptyPageValidator::Values must be in range [0.0 ... 1.0]");

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and the suffix _data, and
// builds no validator itself: every test creates its own, so no setting carries over between rows.
class TestEmptyPageValidator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void layouts_data();
    void layouts();
    void tallPages_data();
    void tallPages();
    void fewerRowsThanTasks_data();
    void fewerRowsThanTasks();
    void earlyExit();
    void limitMargin_data();
    void limitMargin();
    void equalRatio_data();
    void equalRatio();
    void monoIgnoresColourTable_data();
    void monoIgnoresColourTable();
    void indexBeyondTable();
    void nullAndWhite();
    void refusedValues_data();
    void refusedValues();
};

void TestEmptyPageValidator::defaults()
{
    const EmptyPageValidator validator;
    QCOMPARE(validator.blackLevel(), 0.5);
    QCOMPARE(validator.maxBlackRatio(), 0.025);
    QCOMPARE(validator.dpi(), 300);

    EmptyPageValidatorData data;
    // All three values differ from the defaults, so a constructor that ignored one of them would
    // fail below.
    data.blackLevel = 0.25;
    data.maxBlackRatio = 0.1;
    data.dpi = 150;
    const EmptyPageValidator copied(data);
    QCOMPARE(copied.blackLevel(), 0.25);
    QCOMPARE(copied.maxBlackRatio(), 0.1);
    QCOMPARE(copied.dpi(), 150);
}

// Crosses 14 formats with 3 levels, which makes 42 rows.
void TestEmptyPageValidator::layouts_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<double>("blackLevel");

    const struct
    {
        const char* name;
        QImage::Format format;
    } formats[] = {
        { "Mono", QImage::Format_Mono },
        { "MonoLSB", QImage::Format_MonoLSB },
        { "Indexed8", QImage::Format_Indexed8 },
        { "RGB32", QImage::Format_RGB32 },
        { "ARGB32", QImage::Format_ARGB32 },
        { "RGB888", QImage::Format_RGB888 },
        { "RGBA8888", QImage::Format_RGBA8888 },
        { "Grayscale8", QImage::Format_Grayscale8 },
        { "BGR888", QImage::Format_BGR888 },
        // Layouts without their own reader go through QImage::pixel.
        { "ARGB32_Premultiplied", QImage::Format_ARGB32_Premultiplied },
        { "RGB16", QImage::Format_RGB16 },
        { "Grayscale16", QImage::Format_Grayscale16 },
        { "RGBX64", QImage::Format_RGBX64 },
        { "RGBX8888", QImage::Format_RGBX8888 },
    };
    for (const auto& f : formats) {
        for (double level : { 0.1, 0.5, 0.9 })
            QTest::addRow("%s %.1f", f.name, level) << f.format << level;
    }
}

void TestEmptyPageValidator::layouts()
{
    QFETCH(QImage::Format, format);
    QFETCH(double, blackLevel);

    // An odd width leaves padding bits in 1-bit rows and unaligned ends everywhere.
    const QImage image = randomImage(format, 211, 157, 4711 + quint32(format));
    EmptyPageValidator validator;
    validator.setBlackLevel(blackLevel);
    // The limit lies above any share a random page reaches: the count is complete.
    validator.setMaxBlackRatio(0.999);
    // Truncated, not rounded: levels 0.1, 0.5 and 0.9 give thresholds 25, 127 and 229.
    const int threshold = int(255.0 * blackLevel);
    const qint64 expected = referenceCount(image, threshold);
    // With an expected count of 0, a reader that finds nothing at all would pass.
    QVERIFY(expected > 0);
    QCOMPARE(validator.blackPixelRatio(image), double(expected) / (211.0 * 157.0));

    // The generic reader agrees with the layout's own one (except for 1-bit pages, where it
    // follows the colour table).
    if (format != QImage::Format_Mono && format != QImage::Format_MonoLSB)
        QCOMPARE(countBlackPixelsTemplateWithEarlyExit<BlackCountAnyFormat>(
                     image, threshold, std::numeric_limits<int>::max()),
            double(expected) / (211.0 * 157.0));
}

void TestEmptyPageValidator::tallPages_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<int>("height");
    // Rows are read in blocks of about 64 KiB in a spread order: block counts that are not a
    // power of two, a short last block, and pages of several tasks each count every row once.
    QTest::newRow("Mono, 5 blocks and a short one") << QImage::Format_Mono << 5 * 2048 + 77;
    QTest::newRow("Grayscale8, 3 blocks and a short one") << QImage::Format_Grayscale8 << 3 * 64 + 5;
    QTest::newRow("Grayscale8, several tasks") << QImage::Format_Grayscale8 << 9001;
    QTest::newRow("RGB32, several tasks") << QImage::Format_RGB32 << 4099;
}

void TestEmptyPageValidator::tallPages()
{
    QFETCH(QImage::Format, format);
    QFETCH(int, height);
    // A 250 pixel 1-bit row takes 32 bytes and a 1021 pixel grey row 1024, so 64 KiB hold 2048 or
    // 64 rows. The heights in the data rows are built from these numbers and must change with the
    // widths.
    const int width = format == QImage::Format_Mono ? 250 : 1021;
    const QImage image = randomImage(format, width, height, 17 + quint32(height));
    EmptyPageValidator validator;
    validator.setMaxBlackRatio(0.999);
    // 127 is int(255 * 0.5), the threshold of the default black level, which this test leaves
    // alone.
    const qint64 expected = referenceCount(image, 127);
    QCOMPARE(validator.blackPixelRatio(image), double(expected) / (double(width) * height));
}

void TestEmptyPageValidator::fewerRowsThanTasks_data()
{
    QTest::addColumn<int>("height");
    const int tasks = QThread::idealThreadCount();
    QTest::newRow("one row") << 1;
    QTest::newRow("two rows") << 2;
    // With three threads this row would repeat the two-row page, and with one thread it would have
    // no rows at all.
    if (tasks > 3)
        QTest::newRow("tasks - 1 rows") << tasks - 1;
    QTest::newRow("tasks + 1 rows") << tasks + 1;
}

void TestEmptyPageValidator::fewerRowsThanTasks()
{
    QFETCH(int, height);
    const QImage image = randomImage(QImage::Format_Grayscale8, 37, height, 99 + quint32(height));
    EmptyPageValidator validator;
    validator.setMaxBlackRatio(0.999);
    const qint64 expected = referenceCount(image, 127);
    QCOMPARE(validator.blackPixelRatio(image), double(expected) / (37.0 * height));
}

void TestEmptyPageValidator::earlyExit()
{
    // Every pixel dark: the count stops soon after passing the limit.
    QImage image(1000, 1000, QImage::Format_Grayscale8);
    image.fill(0);
    const EmptyPageValidator validator;
    // A stopped count is still divided by the whole page, so the result only tells that the limit
    // was passed. With eight threads the upper bound below is (25005 + 16000) / 1e6 = 0.041005.
    const double ratio = validator.blackPixelRatio(image);
    QVERIFY2(ratio > 0.025, qPrintable(QString::number(ratio)));
    // At most one more row per task after the limit: far from the full count of 1.0.
    QVERIFY2(ratio <= (25005.0 + 2.0 * 1000.0 * QThread::idealThreadCount()) / 1e6,
        qPrintable(QString::number(ratio)));
    QVERIFY(!validator.isEmpty(image));
}

void TestEmptyPageValidator::limitMargin_data()
{
    QTest::addColumn<int>("darkPixels");
    QTest::addColumn<bool>("complete");
    // 1000 x 1000 pixels at 0.025: the count may stop once it exceeds 25000 + 5.
    QTest::newRow("at the limit") << 25005 << true;
    QTest::newRow("one beyond") << 25006 << false;
    QTest::newRow("well below") << 20000 << true;
}

void TestEmptyPageValidator::limitMargin()
{
    QFETCH(int, darkPixels);
    QFETCH(bool, complete);
    // Dark pixels spread evenly over every row, so every task sees some of them.
    QImage image(1000, 1000, QImage::Format_Grayscale8);
    image.fill(255);
    const qint64 total = 1000 * 1000;
    for (int k = 0; k < darkPixels; ++k) {
        // total is 64 bits wide because k * total reaches about 2.5e10. With 25005 dark pixels the
        // step is just under 40: k = 1 gives 39, in row 0, and the last k gives 999960, row 999,
        // column 960. No position repeats, as there are fewer dark pixels than positions.
        const qint64 at = k * total / darkPixels;
        image.scanLine(int(at / 1000))[at % 1000] = 0;
    }
    const EmptyPageValidator validator;
    const double ratio = validator.blackPixelRatio(image);
    if (complete)
        QCOMPARE(ratio, darkPixels / 1e6);
    else
        QVERIFY2(ratio > 25005 / 1e6 && ratio <= darkPixels / 1e6, qPrintable(QString::number(ratio)));
    // The margin of 5 pixels only delays the stop and does not move the verdict: 25005 dark pixels
    // are counted completely, yet the page is not empty.
    QCOMPARE(validator.isEmpty(image), darkPixels < 25000);
}

void TestEmptyPageValidator::equalRatio_data()
{
    QTest::addColumn<int>("darkPixels");
    QTest::addColumn<double>("maxBlackRatio");
    QTest::addColumn<bool>("blank");
    // 100 x 100 pixels.
    QTest::newRow("equal 0.025") << 250 << 0.025 << false;
    QTest::newRow("one below 0.025") << 249 << 0.025 << true;
    QTest::newRow("equal 0.1") << 1000 << 0.1 << false;
    QTest::newRow("one below 0.1") << 999 << 0.1 << true;
    QTest::newRow("none") << 0 << 0.001 << true;
}

void TestEmptyPageValidator::equalRatio()
{
    QFETCH(int, darkPixels);
    QFETCH(double, maxBlackRatio);
    QFETCH(bool, blank);
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Fills row by row: 250 dark pixels cover rows 0 and 1 and half of row 2.
    for (int k = 0; k < darkPixels; ++k)
        image.setPixel(k % 100, k / 100, qRgb(20, 20, 20));
    EmptyPageValidator validator;
    validator.setMaxBlackRatio(maxBlackRatio);
    QCOMPARE(validator.blackPixelRatio(image), darkPixels / 10000.0);
    // Empty means strictly below the limit: 250 of 10000 equals 0.025 and is not blank, 249 is.
    QCOMPARE(validator.isEmpty(image), blank);
}

void TestEmptyPageValidator::monoIgnoresColourTable_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("Mono") << QImage::Format_Mono;
    QTest::newRow("MonoLSB") << QImage::Format_MonoLSB;
}

void TestEmptyPageValidator::monoIgnoresColourTable()
{
    QFETCH(QImage::Format, format);
    QImage image(64, 10, format);
    image.fill(0);
    // The table says a set bit is white; the scan's bits still mean black.
    image.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
    // On a 1-bit image setPixel() takes an index, so the 1 sets the bit and is no colour.
    for (int x = 0; x < 40; ++x)
        image.setPixel(x, 3, 1);
    const EmptyPageValidator validator;
    // Following the table instead would make the 600 clear bits dark, a ratio of 0.9375.
    QCOMPARE(validator.blackPixelRatio(image), 40.0 / 640.0);
    QVERIFY(!validator.isEmpty(image));
    // Set bits are dark for any threshold above 0, clear bits only above 255.
    QCOMPARE(countBlackPixelsTemplateWithEarlyExit<BlackCountMono>(
                 image.convertToFormat(QImage::Format_Mono), 0, std::numeric_limits<int>::max()),
        0.0);
    // A clear bit has grey 255, which is below 256, so every pixel is dark. The conversion puts
    // MonoLSB bits into the order the Mono reader expects.
    QCOMPARE(countBlackPixelsTemplateWithEarlyExit<BlackCountMono>(
                 image.convertToFormat(QImage::Format_Mono), 256, std::numeric_limits<int>::max()),
        1.0);
}

void TestEmptyPageValidator::indexBeyondTable()
{
    // Two white entries; index 7 has no entry and must not pass for white.
    QImage image(50, 20, QImage::Format_Indexed8);
    image.setColorTable({ qRgb(255, 255, 255), qRgb(250, 250, 250) });
    image.fill(1);
    // Written through scanLine() because setPixel() refuses an index that the table lacks.
    for (int x = 0; x < 50; ++x)
        image.scanLine(5)[x] = 7;
    const EmptyPageValidator validator;
    QCOMPARE(validator.blackPixelRatio(image), 50.0 / 1000.0);
    QVERIFY(!validator.isEmpty(image));

    // Without any table every index is unknown.
    QImage bare(10, 10, QImage::Format_Indexed8);
    bare.setColorTable({});
    bare.fill(0);
    EmptyPageValidator full;
    // Keeps the count from stopping before all 100 pixels are seen.
    full.setMaxBlackRatio(0.999);
    QCOMPARE(full.blackPixelRatio(bare), 1.0);
}

void TestEmptyPageValidator::nullAndWhite()
{
    const EmptyPageValidator validator;
    QVERIFY(validator.isEmpty(QImage()));
    // A null image has no pixels; the ratio must be 0.0 and not the NaN of 0 / 0.
    QCOMPARE(validator.blackPixelRatio(QImage()), 0.0);

    for (QImage::Format format : { QImage::Format_RGB32, QImage::Format_Grayscale8, QImage::Format_Mono }) {
        QImage white(300, 200, format);
        // On the 1-bit page this leaves the bits clear, which count as white.
        white.fill(Qt::white);
        QCOMPARE(validator.blackPixelRatio(white), 0.0);
        QVERIFY(validator.isEmpty(white));
    }
}

void TestEmptyPageValidator::refusedValues_data()
{
    QTest::addColumn<bool>("ratioSetter");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("accepted");
    for (bool ratio : { false, true }) {
        const char* name = ratio ? "maxBlackRatio" : "blackLevel";
        QTest::addRow("%s 0.0", name) << ratio << 0.0 << false;
        QTest::addRow("%s 1.0", name) << ratio << 1.0 << false;
        QTest::addRow("%s 1.5", name) << ratio << 1.5 << false;
        QTest::addRow("%s -0.2", name) << ratio << -0.2 << false;
        // NaN makes every ordered comparison false, so a check that only asks for too small or too
        // large would let it in.
        QTest::addRow("%s NaN", name) << ratio << std::numeric_limits<double>::quiet_NaN() << false;
        QTest::addRow("%s 0.999", name) << ratio << 0.999 << true;
        QTest::addRow("%s 1e-6", name) << ratio << 1e-6 << true;
    }
}

void TestEmptyPageValidator::refusedValues()
{
    QFETCH(bool, ratioSetter);
    QFETCH(double, value);
    QFETCH(bool, accepted);

    EmptyPageValidator validator;
    // Neither start value is a default, which tells a setter that keeps the old value from one
    // that falls back to the default.
    validator.setBlackLevel(0.3);
    validator.setMaxBlackRatio(0.05);
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    if (ratioSetter)
        validator.setMaxBlackRatio(value);
    else
        validator.setBlackLevel(value);
    // Restored before the comparisons, since a failing QCOMPARE returns from the function at once
    // and would leave the recording handler installed.
    qInstallMessageHandler(previous);

    const double expected = accepted ? value : (ratioSetter ? 0.05 : 0.3);
    QCOMPARE(ratioSetter ? validator.maxBlackRatio() : validator.blackLevel(), expected);
    QCOMPARE(ratioSetter ? validator.blackLevel() : validator.maxBlackRatio(), ratioSetter ? 0.3 : 0.05);
    // A refusal logs exactly one critical message, an accepted value none.
    QCOMPARE(messages, accepted ? QStringList() : QStringList { rangeMessage });
}

QTEST_GUILESS_MAIN(TestEmptyPageValidator)
#include "tst_emptypagevalidator.moc"
