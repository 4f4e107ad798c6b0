// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/pdfdocumentwriter_p.h"

#include "documents/bilevelcoding_p.h"
#include "documents/documentslog_p.h"
#include "documents/documentwriterutils_p.h"
#include "documents/pdftextlayer_p.h"
#include "runtime/debug_p.h"

#include <VelorScan/pagetext.h>

#include <KLocalizedString>
#include <QBuffer>
#include <QFileDevice>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tiffio.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VelorScan {

// One stored image: the bytes of its stream and what a reader needs to decode them.
struct EncodedImage
{
    QByteArray data;
    QByteArray filter;
    QByteArray decodeParms;
    QByteArray colourSpace;
    int bitsPerComponent = 8;
    bool inverted = false;
};

namespace {

QString notWritableErrorText() { return ki18n("The specified file must be open for writing").toString(); }

QByteArray number(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

bool isGreyTable(const QVector<QRgb>& table)
{
    for (QRgb entry : table) {
        if (qRed(entry) != qGreen(entry) || qGreen(entry) != qBlue(entry) || qAlpha(entry) != 255)
            return false;
    }
    return !table.isEmpty();
}

// Whether every pixel of a 32-bit page without alpha has three equal channels; stops at the first
// that does not, so a colour page costs a few rows.
bool looksGrey(const QImage& image)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32
        && image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (image.hasAlphaChannel())
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (((p >> 16) & 0xff) != ((p >> 8) & 0xff) || ((p >> 8) & 0xff) != (p & 0xff))
                return false;
        }
    }
    return true;
}

// What a filtered byte costs when the filters of a row are compared: its magnitude as a signed
// number, the sum PNG encoders minimise.
inline quint64 magnitude(uchar value) { return value < 128 ? value : 256 - value; }

// The Paeth predictor of one byte from its left (a), upper (b) and upper-left (c) neighbours.
inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Bytes [from, to) of a row through one filter (0 None, 1 Sub, 2 Up, 3 Paeth) into out; gives the
// sum of their magnitudes.
quint64 filterPlain(int kind, const uchar* row, const uchar* up, int bpp, int from, int to, uchar* out)
{
    quint64 cost = 0;
    for (int i = from; i < to; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int c = i >= bpp ? up[i - bpp] : 0;
        const int predicted = kind == 1 ? a : kind == 2 ? up[i] : kind == 3 ? paeth(a, up[i], c) : 0;
        out[i] = uchar(row[i] - predicted);
        cost += magnitude(out[i]);
    }
    return cost;
}

#if defined(__SSE2__)
inline __m128i loadBytes(const uchar* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The Paeth predictor of eight bytes widened to 16 bits.
inline __m128i paethWide(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const auto magnitudeOf = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i pa = magnitudeOf(_mm_sub_epi16(b, c));
    const __m128i pb = magnitudeOf(_mm_sub_epi16(a, c));
    const __m128i pc = magnitudeOf(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// Sixteen bytes at a time from bpp on, where every neighbour lies inside the rows; the rest as
// filterPlain does it, with the same bytes and cost.
quint64 filterBytes(int kind, const uchar* row, const uchar* up, int bpp, int n, uchar* out)
{
    const int head = std::min(bpp, n);
    quint64 cost = filterPlain(kind, row, up, bpp, 0, head, out);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    int i = head;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = loadBytes(row + i);
        __m128i predicted = zero;
        if (kind == 1) {
            predicted = loadBytes(row + i - bpp);
        } else if (kind == 2) {
            predicted = loadBytes(up + i);
        } else if (kind == 3) {
            const __m128i a = loadBytes(row + i - bpp), b = loadBytes(up + i), c = loadBytes(up + i - bpp);
            predicted = _mm_packus_epi16(
                paethWide(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero)),
                paethWide(
                    _mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero)));
        }
        const __m128i value = _mm_sub_epi8(x, predicted);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), value);
        // min(v, -v) as bytes is the magnitude, also for 0 and 128.
        const __m128i size = _mm_min_epu8(value, _mm_sub_epi8(zero, value));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(size, zero));
    }
    alignas(16) quint64 lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    cost += lanes[0] + lanes[1];
    return cost + filterPlain(kind, row, up, bpp, i, n, out);
}
#else
quint64 filterBytes(int kind, const uchar* row, const uchar* up, int bpp, int n, uchar* out)
{
    return filterPlain(kind, row, up, bpp, 0, n, out);
}
#endif

// Rows as PNG filters them before Flate, each with the filter (None, Sub, Up or Paeth) that
// leaves the smallest sum of magnitudes, the first of equal ones; readers undo them with
// Predictor 15.
class RowFilter
{
public:
    RowFilter(int rowBytes, int bytesPerPixel)
        : m_rowBytes(rowBytes)
        , m_bpp(bytesPerPixel)
        , m_previous(rowBytes, 0)
        , m_candidates(4, QByteArray(rowBytes + 1, '\0'))
    { }

    const QByteArray& filter(const uchar* row)
    {
        const auto* up = reinterpret_cast<const uchar*>(m_previous.constData());
        quint64 best = ~quint64(0);
        int chosen = 0;
        for (int kind = 0; kind < 4; ++kind) {
            auto* out = reinterpret_cast<uchar*>(m_candidates[kind].data());
            out[0] = uchar(kind == 3 ? 4 : kind);
            const quint64 cost = filterBytes(kind, row, up, m_bpp, m_rowBytes, out + 1);
            if (cost < best) {
                best = cost;
                chosen = kind;
            }
        }
        std::copy(row, row + m_rowBytes, m_previous.data());
        return m_candidates[chosen];
    }

private:
    const int m_rowBytes;
    const int m_bpp;
    QByteArray m_previous;
    QVector<QByteArray> m_candidates;
};

// Flate of rows given by rowAt(y), PNG-filtered when predict is set. Gives up (false) once the
// output would exceed limit bytes; limit < 0 means no limit.
template <typename RowAt>
bool deflateRows(
    int height, int rowBytes, int bytesPerPixel, bool predict, qint64 limit, RowAt rowAt, QByteArray* output)
{
    z_stream stream {};
    if (deflateInit(&stream, 6) != Z_OK)
        return false;
    RowFilter filter(rowBytes, bytesPerPixel);
    QByteArray plain;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    output->clear();
    bool ok = true;
    for (int y = 0; y <= height && ok; ++y) {
        const bool last = y == height;
        if (!last) {
            if (predict) {
                const QByteArray& filtered = filter.filter(rowAt(y));
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(filtered.constData()));
                stream.avail_in = uInt(filtered.size());
            } else {
                stream.next_in = const_cast<Bytef*>(rowAt(y));
                stream.avail_in = uInt(rowBytes);
            }
        } else {
            stream.next_in = nullptr;
            stream.avail_in = 0;
        }
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            output->append(chunk.constData(), chunk.size() - int(stream.avail_out));
            if (limit >= 0 && output->size() > limit) {
                ok = false;
                break;
            }
        } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return ok;
}

QByteArray predictorParms(int colours, int bits, int columns)
{
    return "<< /Predictor 15 /Colors " + QByteArray::number(colours) + " /BitsPerComponent "
        + QByteArray::number(bits) + " /Columns " + QByteArray::number(columns) + " >>";
}

bool encodeJpeg(const QImage& image, int quality, QByteArray* output)
{
    QBuffer buffer(output);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    return writer.write(image);
}

// Rows as the PDF stores them, one component byte per colour: grey and RGB888 rows as they are,
// 32-bit rows packed into one reused row, so that no converted copy of the page is made.
class PackedRows
{
public:
    explicit PackedRows(const QImage& image)
        : m_image(image)
        , m_packed(image.format() == QImage::Format_RGB32 ? image.width() * 3 : 0, Qt::Uninitialized)
    { }

    const uchar* operator()(int y)
    {
        const uchar* line = m_image.constScanLine(y);
        if (m_packed.isEmpty())
            return line;
        rgb32ToRgb888(
            reinterpret_cast<const QRgb*>(line), reinterpret_cast<uchar*>(m_packed.data()), m_image.width());
        return reinterpret_cast<const uchar*>(m_packed.constData());
    }

private:
    const QImage& m_image;
    QByteArray m_packed;
};

// Whether JPEG would store the page in fewer bytes than the lossless coding, judged from a sample
// of it: bands of rows spread over the page, coded both ways. A band is 16 rows starting on a
// multiple of 16, so it holds whole JPEG blocks of the page's own grid and codes as the page does
// there (an edge that lies between two blocks of the page must not fall inside one of the sample's).
// A page too small to sample is coded whole.
bool jpegLooksSmaller(const QImage& pixels, int quality)
{
    constexpr int bandRows = 16;
    constexpr int bands = 12;
    QImage sample = pixels;
    if (pixels.height() >= 4 * bands * bandRows) {
        sample = QImage(pixels.width(), bands * bandRows, pixels.format());
        if (sample.isNull())
            return false;
        for (int band = 0; band < bands; ++band) {
            // Near the middle of equal parts of the page, away from the margins.
            const int middle = int(qint64(2 * band + 1) * pixels.height() / (2 * bands));
            const int first = middle / bandRows * bandRows;
            for (int row = 0; row < bandRows; ++row)
                std::memcpy(sample.scanLine(band * bandRows + row), pixels.constScanLine(first + row),
                    size_t(qMin(sample.bytesPerLine(), pixels.bytesPerLine())));
        }
    }
    QByteArray jpeg;
    if (!encodeJpeg(sample, quality, &jpeg) || jpeg.isEmpty())
        return false;
    const int colours = sample.format() == QImage::Format_Grayscale8 ? 1 : 3;
    PackedRows rows(sample);
    QByteArray flate;
    // Lossless wins where it is no larger than the JPEG: flat and synthetic pages.
    return !deflateRows(sample.height(), sample.width() * colours, colours, true, jpeg.size(), rows, &flate);
}

} // namespace

// The objects of one PDF file, written as the pages come; the page tree, catalogue and
// cross-reference table follow at the end. Every byte written is checked.
class PdfOutput
{
public:
    explicit PdfOutput(QFileDevice* device)
        : file(device)
    { }

    bool begin()
    {
        position = file->pos();
        offsets = { 0, 0, 0 }; // object 0 is the free head; 1 the catalogue, 2 the page tree
        return put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    }

    int reserveObject()
    {
        offsets.append(0);
        return offsets.size() - 1;
    }

    bool beginObject(int object)
    {
        offsets[object] = position;
        return put(QByteArray::number(object) + " 0 obj\n");
    }

    bool putStream(int object, const QByteArray& dictionary, const QByteArray& data)
    {
        return beginObject(object)
            && put("<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n")
            && put(data) && put("\nendstream\nendobj\n");
    }

    // A page of the image alone, or with an invisible text layer (textContent, its content stream
    // operators drawn in the font fontObject).
    bool addPage(const EncodedImage& image, const PdfPageGeometry& geometry, const QByteArray& textContent)
    {
        const int imageObject = reserveObject();
        const int contentObject = reserveObject();
        const int pageObject = reserveObject();
        QByteArray dictionary = "/Type /XObject /Subtype /Image /Width "
            + QByteArray::number(geometry.widthPixels) + " /Height "
            + QByteArray::number(geometry.heightPixels) + " /ColorSpace /" + image.colourSpace
            + " /BitsPerComponent " + QByteArray::number(image.bitsPerComponent) + " /Filter /"
            + image.filter;
        if (!image.decodeParms.isEmpty())
            dictionary += " /DecodeParms " + image.decodeParms;
        if (image.inverted)
            dictionary += " /Decode [1 0]";
        QByteArray content = "q " + number(geometry.widthPoints) + " 0 0 " + number(geometry.heightPoints)
            + " 0 0 cm /Im0 Do Q\n";
        QByteArray contentDictionary;
        QByteArray fonts;
        if (!textContent.isEmpty()) {
            content = deflated(content + textContent);
            contentDictionary = "/Filter /FlateDecode";
            fonts = " /Font << /F0 " + QByteArray::number(fontObject) + " 0 R >>";
        }
        const bool ok = !content.isEmpty() && putStream(imageObject, dictionary, image.data)
            && putStream(contentObject, contentDictionary, content) && beginObject(pageObject)
            && put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(geometry.widthPoints) + ' '
                + number(geometry.heightPoints) + "] /Resources << /XObject << /Im0 "
                + QByteArray::number(imageObject) + " 0 R >>" + fonts + " >> /Contents "
                + QByteArray::number(contentObject) + " 0 R >>\nendobj\n");
        pages.append(pageObject);
        return ok && flushed();
    }

    // The font of the text layers, its number reserved with the first page that has text and its
    // objects written at the end, when all the characters are known.
    PdfTextFont& textFont()
    {
        if (fontObject == 0)
            fontObject = reserveObject();
        return font;
    }

    bool putFont()
    {
        if (fontObject == 0)
            return true;
        const int first = offsets.size();
        for (int i = 1; i < PdfTextFont::fontObjectCount; ++i)
            reserveObject();
        for (const PdfTextFont::Object& object : font.objects(fontObject, first, fontProgram)) {
            const bool ok = object.data.isNull()
                ? beginObject(object.number) && put("<< " + object.dictionary + " >>\nendobj\n")
                : putStream(object.number, object.dictionary, object.data);
            if (!ok)
                return false;
        }
        return true;
    }

    bool finish()
    {
        QByteArray kids;
        for (int page : pages)
            kids += QByteArray::number(page) + " 0 R ";
        if (!putFont() || !beginObject(2)
            || !put("<< /Type /Pages /Kids [ " + kids + "] /Count " + QByteArray::number(pages.size())
                + " >>\nendobj\n")
            || !beginObject(1) || !put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"))
            return false;
        const qint64 xref = position;
        QByteArray table = "xref\n0 " + QByteArray::number(offsets.size()) + "\n0000000000 65535 f \n";
        for (int i = 1; i < offsets.size(); ++i)
            table += QByteArray::number(offsets[i]).rightJustified(10, '0') + " 00000 n \n";
        table += "trailer\n<< /Size " + QByteArray::number(offsets.size()) + " /Root 1 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
        return put(table) && flushed();
    }

    bool put(const QByteArray& bytes)
    {
        if (!ok)
            return false;
        if (!writeAll(file, bytes)) {
            ok = false;
            return false;
        }
        position += bytes.size();
        return true;
    }

    bool flushed()
    {
        ok = ok && flushFileDevice(file);
        return ok;
    }

    QFileDevice* const file;
    qint64 position = 0;
    QVector<qint64> offsets;
    QVector<int> pages;
    bool ok = true;
    PdfTextFont font;
    int fontObject = 0;
    QByteArray fontProgram;
};

namespace {

// A bilevel page as CCITT Group 4 where that is smaller than Flate, which it is for text; else its
// rows with Flate.
EncodedImage encodeBilevel(const QImage& page)
{
    EncodedImage encoded;
    encoded.colourSpace = "DeviceGray";
    encoded.bitsPerComponent = 1;
    const QImage darkSet = darkBitsSet(page);
    if (darkSet.isNull())
        throw std::bad_alloc();
    const QByteArray group4 = encodeBilevelStrip(darkSet, COMPRESSION_CCITTFAX4);
    const int rowBytes = (darkSet.width() + 7) / 8;
    // Flate gives up as soon as it would be larger than Group 4.
    QByteArray flate;
    const bool flateSmaller = deflateRows(
        darkSet.height(), rowBytes, 1, false, group4.isEmpty() ? -1 : group4.size(),
        [&](int y) { return darkSet.constScanLine(y); }, &flate);
    if (flateSmaller || group4.isEmpty()) {
        encoded.filter = "FlateDecode";
        encoded.inverted = true; // a set bit is dark
        encoded.data = flateSmaller ? flate : QByteArray();
        return encoded;
    }
    // Fax coding's white runs come out as set bits, which DeviceGray shows white.
    encoded.filter = "CCITTFaxDecode";
    encoded.decodeParms = "<< /K -1 /Columns " + QByteArray::number(darkSet.width()) + " /Rows "
        + QByteArray::number(darkSet.height()) + " >>";
    encoded.data = group4;
    return encoded;
}

} // namespace

PdfDocumentWriter::PdfDocumentWriter() = default;

PdfDocumentWriter::~PdfDocumentWriter() { completeDocument(); }

bool PdfDocumentWriter::supportsMultiplePages() const { return true; }

PdfDocumentWriter::Encoding PdfDocumentWriter::lastEncoding() const { return encoding; }

bool PdfDocumentWriter::acceptsFile(const QFileDevice* file)
{
    if (!file) {
        setErrorString(noFileErrorText());
        return false;
    }
    if (!file->isWritable()) {
        setErrorString(notWritableErrorText());
        return false;
    }
    return true;
}

bool PdfDocumentWriter::completeDocument()
{
    if (!document)
        return true;
    const std::unique_ptr<PdfOutput> closing = std::move(document);
    if (closing->finish())
        return true;
    setErrorString(ki18n("Can not write PDF data: %1").subs(writeFailureReason(closing->file)).toString());
    return false;
}

void PdfDocumentWriter::flush() { completeDocument(); }

bool PdfDocumentWriter::open(QFileDevice* file)
{
    completeDocument();
    if (!acceptsFile(file))
        return false;
    auto next = std::make_unique<PdfOutput>(file);
    if (!next->begin()) {
        setErrorString(ki18n("Can not write PDF data: %1").subs(writeFailureReason(file)).toString());
        return false;
    }
    document = std::move(next);
    return true;
}

bool PdfDocumentWriter::write(const QImage& image, QFileDevice* file)
{
    return writePage(image, PageText(), file);
}

bool PdfDocumentWriter::writePage(const QImage& image, const PageText& text, QFileDevice* file)
{
    if (image.isNull()) {
        setErrorString(emptyImageErrorText());
        return false;
    }
    QByteArray fontProgram;
    if (!text.isEmpty()) {
        QString fontError;
        fontProgram = PdfTextFont::program(&fontError);
        if (fontProgram.isEmpty()) {
            setErrorString(fontError);
            return false;
        }
    }

    std::unique_ptr<PdfOutput> single;
    PdfOutput* target = document.get();
    if (target) {
        if (file)
            VELOR_WARNING(VelorScan::documentsLog)
                << "PdfDocumentWriter is configured to work with a single file, the specified "
                   "file will be ignored";
    } else {
        if (!acceptsFile(file))
            return false;
        single = std::make_unique<PdfOutput>(file);
        target = single.get();
        if (!target->begin()) {
            setErrorString(ki18n("Can not write PDF data: %1").subs(writeFailureReason(file)).toString());
            return false;
        }
    }

    const PdfPageGeometry geometry { image.width() * 72.0 / usableDotsPerMeterX(image) / 0.0254,
        image.height() * 72.0 / usableDotsPerMeterY(image) / 0.0254, image.width(), image.height() };

    EncodedImage encoded;
    try {
        encoded = encodePage(image);
    } catch (const std::bad_alloc&) {
        setErrorString(ki18n("Not enough memory to write the PDF page").toString());
        return false;
    }
    if (encoded.data.isEmpty()) {
        setErrorString(ki18n("Can not encode the PDF page").toString());
        return false;
    }
    QByteArray textContent;
    if (!text.isEmpty()) {
        target->fontProgram = fontProgram;
        textContent = textLayerContent(text, geometry, target->textFont(), "/F0");
    }
    if (!target->addPage(encoded, geometry, textContent) || (single && !single->finish())) {
        setErrorString(ki18n("Can not write PDF data: %1").subs(writeFailureReason(target->file)).toString());
        return false;
    }
    return true;
}

EncodedImage PdfDocumentWriter::encodePage(const QImage& image)
{
    const ImageCompression compression = imageCompression();
    const QImage::Format format = image.format();
    if (isGreyBilevel(image)) {
        EncodedImage encoded = encodeBilevel(image);
        encoding = encoded.filter == "CCITTFaxDecode" ? Encoding::BilevelGroup4 : Encoding::Bilevel;
        return encoded;
    }

    // The page as it is where its rows can be read as they are (grey) or packed row by row
    // (32-bit colour); other layouts are converted first.
    QImage pixels;
    bool grey = false;
    if (format == QImage::Format_Grayscale8) {
        pixels = image;
        grey = true;
    } else if (format == QImage::Format_Grayscale16
        || (format == QImage::Format_Indexed8 && isGreyTable(image.colorTable()))) {
        pixels = image.convertToFormat(QImage::Format_Grayscale8);
        grey = true;
    } else if (compression != ImageCompression::Jpeg && looksGrey(image)) {
        pixels = image.convertToFormat(QImage::Format_Grayscale8);
        grey = true;
    } else if (image.hasAlphaChannel()) {
        // The page is white where the image is transparent.
        pixels = QImage(image.size(), QImage::Format_RGB888);
        pixels.fill(Qt::white);
        QPainter painter(&pixels);
        painter.drawImage(0, 0, image);
    } else if (format == QImage::Format_RGB32) {
        pixels = image;
    } else {
        pixels = image.convertToFormat(QImage::Format_RGB888);
    }
    if (pixels.isNull())
        throw std::bad_alloc();

    EncodedImage encoded;
    encoded.colourSpace = grey ? "DeviceGray" : "DeviceRGB";
    const bool jpeg = compression == ImageCompression::Jpeg
        || (compression == ImageCompression::Automatic && jpegLooksSmaller(pixels, jpegQuality()));
    if (jpeg && encodeJpeg(pixels, jpegQuality(), &encoded.data) && !encoded.data.isEmpty()) {
        encoded.filter = "DCTDecode";
        encoding = grey ? Encoding::GreyJpeg : Encoding::ColourJpeg;
        return encoded;
    }
    const int colours = grey ? 1 : 3;
    PackedRows rows(pixels);
    if (!deflateRows(pixels.height(), pixels.width() * colours, colours, true, -1, rows, &encoded.data))
        encoded.data.clear();
    encoded.filter = "FlateDecode";
    encoded.decodeParms = predictorParms(colours, 8, pixels.width());
    encoding = grey ? Encoding::GreyFlate : Encoding::ColourFlate;
    return encoded;
}

} // namespace VelorScan
