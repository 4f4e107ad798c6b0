// SPDX-License-Identifier: LGPL-2.1-or-later
// The factory, the image-format writer and the failures every writer shares.
#include "documents/djvudocumentwriter_p.h"
#include "documents/documentwriterbasedonqimagewriter_p.h"
#include "documents/pdfdocumentwriter_p.h"
#include "documents/tiffdocumentwriter_p.h"
#include "writertestutils.h"
#include <VelorScan/defaultdocumentwriterfactory.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

using namespace VelorScan;

namespace {

// Runs writers from DefaultDocumentWriterFactory through table-driven Qt tests and judges them by
// concrete class, written file and error text. Creation is checked through kindOf, which turns a
// writer's dynamic type into a comparable value. The output tests write one page to a file in a
// shared temporary directory, close it, then reopen it by path to decode it or compare its bytes
// with Qt's own writer. The failure tests give each writer a missing, full or read-only target, or
// a null page, and expect a false result with a message.
enum class Kind { None, Pdf, Tiff, Djvu, ImageFormat };

// Tries one dynamic_cast per known class, so the answer rests on the real type and not on anything
// the writer says about itself. None stands both for a null writer and for a writer of some other
// class.
Kind kindOf(AbstractDocumentWriter* writer)
{
    if (!writer)
        return Kind::None;
    if (dynamic_cast<PdfDocumentWriter*>(writer))
        return Kind::Pdf;
    if (dynamic_cast<TiffDocumentWriter*>(writer))
        return Kind::Tiff;
    if (dynamic_cast<DjvuDocumentWriter*>(writer))
        return Kind::Djvu;
    if (dynamic_cast<DocumentWriterBasedOnQImageWriter*>(writer))
        return Kind::ImageFormat;
    return Kind::None;
}

} // namespace

// Lets QVariant carry a Kind, which the test table needs for its column and for QFETCH. The macro
// specialises a template, so it has to stay outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)

class TestDocumentWriters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its table by name: create_data fills the rows, then create runs
    // once for each. Renaming one of a pair without the other detaches the table.
    void create_data();
    void create();
    void imageFormatRoundTrip_data();
    void imageFormatRoundTrip();
    void imageFormatHasNoDocumentMode();
    void netpbmAsQImageWriter_data();
    void netpbmAsQImageWriter();
    void failures_data();
    void failures();

private:
    // Shared by all tests and rows, and removed with the test object. Rows of one format reuse the
    // same file name, which is why the files written there are opened with Truncate.
    QTemporaryDir dir;
};

void TestDocumentWriters::create_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("multiPage");

    QTest::newRow("pdf") << "pdf" << Kind::Pdf << true;
    QTest::newRow("PDF") << "PDF" << Kind::Pdf << true;
    QTest::newRow("tiff") << "tiff" << Kind::Tiff << true;
    QTest::newRow("Tif") << "Tif" << Kind::Tiff << true;
    QTest::newRow("djvu") << "djvu" << Kind::Djvu << true;
    QTest::newRow("DJV") << "DJV" << Kind::Djvu << true;
    QTest::newRow("png") << "png" << Kind::ImageFormat << false;
    QTest::newRow("JPG") << "JPG" << Kind::ImageFormat << false;
    QTest::newRow("bmp") << "bmp" << Kind::ImageFormat << false;
    // Letter case is ignored in the rows above, but blanks are not trimmed: "pdf " has to give no
    // writer at all.
    QTest::newRow("trailing blank") << "pdf " << Kind::None << false;
    QTest::newRow("leading blank") << " png" << Kind::None << false;
    QTest::newRow("unknown") << "docx" << Kind::None << false;
    QTest::newRow("empty") << "" << Kind::None << false;
}

void TestDocumentWriters::create()
{
    QFETCH(QString, format);
    QFETCH(Kind, kind);
    QFETCH(bool, multiPage);

    DefaultDocumentWriterFactory factory;
    const std::unique_ptr<AbstractDocumentWriter> writer = factory.create(format);
    QCOMPARE(kindOf(writer.get()), kind);
    // A null writer gets this far only when the row expects None, because a failed QCOMPARE has
    // already left the function.
    if (!writer)
        return;
    QCOMPARE(writer->supportsMultiplePages(), multiPage);
    QVERIFY(writer->errorString().isEmpty());
    // The cast is valid because kindOf has just matched this class. The stored format must be
    // lower case, so "JPG" is expected back as "jpg".
    if (kind == Kind::ImageFormat)
        QCOMPARE(static_cast<DocumentWriterBasedOnQImageWriter*>(writer.get())->format(),
            format.toLower().toUtf8());
}

void TestDocumentWriters::imageFormatRoundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("lossless");

    QTest::newRow("png") << "png" << true;
    QTest::newRow("bmp") << "bmp" << true;
    QTest::newRow("jpg") << "jpg" << false;
    // Plugins of qt5-image-formats-plugins; the factory only offers what is installed.
    QTest::newRow("webp") << "webp" << false;
}

void TestDocumentWriters::imageFormatRoundTrip()
{
    QFETCH(QString, format);
    QFETCH(bool, lossless);
    if (!QImageWriter::supportedImageFormats().contains(format.toUtf8()))
        QSKIP("no image plugin for this format");

    const QImage page = WriterTests::photoImage(320, 240);
    const QString path = dir.filePath(QStringLiteral("page.") + format);
    {
        // The inner block destroys the QFile, which flushes and closes it before the reader opens
        // the same path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto writer = DefaultDocumentWriterFactory().create(format);
        QVERIFY(writer);
        QVERIFY2(writer->write(page, &file), qPrintable(writer->errorString()));
    }
    QImageReader reader(path);
    // The reader names the format it found, and that is "jpeg" for a page written as "jpg"; the
    // others come back under the name used to write them.
    QCOMPARE(reader.format(), format.toUtf8() == "jpg" ? QByteArray("jpeg") : format.toUtf8());
    const QImage back = reader.read();
    QCOMPARE(back.size(), page.size());
    // QImage equality also compares pixel formats, and a decoder may choose its own, hence the
    // conversion first. Lossy formats are held to a signal-to-noise ratio above 30 instead.
    if (lossless)
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), page);
    else
        QVERIFY(WriterTests::psnr(back, page) > 30);
}

void TestDocumentWriters::imageFormatHasNoDocumentMode()
{
    QFile file(dir.filePath(QStringLiteral("refused.png")));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("png"));
    // Opening a document must be refused, and the write without a device must then fail too. The
    // message is read after both calls, so it is the one left by the write.
    QVERIFY(!writer->open(&file));
    QVERIFY(!writer->write(WriterTests::photoImage(8, 8), nullptr));
    QCOMPARE(writer->errorString(), QStringLiteral("No file specified for writing data"));
}

void TestDocumentWriters::netpbmAsQImageWriter_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QImage>("page");

    const QImage colour = WriterTests::photoImage(37, 23);
    QImage mono(37, 23, QImage::Format_Mono);
    // Index 0 is white and index 1 is black.
    mono.setColorTable({ 0xffffffffu, 0xff000000u });
    for (int y = 0; y < mono.height(); ++y) {
        // Runs over bytesPerLine, not the width: 37 pixels need 5 bytes, but QImage pads rows to
        // 4-byte multiples, giving 8. The last 3 bits of the fifth byte and the 3 padding bytes
        // thus hold stray values that must not make the output differ.
        for (int i = 0; i < mono.bytesPerLine(); ++i)
            mono.scanLine(y)[i] = uchar(y * 29 + i * 71); // the bits past the last pixel too
    }
    QImage inverted = mono;
    // The bits stay as in mono and only the table is swapped, so a writer that copies bits without
    // looking at the colours would produce the negative.
    inverted.setColorTable({ 0xff000000u, 0xffffffffu });
    const QImage grey = colour.convertToFormat(QImage::Format_Grayscale8);

    QTest::newRow("ppm colour") << "ppm" << colour;
    QTest::newRow("ppm grey") << "ppm" << grey;
    QTest::newRow("pgm grey") << "pgm" << grey;
    QTest::newRow("pgm colour") << "pgm" << colour;
    QTest::newRow("pbm") << "pbm" << mono;
    QTest::newRow("pbm black first") << "pbm" << inverted;
    QTest::newRow("ppm line art") << "ppm" << mono;
    QTest::newRow("pgm 16-bit") << "pgm" << grey.convertToFormat(QImage::Format_Grayscale16);
    QTest::newRow("ppm with alpha") << "ppm" << colour.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("ppm 2000 wide") << "ppm" << WriterTests::photoImage(2000, 700);
    // Rows go four pixels at a time where the processor can: every length of the rest.
    for (int width = 1; width <= 9; ++width)
        QTest::addRow("ppm %d wide", width) << "ppm" << WriterTests::photoImage(width, 3);
}

// Scanned pages go to netpbm files row by row; the files stay byte for byte what Qt's writer makes.
void TestDocumentWriters::netpbmAsQImageWriter()
{
    QFETCH(QString, format);
    QFETCH(QImage, page);
    QByteArray expected;
    {
        // The buffer writes straight into expected, and the block ends its use before the
        // comparison.
        QBuffer buffer(&expected);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(QImageWriter(&buffer, format.toLatin1()).write(page));
    }
    const QString path = dir.filePath(QStringLiteral("page.") + format);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto writer = DefaultDocumentWriterFactory().create(format);
        QVERIFY(writer);
        QVERIFY2(writer->write(page, &file), qPrintable(writer->errorString()));
    }
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
}

void TestDocumentWriters::failures_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("target"); // none, full, readonly, or a document on one of them
    QTest::addColumn<bool>("nullImage");
    QTest::addColumn<QString>("error"); // exact text, or empty for any non-empty text

    for (const char* format : { "png", "pdf", "tiff", "djvu" }) {
        const QString f = QString::fromLatin1(format);
        // The DjVu writer words this failure differently, so the exact text depends on the format.
        const QString noFile = f == QLatin1String("djvu")
            ? QStringLiteral("No file specified for writing DJVU data")
            : QStringLiteral("No file specified for writing data");
        QTest::addRow("%s no file", format) << f << "none" << false << noFile;
        // Uses an ordinary writable file, so the null page is the only thing wrong.
        QTest::addRow("%s null image", format) << f << "file" << true << "The page image is empty";
        QTest::addRow("%s full disk", format) << f << "full" << false << QString();
        QTest::addRow("%s read-only file", format) << f << "readonly" << false << QString();
    }
    // The target is matched from both ends: the prefix "document" selects document mode and the
    // suffix "full" or "readonly" selects the file.
    QTest::newRow("pdf document on full disk") << "pdf"
                                               << "document-full" << false << QString();
    QTest::newRow("tiff document on full disk") << "tiff"
                                                << "document-full" << false << QString();
    QTest::newRow("tiff document on read-only file")
        << "tiff"
        << "document-readonly" << false << "The specified file must be readable and writable";
    QTest::newRow("pdf document on read-only file")
        << "pdf"
        << "document-readonly" << false << "The specified file must be open for writing";
}

void TestDocumentWriters::failures()
{
    QFETCH(QString, format);
    QFETCH(QString, target);
    QFETCH(bool, nullImage);
    QFETCH(QString, error);

    // Created empty before it is opened read-only, so the size check at the end can show that
    // nothing was written to it.
    const QString readOnlyPath = dir.filePath(QStringLiteral("readonly.") + format);
    {
        QFile seed(readOnlyPath);
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    QFile file;
    if (target.endsWith(QLatin1String("full"))) {
        // Linux device on which every write fails for lack of space. QFile may hold small writes
        // in its buffer, so a writer has to flush to notice. Opening it ReadWrite keeps the TIFF
        // document mode from refusing it for its open mode.
        file.setFileName(QStringLiteral("/dev/full"));
        QVERIFY(file.open(QIODevice::ReadWrite));
    } else if (target.endsWith(QLatin1String("readonly"))) {
        file.setFileName(readOnlyPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
    } else if (target == QLatin1String("file")) {
        file.setFileName(dir.filePath(QStringLiteral("null.") + format));
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    }

    const auto writer = DefaultDocumentWriterFactory().create(format);
    QVERIFY(writer);
    const QImage page = nullImage ? QImage() : WriterTests::photoImage(200, 150);
    bool ok;
    if (target.startsWith(QLatin1String("document"))) {
        // In document mode the device comes from open and write gets null. Either step may fail,
        // and a refused open skips the write. Nothing closes the document here, so the failure
        // must show by the end of the first page.
        ok = writer->open(&file) && writer->write(page, nullptr);
    } else {
        ok = writer->write(page, target == QLatin1String("none") ? nullptr : &file);
    }
    QVERIFY(!ok);
    if (error.isEmpty())
        QVERIFY(!writer->errorString().isEmpty());
    else
        QCOMPARE(writer->errorString(), error);
    if (target.endsWith(QLatin1String("readonly")))
        QCOMPARE(QFileInfo(readOnlyPath).size(), 0);
}

QTEST_MAIN(TestDocumentWriters)
#include "tst_documentwriters.moc"
