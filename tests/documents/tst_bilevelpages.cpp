// SPDX-License-Identifier: LGPL-2.1-or-later
// 1-bit pages in PDF and TIFF: CCITT Group 4 where it is the smaller coding, as the readers see it
// (pdfimages, tiffinfo), with the pixels decoded by pdftoppm and tiffcp, and the file sizes set
// against img2pdf and tiffcp of the same page.
#include "documents/pdfdocumentwriter_p.h"
#include "documents/tiffdocumentwriter_p.h"
#include "writertestutils.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace VelorScan;

namespace {

// Writes 1-bit pages with the PDF and TIFF writers and judges the files through other programs.
// storage checks for each page which compression a reader names and then that the decoded pixels
// equal the page's own, both turned into 8-bit grey. sizes writes one large text page and wants a
// file no larger than the one the peer tools make from the same pixels. The tests share one
// temporary directory and reuse file names between rows, so old decoder output is removed before a
// reader runs.
enum class Format { Pdf, Tiff };

QImage textPage(const QSize& size)
{
    return WriterTests::bilevel(WriterTests::renderTextPage(
        size, 10, { WriterTests::sampleParagraph(), WriterTests::sampleParagraph() })
                                    .image);
}

// Inverting the bits and swapping the colour table cancel out for a page whose table is white,
// black: a black pixel stored as 1 is stored as 0 afterwards and still shows black. Only the
// storage changes, so the writer must give the same picture.
QImage blackFirst(QImage page)
{
    page.invertPixels();
    page.setColorTable({ 0xFF000000u, 0xFFFFFFFFu });
    return page;
}

bool writePage(AbstractDocumentWriter* writer, const QImage& page, const QString& path)
{
    // The file is closed when this function returns, so the bytes are on disk before a reader
    // program opens the path.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    const bool ok = writer->write(page, &file);
    if (!ok)
        qWarning() << writer->errorString();
    return ok;
}

// The grey values of the page as a reader decoded it, for comparison with the page's own.
QImage decoded(Format format, const QString& path, const QImage& page, QTemporaryDir& dir)
{
    const QString prefix = dir.filePath(QStringLiteral("decoded"));
    if (format == Format::Pdf) {
        // Should pdftoppm fail, the image loaded below is null, rather than the picture left by an
        // earlier row.
        QFile::remove(prefix + QStringLiteral(".pgm"));
        // Just below the page's resolution: the page is a hair larger than its pixels.
        const double dpi = page.dotsPerMeterX() * 0.0254 - 0.01;
        // A page of 11811 dots per metre, 300 dpi, is decoded at 299.9894. Without anti-aliasing
        // the pixels stay pure black or white, and -singlefile keeps a page number out of the
        // name, so the output is found at the prefix plus .pgm.
        WriterTests::runReader(QStringLiteral("pdftoppm"),
            { QStringLiteral("-r"), QString::number(dpi, 'f', 4), QStringLiteral("-gray"),
                QStringLiteral("-aa"), QStringLiteral("no"), QStringLiteral("-singlefile"), path, prefix });
        return QImage(prefix + QStringLiteral(".pgm")).convertToFormat(QImage::Format_Grayscale8);
    }
    const QString plain = prefix + QStringLiteral(".tif");
    QFile::remove(plain);
    // libtiff's own tool undoes the compression, so Qt only has to load an uncompressed copy.
    WriterTests::runReader(
        QStringLiteral("tiffcp"), { QStringLiteral("-c"), QStringLiteral("none"), path, plain });
    return QImage(plain).convertToFormat(QImage::Format_Grayscale8);
}

QString storedAs(Format format, const QString& path)
{
    if (format == Format::Pdf) {
        // A PDF without exactly one image gives an empty string, as does a TIFF report without a
        // compression line below; no row expects that, so both fail the comparison.
        const QList<WriterTests::PdfImage> images = WriterTests::pdfImages(path);
        return images.size() == 1 ? images[0].encoding : QString();
    }
    const QString info = QString::fromUtf8(WriterTests::runReader(QStringLiteral("tiffinfo"), { path }));
    const QRegularExpression scheme(QStringLiteral("Compression Scheme: ([^\\n]+)"));
    return scheme.match(info).captured(1).trimmed();
}

} // namespace

// Lets the enum travel through the test data columns, which QTest stores by meta type.
Q_DECLARE_METATYPE(Format)

class TestBilevelPages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void storage_data();
    void storage();
    void sizes_data();
    void sizes();

private:
    QTemporaryDir dir;
};

void TestBilevelPages::initTestCase()
{
    REQUIRE_TOOL("pdfimages");
    REQUIRE_TOOL("pdftoppm");
    REQUIRE_TOOL("tiffinfo");
    REQUIRE_TOOL("tiffcp");
}

void TestBilevelPages::storage_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<QImage>("page");
    QTest::addColumn<QString>("stored");

    // A4 at 150 dpi: 210 mm by 297 mm come to 1240 by 1754 pixels.
    const QImage text = textPage(QSize(1240, 1754));
    // Noise is the opposite case to text: its short runs make Group 4 costly, so the writers are
    // expected to choose their other coding.
    const QImage noise = WriterTests::bitonalImage(600, 400, true);
    // pdfimages and tiffinfo have different names for the same coding, so each format needs its
    // own expected text.
    const QString pdfGroup4 = QStringLiteral("ccitt");
    const QString tiffGroup4 = QStringLiteral("CCITT Group 4");
    QTest::newRow("pdf text") << Format::Pdf << text << pdfGroup4;
    QTest::newRow("pdf text, black first") << Format::Pdf << blackFirst(text) << pdfGroup4;
    // The bits of each byte are reversed in this format. A writer that copied them unchanged could
    // still name the right compression, but the pixel comparison in storage would fail.
    QTest::newRow("pdf text, lsb first")
        << Format::Pdf << text.convertToFormat(QImage::Format_MonoLSB) << pdfGroup4;
    QTest::newRow("pdf noise") << Format::Pdf << noise << QStringLiteral("image");
    QTest::newRow("tiff text") << Format::Tiff << text << tiffGroup4;
    QTest::newRow("tiff text, black first") << Format::Tiff << blackFirst(text) << tiffGroup4;
    QTest::newRow("tiff text, lsb first")
        << Format::Tiff << text.convertToFormat(QImage::Format_MonoLSB) << tiffGroup4;
    QTest::newRow("tiff noise") << Format::Tiff << noise << QStringLiteral("LZW");
}

void TestBilevelPages::storage()
{
    QFETCH(Format, format);
    QFETCH(QImage, page);
    QFETCH(QString, stored);

    const QString path
        = dir.filePath(format == Format::Pdf ? QStringLiteral("page.pdf") : QStringLiteral("page.tif"));
    std::unique_ptr<AbstractDocumentWriter> writer;
    if (format == Format::Pdf)
        writer = std::make_unique<PdfDocumentWriter>();
    else
        writer = std::make_unique<TiffDocumentWriter>();
    QVERIFY(writePage(writer.get(), page, path));
    QCOMPARE(storedAs(format, path), stored);

    const QImage back = decoded(format, path, page, dir);
    // Compared before the pixels, so a page decoded one row too tall is reported as a wrong size.
    QCOMPARE(back.size(), page.size());
    QCOMPARE(back, page.convertToFormat(QImage::Format_Grayscale8));
}

void TestBilevelPages::sizes_data()
{
    QTest::addColumn<Format>("format");
    QTest::newRow("pdf") << Format::Pdf;
    QTest::newRow("tiff") << Format::Tiff;
}

void TestBilevelPages::sizes()
{
    QFETCH(Format, format);
    // Only the PDF row needs img2pdf; the TIFF row is compared with tiffcp alone.
    if (format == Format::Pdf)
        REQUIRE_TOOL("img2pdf");

    // An A4 page of text at 300 dpi; the peers code the same pixels from an uncompressed TIFF.
    const QImage page = textPage(QSize(2480, 3508));
    TiffDocumentWriter tiffWriter;
    const QString ours = dir.filePath(QStringLiteral("ours.tif"));
    QVERIFY(writePage(&tiffWriter, page, ours));
    const QString plain = dir.filePath(QStringLiteral("plain.tif"));
    const QString group4 = dir.filePath(QStringLiteral("g4.tif"));
    WriterTests::runReader(
        QStringLiteral("tiffcp"), { QStringLiteral("-c"), QStringLiteral("none"), ours, plain });
    // Coding from the plain copy makes tiffcp do its own Group 4 coding, whatever compression our
    // file has.
    WriterTests::runReader(
        QStringLiteral("tiffcp"), { QStringLiteral("-c"), QStringLiteral("g4"), plain, group4 });
    QString reference = group4;
    QString written = ours;
    if (format == Format::Pdf) {
        reference = dir.filePath(QStringLiteral("img2pdf.pdf"));
        // The peer PDF is built from the peer's Group 4 TIFF, not from ours, so the writer under
        // test has no part in the reference size.
        WriterTests::runReader(QStringLiteral("img2pdf"), { group4, QStringLiteral("-o"), reference });
        written = dir.filePath(QStringLiteral("ours.pdf"));
        PdfDocumentWriter pdfWriter;
        QVERIFY(writePage(&pdfWriter, page, written));
    }
    const qint64 size = QFileInfo(written).size();
    const qint64 peer = QFileInfo(reference).size();
    // QFileInfo gives size 0 for a file that does not exist, so a peer tool that failed is caught
    // here and not in the division.
    QVERIFY(peer > 0);
    const double ratio = double(size) / double(peer);
    qInfo().noquote() << QStringLiteral("%1: %2 bytes, %3 %4 bytes, ratio %5")
                             .arg(QLatin1String(format == Format::Pdf ? "PDF" : "TIFF"))
                             .arg(size)
                             .arg(QLatin1String(
                                 format == Format::Pdf ? "img2pdf of tiffcp -c g4" : "tiffcp -c g4"))
                             .arg(peer)
                             .arg(ratio, 0, 'f', 3);
    // Equal sizes pass: 49000 bytes against 50000 give 0.98, and a single byte more than the peer
    // fails.
    QVERIFY2(ratio <= 1.0, qPrintable(QString::number(ratio)));
}

// Drawing the text pages needs Qt's fonts, and with them a QGuiApplication, which the guiless main
// would not create.
QTEST_MAIN(TestBilevelPages)

#include "tst_bilevelpages.moc"
