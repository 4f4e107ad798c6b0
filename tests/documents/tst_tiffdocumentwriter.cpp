// SPDX-License-Identifier: LGPL-2.1-or-later
// TIFF output checked with tiffdump and read back pixel by pixel through libtiff.
#include "documents/tiffdocumentwriter_p.h"
#include "writertestutils.h"
#include <VelorScan/defaultdocumentwriterfactory.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <tiffio.h>

using namespace VelorScan;

namespace {

// Tag numbers as tiffdump prints them in parentheses. The enum is unscoped so that its members
// convert to the int keys of WriterTests::TiffDirectory without a cast.
enum Tag {
    BitsPerSample = 258,
    Compression = 259,
    Photometric = 262,
    SamplesPerPixel = 277,
    XResolution = 282,
    YResolution = 283,
    ResolutionUnit = 296,
    Predictor = 317,
    ColorMap = 320,
    ExtraSamples = 338,
};

// The length of the list selects the mode under test: one page goes through write() with the file
// as target, any other count through open() and then write() with a null target. The error text
// comes from write() alone; when the file or the document cannot be opened, it stays as the caller
// passed it.
bool writeTiff(const QString& path, const QList<QImage>& pages, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    // Declared after the file, so the writer is destroyed first: whatever it still does at its end
    // finds the file open, and both are gone before the caller reads the path.
    const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("tiff"));
    if (pages.size() == 1) {
        const bool ok = writer->write(pages.first(), &file);
        *error = writer->errorString();
        return ok;
    }
    if (!writer->open(&file))
        return false;
    for (const QImage& page : pages) {
        if (!writer->write(page, nullptr)) {
            *error = writer->errorString();
            return false;
        }
    }
    return true;
}

// Compares every stored row with the expected row bytes, ignoring the padding bits of 1-bit rows.
bool rowsEqual(const QString& path, int directory, const QImage& expected, int bitsPerPixel, QString* where)
{
    // libtiff undoes the compression and the predictor, so plain sample bytes are compared. They
    // are not interpreted as colours: a wrong photometric tag passes here and is left to the tag
    // checks of the callers.
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff || !TIFFSetDirectory(tiff, uint16_t(directory))) {
        *where = QStringLiteral("cannot open directory");
        if (tiff)
            TIFFClose(tiff);
        return false;
    }
    QByteArray row(int(TIFFScanlineSize(tiff)), '\0');
    // For 97 pixels at 1 bit this gives 12 full bytes and 1 rest bit, so a stored row must have 13
    // bytes; at 24 bits it gives 291 full bytes and no rest.
    const qint64 bits = qint64(expected.width()) * bitsPerPixel;
    const int fullBytes = int(bits / 8);
    const int restBits = int(bits % 8);
    // A scanline of any other size ends the comparison before the first row, since the loop would
    // compare beyond the shorter buffer. The result is then false with no text in where.
    bool equal = row.size() == (bits + 7) / 8;
    // Rows are read in ascending order because libtiff cannot jump freely between the rows of a
    // compressed strip.
    for (int y = 0; equal && y < expected.height(); ++y) {
        if (TIFFReadScanline(tiff, row.data(), uint32_t(y), 0) != 1) {
            equal = false;
            *where = QStringLiteral("row %1 unreadable").arg(y);
            break;
        }
        const uchar* want = expected.constScanLine(y);
        const auto* got = reinterpret_cast<const uchar*>(row.constData());
        // With 1 rest bit the mask is 0xFF00 >> 1 = 0x7F80, cut to 0x80, so only the leftmost
        // pixel of the last byte counts. With no rest bits the second test stops at restBits and
        // does not touch the byte after the row.
        if (std::memcmp(want, got, size_t(fullBytes)) != 0
            || (restBits && ((want[fullBytes] ^ got[fullBytes]) & (0xFF00 >> restBits) & 0xFF))) {
            equal = false;
            *where = QStringLiteral("row %1 differs").arg(y);
        }
    }
    TIFFClose(tiff);
    return equal;
}

// The colours form no grey ramp, so the page has to stay a palette image; entry 15, for example,
// is (240, 135, 131). Having only 16 entries leaves 240 of the file's colour map to be filled by
// the writer.
QVector<QRgb> sixteenColours()
{
    QVector<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table.append(qRgb(i * 16, 255 - i * 8, (i * 77) % 256));
    return table;
}

// Indices are drawn below table.size(), so each pixel refers to an existing entry. The fixed seed
// gives the same image in each run.
QImage indexedImage(const QVector<QRgb>& table, int width, int height)
{
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable(table);
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = uchar(random.bounded(table.size()));
    return image;
}

// Entry i is the grey 255 - i: index 0 is white, index 200 is grey 55 and index 255 is black. The
// test expects such a page as photometric 0 with its indices stored unchanged and no colour map.
QVector<QRgb> descendingRamp()
{
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(255 - i, 255 - i, 255 - i));
    return table;
}

} // namespace

// Each _data slot feeds the test of the same name. The tests that check pixels write an image into
// the shared directory, check the tags through tiffDump() and then the rows through libtiff; both
// are needed, because right rows under a wrong tag would still show a wrong picture. bandHeight()
// is pure arithmetic and touches no file.
class TestTiffDocumentWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pixelFormats_data();
    void pixelFormats();
    void sixteenBitSamples_data();
    void sixteenBitSamples();
    void deflate();
    void resolution_data();
    void resolution();
    void documentMode();
    void descriptorsReleasedOnce_data();
    void descriptorsReleasedOnce();
    void bandHeight_data();
    void bandHeight();

private:
    // Shared by the tests, which keep apart by using different file names. The data rows of one
    // test reuse the same file, so it must be truncated on opening. The directory is removed
    // together with the test object.
    QTemporaryDir dir;
};

// A skip in initTestCase() skips the whole class, so without tiffdump even bandHeight() does not
// run.
void TestTiffDocumentWriter::initTestCase() { REQUIRE_TOOL("tiffdump"); }

void TestTiffDocumentWriter::pixelFormats_data()
{
    QTest::addColumn<QImage>("page");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("extraSamples"); // 0: the tag is absent
    QTest::addColumn<QImage::Format>("storedAs"); // the layout the rows must have; Invalid: as the page is

    // 97 is not a multiple of 8, so 1-bit rows end in a partly used byte, and 3 × 97 = 291 bytes
    // is not a multiple of 4, so QImage pads its RGB888 rows while the file must not.
    const int w = 97, h = 61;
    QTest::newRow("mono white first")
        << WriterTests::bitonalImage(w, h, true) << 0 << 1 << 1 << 0 << QImage::Format_Invalid;
    QTest::newRow("mono black first")
        << WriterTests::bitonalImage(w, h, false) << 1 << 1 << 1 << 0 << QImage::Format_Invalid;
    QImage noTable = WriterTests::bitonalImage(w, h, true);
    noTable.setColorTable({});
    QTest::newRow("mono without table") << noTable << 1 << 1 << 1 << 0 << QImage::Format_Invalid;
    // MonoLSB keeps the first pixel in the lowest bit of a byte, whereas the rows are expected
    // with the first pixel in the highest bit, as Format_Mono has it.
    QTest::newRow("mono lsb") << WriterTests::bitonalImage(w, h, true).convertToFormat(QImage::Format_MonoLSB)
                              << 0 << 1 << 1 << 0 << QImage::Format_Mono;
    QTest::newRow("grey8") << WriterTests::noiseImage(w, h, QImage::Format_Grayscale8) << 1 << 1 << 8 << 0
                           << QImage::Format_Invalid;
    QTest::newRow("indexed white to black")
        << indexedImage(descendingRamp(), w, h) << 0 << 1 << 8 << 0 << QImage::Format_Invalid;
    QTest::newRow("indexed 16 colours")
        << indexedImage(sixteenColours(), w, h) << 3 << 1 << 8 << 0 << QImage::Format_Invalid;
    // RGB32 holds each pixel as a 32-bit number whose byte order depends on the machine, so the
    // expected rows are given as RGB888, which fixes the order as red, green, blue.
    QTest::newRow("rgb32") << WriterTests::noiseImage(w, h, QImage::Format_RGB32) << 2 << 3 << 8 << 0
                           << QImage::Format_RGB888;
    QTest::newRow("rgb888") << WriterTests::noiseImage(w, h, QImage::Format_RGB888) << 2 << 3 << 8 << 0
                            << QImage::Format_Invalid;
    // Straight alpha must be marked with 2 and premultiplied alpha, in the next row, with 1.
    // Confusing them leaves the rows intact but makes a reader blend the colours wrongly.
    QTest::newRow("argb32") << WriterTests::noiseImage(w, h, QImage::Format_ARGB32) << 2 << 4 << 8 << 2
                            << QImage::Format_RGBA8888;
    QTest::newRow("argb32 premultiplied")
        << WriterTests::noiseImage(w, h, QImage::Format_ARGB32_Premultiplied) << 2 << 4 << 8 << 1
        << QImage::Format_RGBA8888_Premultiplied;
    QTest::newRow("rgba8888") << WriterTests::noiseImage(w, h, QImage::Format_RGBA8888) << 2 << 4 << 8 << 2
                              << QImage::Format_Invalid;
    // Large enough for two conversion bands: a row lost or repeated at the band seam shows.
    QTest::newRow("rgb32 in bands") << WriterTests::noiseImage(2600, 3300, QImage::Format_RGB32) << 2 << 3
                                    << 8 << 0 << QImage::Format_RGB888;
    QTest::newRow("mono lsb in bands")
        << WriterTests::bitonalImage(5000, 3500, true).convertToFormat(QImage::Format_MonoLSB) << 0 << 1 << 1
        << 0 << QImage::Format_Mono;
}

void TestTiffDocumentWriter::pixelFormats()
{
    QFETCH(QImage, page);
    QFETCH(int, photometric);
    QFETCH(int, samples);
    QFETCH(int, bits);
    QFETCH(int, extraSamples);
    QFETCH(QImage::Format, storedAs);

    const QString path = dir.filePath(QStringLiteral("format.tiff"));
    QString error;
    QVERIFY2(writeTiff(path, { page }, &error), qPrintable(error));

    const QList<WriterTests::TiffDirectory> dump = WriterTests::tiffDump(path);
    QCOMPARE(dump.size(), 1);
    const WriterTests::TiffDirectory& tags = dump.first();
    QCOMPARE(tags.value(Photometric).values.toInt(), photometric);
    QCOMPARE(tags.value(Compression).values.toInt(), 5);
    // An absent tag stands for its TIFF default of 1, so it is replaced by 1 before the
    // comparison; value() on a missing key would give 0.
    QCOMPARE(tags.contains(SamplesPerPixel) ? tags.value(SamplesPerPixel).values.toInt() : 1, samples);
    // The tag holds one number per sample: an RGB page has count 3 and the values "8 8 8", of
    // which the next line checks the first.
    QCOMPARE(tags.value(BitsPerSample).count, samples);
    QCOMPARE(tags.value(BitsPerSample).values.section(QLatin1Char(' '), 0, 0).toInt(), bits);
    QCOMPARE(tags.contains(ExtraSamples) ? tags.value(ExtraSamples).values.toInt() : 0, extraSamples);
    QCOMPARE(tags.contains(ColorMap), photometric == 3);
    // Horizontal differencing for 8-bit samples; not for 1-bit rows or palette indices.
    QCOMPARE(tags.contains(Predictor) ? tags.value(Predictor).values.toInt() : 1,
        bits == 8 && photometric != 3 ? 2 : 1);

    const QImage expected = storedAs == QImage::Format_Invalid ? page : page.convertToFormat(storedAs);
    QString where;
    // rowsEqual() wants bits per pixel, not per sample: an RGBA page passes 8 × 4 = 32.
    QVERIFY2(rowsEqual(path, 0, expected, bits * samples, &where), qPrintable(where));

    if (photometric == 3) {
        // All 256 entries are defined: the table's colours, then black.
        TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
        QVERIFY(tiff);
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        // The three arrays belong to the TIFF handle, so they must be read before TIFFClose() and
        // not be freed here. Together they hold the 3 × 256 = 768 values checked next.
        QVERIFY(TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue));
        QCOMPARE(tags.value(ColorMap).count, 768);
        const QVector<QRgb> table = page.colorTable();
        for (int i = 0; i < 256; ++i) {
            const QRgb colour = i < table.size() ? table[i] : qRgb(0, 0, 0);
            // Colour map entries have 16 bits. Multiplying by 257 repeats the byte in both halves,
            // so 255 becomes 65535 and 135 (0x87) becomes 34695 (0x8787).
            QCOMPARE(int(red[i]), qRed(colour) * 257);
            QCOMPARE(int(green[i]), qGreen(colour) * 257);
            QCOMPARE(int(blue[i]), qBlue(colour) * 257);
        }
        TIFFClose(tiff);
    }
}

void TestTiffDocumentWriter::sixteenBitSamples_data()
{
    QTest::addColumn<QImage>("page");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("extraSamples");
    const int w = 97, h = 61;
    QTest::newRow("grey16") << WriterTests::noiseImage(w, h, QImage::Format_Grayscale16) << 1 << 1 << 0;
    // The fourth sample of RGBX64 carries no alpha, so three samples are expected in the file and
    // no extra sample.
    QTest::newRow("rgbx64") << WriterTests::noiseImage(w, h, QImage::Format_RGBX64) << 2 << 3 << 0;
    QTest::newRow("rgba64") << WriterTests::noiseImage(w, h, QImage::Format_RGBA64) << 2 << 4 << 2;
    QTest::newRow("rgba64 premultiplied")
        << WriterTests::noiseImage(w, h, QImage::Format_RGBA64_Premultiplied) << 2 << 4 << 1;
}

void TestTiffDocumentWriter::sixteenBitSamples()
{
    QFETCH(QImage, page);
    QFETCH(int, photometric);
    QFETCH(int, samples);
    QFETCH(int, extraSamples);
    // Samples whose low byte differs from the high byte: a reduction to 8 bits would show.
    for (int y = 0; y < page.height(); ++y) {
        auto* line = reinterpret_cast<quint16*>(page.scanLine(y));
        const int count = page.bytesPerLine() / 2;
        // The mask limits the change to the low byte: for y = 0 and i = 1 the value is 37 (0x25),
        // which turns 0x4242 into 0x4267. The loop also runs over the row padding, which is not
        // compared later.
        for (int i = 0; i < count; ++i)
            line[i] = quint16(line[i] ^ ((i * 37 + y * 11) & 0xff));
    }
    if (page.format() == QImage::Format_RGBX64)
        page = page.convertToFormat(QImage::Format_RGBX64); // the fourth sample opaque, as Qt keeps it

    const QString path = dir.filePath(QStringLiteral("sixteen.tiff"));
    QString error;
    QVERIFY2(writeTiff(path, { page }, &error), qPrintable(error));
    const QList<WriterTests::TiffDirectory> dump = WriterTests::tiffDump(path);
    QCOMPARE(dump.size(), 1);
    QCOMPARE(dump[0].value(Photometric).values.toInt(), photometric);
    QCOMPARE(dump[0].contains(SamplesPerPixel) ? dump[0].value(SamplesPerPixel).values.toInt() : 1, samples);
    QCOMPARE(dump[0].value(BitsPerSample).values.section(QLatin1Char(' '), 0, 0).toInt(), 16);
    QCOMPARE(dump[0].value(Predictor).values.toInt(), 2);
    QCOMPARE(dump[0].contains(ExtraSamples) ? dump[0].value(ExtraSamples).values.toInt() : 0, extraSamples);

    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    QVERIFY(tiff);
    // A failing QVERIFY or QCOMPARE returns from the function at once; the guard closes the handle
    // on those paths too.
    const auto closer = qScopeGuard([tiff] { TIFFClose(tiff); });
    QCOMPARE(int(TIFFScanlineSize(tiff)), page.width() * samples * 2);
    QVector<quint16> row(page.width() * samples);
    for (int y = 0; y < page.height(); ++y) {
        QCOMPARE(TIFFReadScanline(tiff, row.data(), uint32_t(y), 0), 1);
        const auto* want = reinterpret_cast<const quint16*>(page.constScanLine(y));
        // The image has four values per pixel except for grey, while the file has only the samples
        // it keeps. For RGBX64, pixel 2 and sample 1 compare row[7] with want[9], which steps over
        // the unused fourth value.
        const int stride = page.format() == QImage::Format_Grayscale16 ? 1 : 4;
        for (int x = 0; x < page.width(); ++x)
            for (int c = 0; c < samples; ++c)
                QVERIFY2(row[x * samples + c] == want[x * stride + c],
                    qPrintable(QStringLiteral("row %1 column %2 sample %3").arg(y).arg(x).arg(c)));
    }
}

void TestTiffDocumentWriter::deflate()
{
    // The other compression keeps every pixel and the predictor.
    const QImage page = WriterTests::photoImage(300, 200);
    const QString path = dir.filePath(QStringLiteral("deflate.tiff"));
    {
        // The block ends the writer and then closes the file before tiffdump opens the path. The
        // concrete class is used here because the compression has to be set before write().
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        TiffDocumentWriter writer;
        writer.setCompression(TiffDocumentWriter::Compression::Deflate);
        QVERIFY2(writer.write(page, &file), qPrintable(writer.errorString()));
    }
    const QList<WriterTests::TiffDirectory> dump = WriterTests::tiffDump(path);
    QCOMPARE(dump.size(), 1);
    QCOMPARE(dump[0].value(Compression).values.toInt(), 8);
    QCOMPARE(dump[0].value(Predictor).values.toInt(), 2);
    QString where;
    QVERIFY2(rowsEqual(path, 0, page.convertToFormat(QImage::Format_RGB888), 24, &where), qPrintable(where));
}

void TestTiffDocumentWriter::resolution_data()
{
    QTest::addColumn<int>("dpmX");
    QTest::addColumn<int>("dpmY");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");

    // 11811 dots per metre × 0.0254 = 299.9994, expected as exactly 300 per inch.
    QTest::newRow("11811: inch") << 11811 << 11811 << 2 << "300"
                                 << "300";
    // A multiple of 100 is a whole number per centimetre: 11800 / 100 = 118. In inches it would be
    // 299.72, so centimetres keep the exact value.
    QTest::newRow("11800: centimetre") << 11800 << 11800 << 3 << "118"
                                       << "118";
    QTest::newRow("unequal, inch") << 11811 << 5906 << 2 << "300"
                                   << "150";
    QTest::newRow("unequal, centimetre") << 23600 << 11800 << 3 << "236"
                                         << "118";
    // One unit serves both axes, so centimetres need both values to be multiples of 100. Here
    // 11811 is not, and 11800 is rounded from 299.72 to 300 per inch.
    QTest::newRow("one axis a multiple of 100") << 11800 << 11811 << 2 << "300"
                                                << "300";
}

void TestTiffDocumentWriter::resolution()
{
    QFETCH(int, dpmX);
    QFETCH(int, dpmY);
    QFETCH(int, unit);
    QFETCH(QString, x);
    QFETCH(QString, y);

    QImage page = WriterTests::noiseImage(40, 30, QImage::Format_RGB32);
    WriterTests::setDotsPerMeter(page, dpmX, dpmY);
    const QString path = dir.filePath(QStringLiteral("resolution.tif"));
    QString error;
    QVERIFY2(writeTiff(path, { page }, &error), qPrintable(error));
    const QList<WriterTests::TiffDirectory> dump = WriterTests::tiffDump(path);
    QCOMPARE(dump.size(), 1);
    QCOMPARE(dump[0].value(ResolutionUnit).values.toInt(), unit);
    QCOMPARE(dump[0].value(XResolution).values, x);
    QCOMPARE(dump[0].value(YResolution).values, y);
}

// Pages of different size and kind follow each other in one file, so a tag or row size carried
// over from the previous page would show in the next directory.
void TestTiffDocumentWriter::documentMode()
{
    const QImage grey = WriterTests::noiseImage(300, 200, QImage::Format_Grayscale8);
    const QImage colour = WriterTests::noiseImage(120, 340, QImage::Format_RGB32);
    const QImage indexed = indexedImage(sixteenColours(), 64, 64);
    const QString path = dir.filePath(QStringLiteral("document.tiff"));
    QString error;
    QVERIFY2(writeTiff(path, { grey, colour, indexed }, &error), qPrintable(error));

    const QList<WriterTests::TiffDirectory> dump = WriterTests::tiffDump(path);
    QCOMPARE(dump.size(), 3);
    QCOMPARE(dump[0].value(Photometric).values.toInt(), 1);
    QCOMPARE(dump[1].value(Photometric).values.toInt(), 2);
    QCOMPARE(dump[1].value(256).values.toInt(), 120);
    QCOMPARE(dump[1].value(257).values.toInt(), 340);
    QCOMPARE(dump[2].value(Photometric).values.toInt(), 3);
    QString where;
    QVERIFY2(rowsEqual(path, 0, grey, 8, &where), qPrintable(where));
    QVERIFY2(
        rowsEqual(path, 1, colour.convertToFormat(QImage::Format_RGB888), 24, &where), qPrintable(where));
    QVERIFY2(rowsEqual(path, 2, indexed, 8, &where), qPrintable(where));
}

void TestTiffDocumentWriter::descriptorsReleasedOnce_data()
{
    QTest::addColumn<bool>("documentMode");
    QTest::newRow("single file") << false;
    QTest::newRow("document") << true;
}

void TestTiffDocumentWriter::descriptorsReleasedOnce()
{
    QFETCH(bool, documentMode);
    // Taken before the file is opened, so that the list after file.close() must be the same: a
    // descriptor left open by the writer would add an entry.
    const QStringList before = WriterTests::openDescriptors();
    QFile file(dir.filePath(QStringLiteral("descriptor.tiff")));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    {
        const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("tiff"));
        if (documentMode) {
            QVERIFY(writer->open(&file));
            QVERIFY(writer->write(WriterTests::noiseImage(16, 16, QImage::Format_RGB32), nullptr));
            QVERIFY(writer->write(WriterTests::noiseImage(16, 16, QImage::Format_RGB32), nullptr));
        } else {
            QVERIFY(writer->write(WriterTests::noiseImage(16, 16, QImage::Format_RGB32), &file));
        }
    }
    // The caller's descriptor survives the writer; closing it is the caller's only close.
    QVERIFY(::fcntl(file.handle(), F_GETFD) != -1);
    // Writing through the caller's file shows that its descriptor still works, not just that the
    // number is in use. The extra byte goes behind the TIFF data, where no offset points, so the
    // directories can still be counted below.
    QVERIFY(file.seek(file.size()));
    QVERIFY(file.write("x", 1) == 1 && file.flush());
    file.close();
    QCOMPARE(WriterTests::openDescriptors(), before);
    QCOMPARE(WriterTests::tiffDump(file.fileName()).size(), documentMode ? 2 : 1);
}

void TestTiffDocumentWriter::bandHeight_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytesPerPixel");
    QTest::addColumn<int>("rows");

    QTest::newRow("small page, one band") << 100 << 100 << 3 << 100;
    // 3508 rows split into two equal bands of 1754, each 1754 × 2480 × 3 = 13049760 bytes.
    QTest::newRow("A4 300 dpi RGB: two bands") << 2480 << 3508 << 3 << 1754;
    QTest::newRow("A4 600 dpi RGBA: nine bands") << 4960 << 7016 << 4 << 779;
    QTest::newRow("A4 600 dpi grey: three bands") << 4960 << 7016 << 1 << 2338;
    QTest::newRow("one row") << 1 << 1 << 4 << 1;
    // The result is 1 even without rows, so a caller can step or divide by it.
    QTest::newRow("empty") << 0 << 0 << 3 << 1;
    QTest::newRow("rows wider than a band") << INT_MAX << 4 << 4 << 1;
    // INT_MAX × INT_MAX × 4 is just below 2^64 and so beyond a signed 64-bit integer; the page
    // size cannot be computed there as a plain qint64 product.
    QTest::newRow("largest sizes do not overflow") << INT_MAX << INT_MAX << 4 << 1;
    QTest::newRow("tall and thin") << 1 << INT_MAX << 1 << 16777215;
}

void TestTiffDocumentWriter::bandHeight()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytesPerPixel);
    QFETCH(int, rows);
    QCOMPARE(TiffDocumentWriter::bandHeight(width, height, bytesPerPixel), rows);
}

// Runs without a GUI application, which QImage does not need. Fixtures that use fonts, such as
// renderTextPage(), cannot be called from this test.
QTEST_GUILESS_MAIN(TestTiffDocumentWriter)
#include "tst_tiffdocumentwriter.moc"
