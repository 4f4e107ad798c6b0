// SPDX-License-Identifier: LGPL-2.1-or-later
// How PDF pages store their images, read from the file itself: pdfimages -list for the kind of
// image, pdftoppm for the pixels (equal for lossless pages, within a PSNR for JPEG ones).
#include "documents/pdfdocumentwriter_p.h"
#include "writertestutils.h"
#include <VelorScan/simpledocumentsaver.h>

#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace VelorScan;
using Compression = AbstractDocumentWriter::ImageCompression;

namespace {

// A text page: dark strokes on white, as a scanned letter has them.
void drawText(QPainter* painter, const QSize& size)
{
    // A new QImage has undefined pixels, so white goes down first. On a page already painted this
    // also wipes the area given by size.
    painter->fillRect(QRect(QPoint(0, 0), size), Qt::white);
    // Without a pen a rectangle covers exactly its width and height; an outline would add a pixel
    // to each.
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    for (int line = 0; line < size.height() / 30; ++line)
        for (int word = 0; word < size.width() / 60; ++word)
            painter->drawRect(10 + word * 60, 10 + line * 30, 20 + (line * 7 + word * 13) % 30, 12);
}

QImage bilevelText(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    drawText(&painter, size);
    painter.end();
    // Threshold instead of the default diffusion keeps the strokes solid, with no scattered dots
    // at their edges.
    QImage mono = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // A scanner's 1-bit page: 0 is white.
    if (mono.color(0) != 0xFFFFFFFFu) {
        // Flipping the bits and swapping the colour table go together: the page looks the same and
        // only the meaning of 0 changes. Either step alone would make a negative.
        mono.invertPixels();
        mono.setColorTable({ 0xFFFFFFFFu, 0xFF000000u });
    }
    // Every page needs its resolution set, since rendered() works out the rendering resolution
    // from it.
    WriterTests::setDotsPerMeter(mono, 11811, 11811);
    return mono;
}

// No antialiasing is turned on, so the page holds just 0 and 255. Such flat runs suit the lossless
// coding, and the two values survive a trip through 16 bits unchanged.
QImage greyText(const QSize& size)
{
    QImage image(size, QImage::Format_Grayscale8);
    QPainter painter(&image);
    drawText(&painter, size);
    painter.end();
    WriterTests::setDotsPerMeter(image, 11811, 11811);
    return image;
}

QImage flatColour(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // Even the paper has a blue value below its red and green, so the page cannot pass for a grey
    // one.
    painter.fillRect(image.rect(), QColor(250, 250, 240));
    painter.fillRect(QRect(20, 20, size.width() / 2, size.height() / 3), QColor(200, 30, 40));
    painter.fillRect(QRect(size.width() / 3, size.height() / 2, size.width() / 2, 80), QColor(20, 60, 190));
    painter.end();
    WriterTests::setDotsPerMeter(image, 11811, 11811);
    return image;
}

// Rows that each favour another of the row filters the lossless coding chooses from: noise (none),
// a steep ramp along the row (left), a row close to the one above (up) and a pattern of both
// directions (Paeth), so that every filter meets the row's start and end at any width.
QImage filterMix(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Seeding with the width gives the same noise on every run, so a failing width can be
    // repeated.
    QRandomGenerator random(width);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The first row has none above it and points at itself; it falls in the noise case, which
        // does not use above_k.
        const auto* above = y > 0 ? reinterpret_cast<const QRgb*>(image.constScanLine(y - 1)) : line;
        for (int x = 0; x < width; ++x) {
            int c[3];
            for (int k = 0; k < 3; ++k) {
                const int above_k = k == 0 ? qRed(above[x]) : k == 1 ? qGreen(above[x]) : qBlue(above[x]);
                switch (y % 4) {
                case 0:
                    c[k] = int(random.bounded(256));
                    break;
                case 1:
                    // Neighbours differ by 37 modulo 256 along the whole row: at x = 7 the first
                    // channel is 259 & 255 = 3. The k * 90 keeps the channels apart, so the row is
                    // not grey.
                    c[k] = (x * 37 + k * 90) & 255;
                    break;
                case 2:
                    // Each value is 3 more than the one above it, wrapping from 254 to 1, so the
                    // difference from that row is the same everywhere.
                    c[k] = (above_k + 3) & 255;
                    break;
                default:
                    c[k] = (x * y * 5 + x * 11 + y * 7 + k * 50) & 255;
                    break;
                }
            }
            line[x] = qRgb(c[0], c[1], c[2]);
        }
    }
    // The rows are written as 32-bit QRgb values, so another format can only come from converting
    // the finished image.
    if (format != QImage::Format_RGB32)
        image = image.convertToFormat(format);
    WriterTests::setDotsPerMeter(image, 11811, 11811);
    return image;
}

// The page as pdftoppm renders it at the image's resolution, in the image's colours. The page's
// exact size in pixels is a hair above the image's, which the renderer would round up to one more
// pixel: a resolution just below gives the image's size, pixel for pixel.
QImage rendered(const QString& path, const QImage& page, bool grey, QTemporaryDir& dir)
{
    const QString prefix = dir.filePath(QStringLiteral("rendered"));
    // The output name is the same for each call. Without the removal, a failed pdftoppm run would
    // hand back the page of an earlier row; now the image is null and the size check fails.
    QFile::remove(prefix + QStringLiteral(".pgm"));
    QFile::remove(prefix + QStringLiteral(".ppm"));
    // For 11811 this is 299.9994 - 0.01 = 299.9894, and a row of 620 pixels comes to 619.98,
    // rounded up to 620. The four decimals passed on keep the small cut from being rounded away.
    const double dpi = page.dotsPerMeterX() * 0.0254 - 0.01;
    QStringList arguments { QStringLiteral("-r"), QString::number(dpi, 'f', 4), QStringLiteral("-aa"),
        QStringLiteral("no"), QStringLiteral("-aaVector"), QStringLiteral("no"),
        QStringLiteral("-singlefile") };
    // With -gray pdftoppm writes a .pgm, otherwise a .ppm, so the extension read below must follow
    // the same flag.
    if (grey)
        arguments << QStringLiteral("-gray");
    WriterTests::runReader(QStringLiteral("pdftoppm"), arguments << path << prefix);
    return QImage(prefix + (grey ? QStringLiteral(".pgm") : QStringLiteral(".ppm")));
}

// Writes one page with a fresh writer, so no setting carries over between calls, and closes the
// file on return so that it can be read by path. If the file does not open, used stays unset;
// callers check the result before they look at it.
bool write(
    const QImage& page, Compression compression, const QString& path, PdfDocumentWriter::Encoding* used)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    PdfDocumentWriter writer;
    writer.setImageCompression(compression);
    const bool ok = writer.write(page, &file);
    *used = writer.lastEncoding();
    return ok;
}

} // namespace

// QTest needs a metatype for a type used as a data column, and the macro has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Compression)

class TestPdfEncoding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void encoding_data();
    void encoding();
    void losslessRowsOfAnyWidth_data();
    void losslessRowsOfAnyWidth();
    void automaticTakesTheSmaller_data();
    void automaticTakesTheSmaller();
    void jpegQuality();
    void throughTheSaver();
    void commandLine();

private:
    QTemporaryDir dir;
};

void TestPdfEncoding::initTestCase()
{
    REQUIRE_TOOL("pdfimages");
    REQUIRE_TOOL("pdftoppm");
}

void TestPdfEncoding::encoding_data()
{
    QTest::addColumn<QImage>("page");
    QTest::addColumn<Compression>("compression");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<double>("minimumPsnr"); // infinite: the pixels come back equal

    const QSize size(620, 877); // A4 shape, small enough to be quick
    // Equal images have no error at all, which makes their PSNR infinite.
    const double equal = INFINITY;
    QTest::newRow("1-bit text") << bilevelText(size) << Compression::Automatic << "gray" << 1 << "image"
                                << equal;
    // A request for JPEG does not reach a 1-bit page: it stays at one bit and lossless.
    QTest::newRow("1-bit text, JPEG asked")
        << bilevelText(size) << Compression::Jpeg << "gray" << 1 << "image" << equal;
    QTest::newRow("grey text") << greyText(size) << Compression::Automatic << "gray" << 8 << "image" << equal;
    QTest::newRow("grey photograph")
        << WriterTests::photoImage(size.width(), size.height()).convertToFormat(QImage::Format_Grayscale8)
        << Compression::Automatic << "gray" << 8 << "jpeg" << 35.0;
    // The same pixels as the row before, where the automatic choice takes JPEG; only the request
    // differs.
    QTest::newRow("grey, lossless asked")
        << WriterTests::photoImage(size.width(), size.height()).convertToFormat(QImage::Format_Grayscale8)
        << Compression::Lossless << "gray" << 8 << "image" << equal;
    // The 16-bit page is stored with 8 bits and still has to come back equal, which works because
    // its greys are only black and white.
    QTest::newRow("grey16") << greyText(size).convertToFormat(QImage::Format_Grayscale16)
                            << Compression::Automatic << "gray" << 8 << "image" << equal;
    // Red, green and blue are equal in every pixel, so a single grey component is expected in
    // place of three.
    QTest::newRow("colour page that is grey") << greyText(size).convertToFormat(QImage::Format_RGB32)
                                              << Compression::Automatic << "gray" << 8 << "image" << equal;
    QTest::newRow("colour photograph") << WriterTests::photoImage(size.width(), size.height())
                                       << Compression::Automatic << "rgb" << 8 << "jpeg" << 32.0;
    QTest::newRow("colour photograph, lossless asked")
        << WriterTests::photoImage(size.width(), size.height()) << Compression::Lossless << "rgb" << 8
        << "image" << equal;
    QTest::newRow("flat colour") << flatColour(size) << Compression::Automatic << "rgb" << 8 << "image"
                                 << equal;
    QTest::newRow("flat colour, JPEG asked")
        << flatColour(size) << Compression::Jpeg << "rgb" << 8 << "jpeg" << 32.0;
}

// The kind of image is checked in the file through pdfimages, not through what the writer reports
// in used. The pixels are then compared in the colour space the file is expected to have.
void TestPdfEncoding::encoding()
{
    QFETCH(QImage, page);
    QFETCH(Compression, compression);
    QFETCH(QString, colour);
    QFETCH(int, bits);
    QFETCH(QString, encoding);
    QFETCH(double, minimumPsnr);

    const QString path = dir.filePath(QStringLiteral("page.pdf"));
    PdfDocumentWriter::Encoding used;
    QVERIFY(write(page, compression, path, &used));
    const QList<WriterTests::PdfImage> images = WriterTests::pdfImages(path);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].colour, colour);
    QCOMPARE(images[0].components, colour == QLatin1String("rgb") ? 3 : 1);
    QCOMPARE(images[0].bits, bits);
    QCOMPARE(images[0].encoding, encoding);

    const bool grey = colour == QLatin1String("gray");
    const QImage back = rendered(path, page, grey, dir);
    // Checked before the PSNR, which compares the two images pixel by pixel.
    QCOMPARE(back.size(), page.size());
    const QImage expected = page.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const double psnr = WriterTests::psnr(back, expected);
    // An infinite minimum asks for equality; any other is a lower bound in dB for the loss JPEG
    // brings.
    if (std::isinf(minimumPsnr))
        QVERIFY2(std::isinf(psnr), qPrintable(QStringLiteral("%1 dB, not equal").arg(psnr)));
    else
        QVERIFY2(psnr >= minimumPsnr, qPrintable(QStringLiteral("%1 dB").arg(psnr)));
}

void TestPdfEncoding::losslessRowsOfAnyWidth_data()
{
    QTest::addColumn<QImage>("page");
    QTest::addColumn<QString>("colour");
    // Around the widths where a row is a whole number of 16-byte steps, and below one step.
    for (int width : { 1, 2, 3, 5, 6, 7, 15, 16, 17, 18, 31, 33, 47, 101 }) {
        // Colour rows take 3 bytes a pixel, grey rows one: 5 pixels are 15 bytes in colour and 6
        // are 18, either side of one step, while grey crosses it between 15 and 17. The 24 rows
        // hold each of the four patterns six times.
        QTest::addRow("colour, %d wide", width) << filterMix(width, 24, QImage::Format_RGB32) << "rgb";
        QTest::addRow("grey, %d wide", width) << filterMix(width, 24, QImage::Format_Grayscale8) << "gray";
    }
}

// Every row filter of the lossless coding comes back exact at the row's start, middle and end.
void TestPdfEncoding::losslessRowsOfAnyWidth()
{
    QFETCH(QImage, page);
    QFETCH(QString, colour);
    const QString path = dir.filePath(QStringLiteral("widths.pdf"));
    PdfDocumentWriter::Encoding used;
    QVERIFY(write(page, Compression::Lossless, path, &used));
    const bool grey = colour == QLatin1String("gray");
    // Also shows that a colour page one pixel wide is not taken for grey: at x = 0 the ramp row
    // holds 0, 90 and 180.
    QCOMPARE(used, grey ? PdfDocumentWriter::Encoding::GreyFlate : PdfDocumentWriter::Encoding::ColourFlate);
    const QImage back = rendered(path, page, grey, dir);
    QCOMPARE(back.size(), page.size());
    const QImage expected = page.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    // Comparing QImages takes the format into account, and the loader may pick another one for the
    // file, so both are brought to the same format first.
    QCOMPARE(back.convertToFormat(expected.format()), expected);
}

void TestPdfEncoding::automaticTakesTheSmaller_data()
{
    QTest::addColumn<QImage>("page");
    // Whether the automatic choice has to end in JPEG for this page.
    QTest::addColumn<bool>("jpeg");

    // Tall enough that the writer judges a sample of the page, not all of it.
    const QSize size(1240, 1754);
    QImage grain = WriterTests::photoImage(size.width(), size.height());
    QRandomGenerator random(5);
    for (int y = 0; y < grain.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grain.scanLine(y));
        for (int x = 0; x < grain.width(); ++x) {
            // Noise from -4 to 4, with a fixed seed. Blue moves against red and green, so the
            // colour changes as well as the brightness, and qBound keeps a value such as 254 + 4
            // at 255 instead of spilling into the next channel.
            const int n = int(random.bounded(9)) - 4;
            line[x] = qRgb(qBound(0, qRed(line[x]) + n, 255), qBound(0, qGreen(line[x]) + n, 255),
                qBound(0, qBlue(line[x]) - n, 255));
        }
    }
    // Text and a picture on paper: the two codings come close.
    QImage mixed = flatColour(size);
    {
        QPainter painter(&mixed);
        // The text's white ground covers the top 877 rows and the red rectangle with them; the
        // picture, 1040 x 584 from row 877, covers the blue one. What is left is text, a grainy
        // picture and plain paper.
        drawText(&painter, QSize(size.width(), size.height() / 2));
        painter.drawImage(
            QPoint(100, size.height() / 2), grain.copy(0, 0, size.width() - 200, size.height() / 3));
    }
    QTest::newRow("photograph") << WriterTests::photoImage(size.width(), size.height()) << true;
    QTest::newRow("photograph with grain") << grain << true;
    QTest::newRow("grey photograph") << grain.convertToFormat(QImage::Format_Grayscale8) << true;
    QTest::newRow("flat colour") << flatColour(size) << false;
    QTest::newRow("grey text") << greyText(size) << false;
    QTest::newRow("picture on a letter") << mixed << true;
}

// The automatic choice judges the page from a sample; the page it writes is never more than a few
// per cent larger than the smaller of the two codings, which are both made here to compare.
void TestPdfEncoding::automaticTakesTheSmaller()
{
    QFETCH(QImage, page);
    QFETCH(bool, jpeg);
    qint64 sizes[3] = {};
    // The order fixes the meaning of sizes: 0 is the automatic choice, 1 JPEG and 2 lossless. Each
    // goes to a file of its own.
    const Compression compressions[3] = { Compression::Automatic, Compression::Jpeg, Compression::Lossless };
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("choice%1.pdf").arg(i));
        PdfDocumentWriter::Encoding used;
        QVERIFY(write(page, compressions[i], path, &used));
        sizes[i] = QFileInfo(path).size();
        if (i == 0) {
            // Grey and colour pages have separate JPEG encodings, and either one counts as JPEG
            // here.
            const bool jpegUsed = used == PdfDocumentWriter::Encoding::ColourJpeg
                || used == PdfDocumentWriter::Encoding::GreyJpeg;
            QCOMPARE(jpegUsed, jpeg);
        }
    }
    const qint64 smaller = qMin(sizes[1], sizes[2]);
    // Allows 3 per cent over the smaller file, so 200000 bytes may become 206000. Multiplying
    // first matters, as 103 / 100 alone is 1 in whole numbers.
    QVERIFY2(sizes[0] <= smaller * 103 / 100,
        qPrintable(
            QStringLiteral("%1 bytes, JPEG %2, lossless %3").arg(sizes[0]).arg(sizes[1]).arg(sizes[2])));
}

void TestPdfEncoding::jpegQuality()
{
    // A lower quality makes a smaller page; the quality reaches the encoder.
    const QImage page = WriterTests::photoImage(800, 600);
    qint64 sizes[2];
    const int qualities[2] = { 30, 95 };
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QStringLiteral("quality%1.pdf").arg(qualities[i]));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        PdfDocumentWriter writer;
        writer.setImageCompression(Compression::Jpeg);
        writer.setJpegQuality(qualities[i]);
        QVERIFY(writer.write(page, &file));
        // Closing writes out what QFile still buffers; the size taken from the path could fall
        // short otherwise.
        file.close();
        sizes[i] = QFileInfo(path).size();
    }
    // Asks for more than a factor of two between qualities 30 and 95, so a chance difference of a
    // few bytes does not pass.
    QVERIFY2(
        sizes[0] * 2 < sizes[1], qPrintable(QStringLiteral("%1 and %2 bytes").arg(sizes[0]).arg(sizes[1])));
}

void TestPdfEncoding::throughTheSaver()
{
    // The saver hands its choice to the writer of every run.
    QTemporaryDir out;
    SimpleDocumentSaver saver;
    // Connected before begin(), so a signal sent at any point of the run is counted.
    QSignalSpy saved(&saver, &DocumentSaverBase::documentSaved);
    saver.setImageCompression(Compression::Lossless);
    QVERIFY(saver.begin(QDir(out.path()), QStringLiteral("scan"), QStringLiteral("pdf"), true, 1, 1));
    QVERIFY(saver.appendPage(WriterTests::photoImage(400, 300)));
    saver.end();
    // wait() sees only signals that come after it starts; the count covers one already sent from
    // within end().
    QVERIFY(saved.wait(20000) || saved.count() == 1);
    const QList<WriterTests::PdfImage> images
        = WriterTests::pdfImages(out.filePath(QStringLiteral("scan.pdf")));
    QCOMPARE(images.size(), 1);
    // Automatic turns a colour photograph into JPEG in the encoding test, so a lossless image here
    // shows that the saver passed its setting on.
    QCOMPARE(images[0].encoding, QStringLiteral("image"));
}

void TestPdfEncoding::commandLine()
{
    // The path of the tool comes from the environment, and the test is skipped when it is not set.
    const QString tool = QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN"));
    if (tool.isEmpty())
        QSKIP("the tool is not built");
    const QStringList environment = TestSupport::toolEnvironment();
    const QString output = dir.filePath(QStringLiteral("cli.pdf"));
    const QStringList scan { QStringLiteral("scan"), QStringLiteral("-d"), QStringLiteral("test:0"),
        QStringLiteral("--mode"), QStringLiteral("Color"), QStringLiteral("--resolution"),
        QStringLiteral("100"), QStringLiteral("-o"), output };
    // One value below the range 1 to 100, one above it and one that is no number. Each must end
    // with exit code 2 and name the option in the error output.
    for (const QString& bad : { QStringLiteral("0"), QStringLiteral("101"), QStringLiteral("high") }) {
        const TestSupport::ProcessResult refused = TestSupport::run(
            tool, scan + QStringList { QStringLiteral("--jpeg-quality"), bad }, 60000, environment);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.standardError.contains("--jpeg-quality"), refused.standardError.constData());
    }
    // Both options are accepted together and --lossless wins: the quality of 40 must not turn the
    // page into JPEG.
    const TestSupport::ProcessResult result = TestSupport::run(tool,
        scan
            + QStringList { QStringLiteral("--lossless"), QStringLiteral("--jpeg-quality"),
                QStringLiteral("40") },
        60000, environment);
    QVERIFY2(result.exitCode == 0, result.standardError.constData());
    const QList<WriterTests::PdfImage> images = WriterTests::pdfImages(output);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].encoding, QStringLiteral("image"));
}

QTEST_MAIN(TestPdfEncoding)

#include "tst_pdfencoding.moc"
