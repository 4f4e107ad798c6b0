// SPDX-License-Identifier: LGPL-2.1-or-later
// PDF output read back with poppler's pdfinfo, pdfimages and pdftoppm.
#include "writertestutils.h"
#include <VelorScan/defaultdocumentwriterfactory.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace VelorScan;

namespace {

// One page's size in points, 1/72 inch, as pdfinfo prints it; pdfPages adds one for each page, in
// page order.
struct PdfPage
{
    double width = 0;
    double height = 0;
};

// Runs pdfinfo twice: the plain report gives the page count, and the second run asks for pages 1
// to n, because without a range pdfinfo prints the size of the first page alone. Unreadable output
// gives an empty or short list, which the callers catch by comparing its size.
QList<PdfPage> pdfPages(const QString& path)
{
    QList<PdfPage> pages;
    const QString info = QString::fromUtf8(WriterTests::runReader(QStringLiteral("pdfinfo"), { path }));
    const QRegularExpression count(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption);
    // Without a match the capture is empty and toInt() gives 0, so a failed reading and a file of
    // no pages leave by the same return.
    const int n = count.match(info).captured(1).toInt();
    if (n == 0)
        return pages;
    const QString sizes = QString::fromUtf8(WriterTests::runReader(QStringLiteral("pdfinfo"),
        { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QString::number(n), path }));
    // With a range, each line carries its page number, as in "Page    1 size: 595.2 x 841.9 pts".
    // The pattern stops at "pts" because pdfinfo may add a paper name such as (A4).
    const QRegularExpression size(QStringLiteral("^Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"),
        QRegularExpression::MultilineOption);
    auto it = size.globalMatch(sizes);
    while (it.hasNext()) {
        const auto match = it.next();
        pages.append({ match.captured(1).toDouble(), match.captured(2).toDouble() });
    }
    return pages;
}

} // namespace

class TestPdfDocumentWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void singlePage_data();
    void singlePage();
    void imageFillsThePage();
    void documentMode();
    void fileIgnoredInDocumentMode();

private:
    // Shared by the tests, which use different file names in it. The rows of singlePage all write
    // single.pdf, so each opening truncates what the row before left.
    QTemporaryDir dir;
};

void TestPdfDocumentWriter::initTestCase()
{
    // pdftoppm is not named here: imageFillsThePage alone runs it and asks for it itself.
    REQUIRE_TOOL("pdfinfo");
    REQUIRE_TOOL("pdfimages");
}

void TestPdfDocumentWriter::singlePage_data()
{
    QTest::addColumn<QSize>("size");
    // QImage keeps its resolution in whole dots per metre, so the rows give it in that unit: 300
    // dpi is 300 / 0.0254 = 11811.02, kept as 11811.
    QTest::addColumn<int>("dpmX");
    QTest::addColumn<int>("dpmY");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<double>("widthPoints");
    QTest::addColumn<double>("heightPoints");
    QTest::addColumn<int>("xPpi");
    QTest::addColumn<int>("yPpi");

    // Pages are sized exactly from the resolution; pdfimages rounds its ppi to whole numbers.
    QTest::newRow("A4 300 dpi") << QSize(2480, 3508) << 11811 << 11811 << QImage::Format_RGB32 << 595.2
                                << 841.9 << 300 << 300;
    // 1180 dots at 11800 per metre are 0.1 m, or 283.5 points; 11800 * 0.0254 = 299.72 dpi, which
    // shows as 300.
    QTest::newRow("11800 dots per metre")
        << QSize(1180, 590) << 11800 << 11800 << QImage::Format_Grayscale8 << 283.5 << 141.7 << 300 << 300;
    // Both sides are 2 inches, 600 dots at 300 dpi and 300 dots at 150 dpi. Swapped axes would
    // give 288 x 72 points instead of a square.
    QTest::newRow("unequal axes") << QSize(600, 300) << 11811 << 5906 << QImage::Format_RGB32 << 144.0
                                  << 144.0 << 300 << 150;
    QTest::newRow("mono 600 dpi") << QSize(1200, 600) << 23622 << 23622 << QImage::Format_Mono << 144.0
                                  << 72.0 << 600 << 600;
    // 10 dots at 20 per metre are half a metre, 1417.3 points, at about half a dot per inch.
    QTest::newRow("20 dots per metre")
        << QSize(10, 10) << 20 << 20 << QImage::Format_RGB32 << 1417.3 << 1417.3 << 0 << 0;
}

// Writes without open(), so the device is passed to write() itself and the one call has to leave a
// complete PDF.
void TestPdfDocumentWriter::singlePage()
{
    QFETCH(QSize, size);
    QFETCH(int, dpmX);
    QFETCH(int, dpmY);
    QFETCH(QImage::Format, format);
    QFETCH(double, widthPoints);
    QFETCH(double, heightPoints);
    QFETCH(int, xPpi);
    QFETCH(int, yPpi);

    QImage page = WriterTests::photoImage(size.width(), size.height()).convertToFormat(format);
    WriterTests::setDotsPerMeter(page, dpmX, dpmY);
    const QString path = dir.filePath(QStringLiteral("single.pdf"));
    {
        // The inner block closes the file before the readers open it by path. The writer is
        // declared after the file and so is destroyed first, while its device still exists.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("pdf"));
        QVERIFY2(writer->write(page, &file), qPrintable(writer->errorString()));
    }
    const QList<PdfPage> pages = pdfPages(path);
    QCOMPARE(pages.size(), 1);
    // Half a point is about two pixels at 300 dpi, enough for the expected sizes being rounded to
    // one decimal.
    QVERIFY2(qAbs(pages[0].width - widthPoints) <= 0.5, qPrintable(QString::number(pages[0].width)));
    QVERIFY2(qAbs(pages[0].height - heightPoints) <= 0.5, qPrintable(QString::number(pages[0].height)));
    const QList<WriterTests::PdfImage> images = WriterTests::pdfImages(path);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].width, size.width());
    QCOMPARE(images[0].height, size.height());
    QCOMPARE(images[0].xPpi, xPpi);
    QCOMPARE(images[0].yPpi, yPpi);
}

void TestPdfDocumentWriter::imageFillsThePage()
{
    REQUIRE_TOOL("pdftoppm");
    // Black edges four pixels wide: the page rendered at the image's size shows all four, so the image
    // neither overruns the page nor leaves a margin; the renderer softens each edge by half a pixel.
    QImage page(600, 800, QImage::Format_Grayscale8);
    page.fill(255);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x)
            if (x < 4 || y < 4 || x >= 596 || y >= 796)
                page.scanLine(y)[x] = 0;
    WriterTests::setDotsPerMeter(page, 11811, 11811);
    const QString path = dir.filePath(QStringLiteral("edges.pdf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("pdf"));
        QVERIFY(writer->write(page, &file));
    }
    const QString prefix = dir.filePath(QStringLiteral("edges"));
    // Scaling to 600 x 800 puts one rendered pixel on each image pixel, and -singlefile keeps a
    // page number out of the name, so the result is exactly edges.pgm.
    WriterTests::runReader(QStringLiteral("pdftoppm"),
        { QStringLiteral("-scale-to-x"), QStringLiteral("600"), QStringLiteral("-scale-to-y"),
            QStringLiteral("800"), QStringLiteral("-gray"), QStringLiteral("-singlefile"), path, prefix });
    const QImage rendered(prefix + QStringLiteral(".pgm"));
    QCOMPARE(rendered.size(), page.size());
    const QImage grey = rendered.convertToFormat(QImage::Format_Grayscale8);
    // The border covers columns 0 to 3 and 596 to 599. The probes leave out 3 and 596, the
    // softened inner ones, and row 400 lies far from the top and bottom borders.
    for (int x : { 0, 2, 597, 599 })
        QVERIFY2(grey.constScanLine(400)[x] < 100, qPrintable(QString::number(x)));
    for (int y : { 0, 2, 797, 799 })
        QVERIFY2(grey.constScanLine(y)[300] < 100, qPrintable(QString::number(y)));
    QVERIFY(grey.constScanLine(400)[8] > 200 && grey.constScanLine(400)[590] > 200);
}

// open() binds the writer to one file; each write() then passes nullptr and adds a page. The three
// pages differ in size, resolution and pixel format, so a value carried over from the page before
// would show.
void TestPdfDocumentWriter::documentMode()
{
    const QString path = dir.filePath(QStringLiteral("document.pdf"));
    // 3937 dots per metre are 100 dpi, so 1000 x 500 dots make 10 x 5 inches, 720 x 360 points.
    QImage small = WriterTests::photoImage(1000, 500, 3937);
    QImage mono = WriterTests::bitonalImage(1240, 1754, true);
    WriterTests::setDotsPerMeter(mono, 5906, 5906);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("pdf"));
        QVERIFY(writer->open(&file));
        QVERIFY(writer->write(WriterTests::photoImage(2480, 3508), nullptr));
        QVERIFY(writer->write(small, nullptr));
        QVERIFY(writer->write(mono, nullptr));
        writer->flush();
    }
    const QList<PdfPage> pages = pdfPages(path);
    QCOMPARE(pages.size(), 3);
    const QList<QSizeF> expected { { 595.2, 841.9 }, { 720.0, 360.0 }, { 595.15, 841.86 } };
    for (int i = 0; i < 3; ++i) {
        // Tighter than in singlePage: 0.06 point is a quarter of a pixel at 300 dpi.
        QVERIFY2(
            qAbs(pages[i].width - expected[i].width()) < 0.06, qPrintable(QString::number(pages[i].width)));
        QVERIFY2(qAbs(pages[i].height - expected[i].height()) < 0.06,
            qPrintable(QString::number(pages[i].height)));
    }
    const QList<WriterTests::PdfImage> images = WriterTests::pdfImages(path);
    QCOMPARE(images.size(), 3);
    // pdfimages counts pages from 1, while the list starts at 0.
    QCOMPARE(images[1].page, 2);
    QCOMPARE(images[1].width, 1000);
    QCOMPARE(images[1].xPpi, 100);
    QCOMPARE(images[2].page, 3);
    QCOMPARE(images[2].height, 1754);
    QCOMPARE(images[2].yPpi, 150);
}

void TestPdfDocumentWriter::fileIgnoredInDocumentMode()
{
    const QString path = dir.filePath(QStringLiteral("bound.pdf"));
    const QString other = dir.filePath(QStringLiteral("ignored.pdf"));
    {
        QFile file(path);
        QFile ignored(other);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QVERIFY(ignored.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("pdf"));
        QVERIFY(writer->open(&file));
        // Has to come before the write that warns. The text must match exactly, and QTest fails
        // the test if the message never comes.
        QTest::ignoreMessage(QtWarningMsg,
            "PdfDocumentWriter is configured to work with a single file, the specified file will be ignored");
        QVERIFY(writer->write(WriterTests::photoImage(100, 100), &ignored));
        QVERIFY(writer->write(WriterTests::photoImage(100, 100), nullptr));
    }
    // Both images went to the bound file. There is no flush() here, so the document must be
    // complete once the writer is destroyed, which happens before the file closes.
    QCOMPARE(pdfPages(path).size(), 2);
    QCOMPARE(QFileInfo(other).size(), 0);
}

QTEST_MAIN(TestPdfDocumentWriter)
#include "tst_pdfdocumentwriter.moc"
