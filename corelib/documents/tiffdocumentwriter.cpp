// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/tiffdocumentwriter_p.h"

#include "documents/bilevelcoding_p.h"
#include "documents/documentslog_p.h"
#include "documents/documentwriterutils_p.h"
#include "runtime/debug_p.h"

#include <KLocalizedString>
#include <QFileDevice>
#include <QImage>
#include <QVector>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace VelorScan {

namespace {

constexpr quint64 bandBytes = 16777216;
// A strip is held three times while it is written (the packed rows, libtiff's predictor copy and
// its coded bytes), so strips of a quarter MiB keep that well under a page; the coding loses
// nothing by them, its tables start afresh far more often than that anyway.
constexpr tmsize_t stripBytes = 262144;

int captureLibtiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    // The system's reason of a failed write, when there is one; errno is cleared before each call.
    const int code = errno;
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    auto* message = static_cast<QString*>(userData);
    *message = QString::fromUtf8(text);
    if (code != 0)
        *message += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(code)) + QLatin1Char(')');
    VELOR_WARNING(VelorScan::documentsLog) << "libtiff: " << (module ? module : "") << ": " << text;
    return 1;
}

int logLibtiffWarning(TIFF*, void*, const char* module, const char* format, va_list arguments)
{
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    VELOR_DEBUG(VelorScan::documentsLog, QStringLiteral("TiffDocumentWriter"))
        << "libtiff warning: " << (module ? module : "") << ": " << text;
    return 1;
}

enum class RowKind { Bits1, Bits8, Rgba, Rgb, Grey16, Rgb16, Rgba16 };

bool isGreyRamp(const QVector<QRgb>& table)
{
    if (table.size() != 256)
        return false;
    const bool ascending = table[0] == 0xFF000000u;
    for (int i = 0; i < 256; ++i) {
        const int level = ascending ? i : 255 - i;
        if (table[i] != qRgb(level, level, level))
            return false;
    }
    return true;
}

QVector<QRgb> eightBitColourTable(const QImage& image)
{
    QVector<QRgb> table;
    if (image.format() == QImage::Format_Grayscale8) {
        table.reserve(256);
        for (int i = 0; i < 256; ++i)
            table.append(qRgb(i, i, i));
    } else if (image.format() == QImage::Format_Alpha8) {
        table.reserve(256);
        for (int i = 0; i < 256; ++i)
            table.append(qRgba(0, 0, 0, i));
    } else {
        table = image.colorTable();
    }
    return table;
}

// Photometric for 1-bit and grey rows: white-is-zero when the pixel value 0 shows opaque white.
uint16_t greyPhotometric(const QVector<QRgb>& table)
{
    // Without a table Qt draws 0 as black.
    if (table.isEmpty())
        return PHOTOMETRIC_MINISBLACK;
    return table[0] == 0xFFFFFFFFu ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
}

} // namespace

// How one page is stored: the kind of rows, the tags that describe them and the row layout.
struct RowLayout
{
    RowKind kind = RowKind::Rgb;
    // The layout the rows are converted to before writing; the page's own when they need none.
    QImage::Format rowFormat = QImage::Format_Invalid;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t samples = 3; // 0: the tag is not set
    uint16_t bits = 8;
    uint16_t extraSample = 0; // 0: no ExtraSamples tag
    bool predictor = false;
    int bytesPerPixel = 3;
    QVector<QRgb> colourMap;
};

TiffDocumentWriter::TiffDocumentWriter() = default;

TiffDocumentWriter::~TiffDocumentWriter() { closeDocument(); }

bool TiffDocumentWriter::closeDocument()
{
    if (!tiffHandle)
        return true;
    TIFF* handle = tiffHandle;
    tiffHandle = nullptr;
    libtiffMessage.clear();
    errno = 0;
    const bool flushed = TIFFFlush(handle) == 1;
    TIFFClose(handle);
    return flushed;
}

void TiffDocumentWriter::flush()
{
    if (!closeDocument())
        failWithLibtiffMessage();
}

void TiffDocumentWriter::setCompression(Compression compression) { m_compression = compression; }

TiffDocumentWriter::Compression TiffDocumentWriter::compression() const { return m_compression; }

bool TiffDocumentWriter::supportsMultiplePages() const { return true; }

int TiffDocumentWriter::bandHeight(int width, int height, int bytesPerPixel)
{
    if (width <= 0 || height <= 0)
        return 1;
    // Below 2^31 * 2^31 * 4, so the product fits in 64 unsigned bits.
    const quint64 bytes = quint64(width) * quint64(height) * quint64(std::max(1, bytesPerPixel));
    const quint64 bands = bytes / bandBytes + 1;
    return int(std::max<quint64>(1, quint64(height) / bands));
}

TIFF* TiffDocumentWriter::openHandle(QFileDevice* file)
{
    // libtiff closes the descriptor it was opened on; the file's owner closes the original.
    const int descriptor = file->handle() >= 0 ? ::dup(file->handle()) : -1;
    if (descriptor < 0) {
        setErrorString(ki18n("Can not open the file for TIFF output").toString());
        return nullptr;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, captureLibtiffError, &libtiffMessage);
    TIFFOpenOptionsSetWarningHandlerExtR(options, logLibtiffWarning, nullptr);
    libtiffMessage.clear();
    TIFF* handle = TIFFFdOpenExt(descriptor, file->fileName().toUtf8().constData(), "w+", options);
    TIFFOpenOptionsFree(options);
    if (!handle) {
        ::close(descriptor);
        setErrorString(libtiffMessage.isEmpty()
                ? ki18n("Can not open the file for TIFF output").toString()
                : ki18n("Can not open the file for TIFF output: %1").subs(libtiffMessage).toString());
        return nullptr;
    }
    return handle;
}

bool TiffDocumentWriter::open(QFileDevice* file)
{
    if (!file || !file->isReadable() || !file->isWritable()) {
        setErrorString(ki18n("The specified file must be readable and writable").toString());
        return false;
    }
    TIFF* handle = openHandle(file);
    if (!handle)
        return false;
    closeDocument();
    tiffHandle = handle;
    return true;
}

void TiffDocumentWriter::failWithLibtiffMessage()
{
    setErrorString(libtiffMessage.isEmpty()
            ? ki18n("Can not write TIFF data").toString()
            : ki18n("Can not write TIFF data: %1").subs(libtiffMessage).toString());
}

bool TiffDocumentWriter::write(const QImage& image, QFileDevice* file)
{
    if (image.isNull()) {
        setErrorString(emptyImageErrorText());
        return false;
    }
    if (tiffHandle) {
        if (file)
            VELOR_WARNING(VelorScan::documentsLog)
                << "TiffDocumentWriter is configured to work with a single file, the specified "
                   "file will be ignored";
        libtiffMessage.clear();
        const bool ok = writePage(tiffHandle, image);
        if (!ok)
            failWithLibtiffMessage();
        return ok;
    }
    if (!file) {
        setErrorString(noFileErrorText());
        return false;
    }
    TIFF* handle = openHandle(file);
    if (!handle)
        return false;
    libtiffMessage.clear();
    bool ok = writePage(handle, image);
    // Closing flushes what the last directory left buffered.
    errno = 0;
    if (ok && !TIFFFlush(handle))
        ok = false;
    TIFFClose(handle);
    if (!ok)
        failWithLibtiffMessage();
    return ok;
}

namespace {

RowLayout describeRows(const QImage& image)
{
    RowLayout layout;
    const QImage::Format source = image.format();
    layout.rowFormat = source;
    switch (source) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        layout.kind = RowKind::Bits1;
        layout.rowFormat = QImage::Format_Mono;
        layout.photometric = greyPhotometric(image.colorTable());
        layout.samples = 0;
        layout.bits = 1;
        layout.bytesPerPixel = 1;
        return layout;
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8: {
        const QVector<QRgb> table = eightBitColourTable(image);
        layout.kind = RowKind::Bits8;
        layout.samples = 0;
        layout.bits = 8;
        layout.bytesPerPixel = 1;
        if (isGreyRamp(table)) {
            layout.photometric = greyPhotometric(table);
            layout.predictor = true;
        } else {
            layout.photometric = PHOTOMETRIC_PALETTE;
            layout.colourMap = table;
        }
        return layout;
    }
    case QImage::Format_Grayscale16:
        layout.kind = RowKind::Grey16;
        layout.photometric = PHOTOMETRIC_MINISBLACK;
        layout.samples = 0;
        layout.bits = 16;
        layout.bytesPerPixel = 2;
        layout.predictor = true;
        return layout;
    case QImage::Format_RGBX64:
        layout.kind = RowKind::Rgb16;
        layout.bits = 16;
        layout.bytesPerPixel = 6;
        layout.predictor = true;
        return layout;
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        layout.kind = RowKind::Rgba16;
        layout.samples = 4;
        layout.bits = 16;
        layout.bytesPerPixel = 8;
        layout.extraSample
            = source == QImage::Format_RGBA64 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA;
        layout.predictor = true;
        return layout;
    default:
        break;
    }
    layout.predictor = true;
    if (image.hasAlphaChannel()) {
        layout.kind = RowKind::Rgba;
        layout.rowFormat = source == QImage::Format_ARGB32 || source == QImage::Format_RGBA8888
            ? QImage::Format_RGBA8888
            : QImage::Format_RGBA8888_Premultiplied;
        layout.samples = 4;
        layout.bytesPerPixel = 4;
        layout.extraSample
            = layout.rowFormat == QImage::Format_RGBA8888 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA;
    } else {
        layout.kind = RowKind::Rgb;
        layout.rowFormat = QImage::Format_RGB888;
    }
    return layout;
}

bool setGeometryTags(TIFF* handle, const QImage& image)
{
    if (!TIFFSetField(handle, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()))
        || !TIFFSetField(handle, TIFFTAG_IMAGELENGTH, uint32_t(image.height()))
        || !TIFFSetField(handle, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)))
        return false;
    const int dotsPerMeterX = image.dotsPerMeterX();
    const int dotsPerMeterY = image.dotsPerMeterY();
    uint16_t unit;
    double x, y;
    if (dotsPerMeterX % 100 == 0 && dotsPerMeterY % 100 == 0 && dotsPerMeterX > 0 && dotsPerMeterY > 0) {
        unit = RESUNIT_CENTIMETER;
        x = dotsPerMeterX / 100.0;
        y = dotsPerMeterY / 100.0;
    } else {
        // An unset axis would give a zero resolution, which readers divide by.
        unit = RESUNIT_INCH;
        x = std::max(1, qRound(usableDotsPerMeterX(image) * 0.0254));
        y = std::max(1, qRound(usableDotsPerMeterY(image) * 0.0254));
    }
    return TIFFSetField(handle, TIFFTAG_RESOLUTIONUNIT, unit) && TIFFSetField(handle, TIFFTAG_XRESOLUTION, x)
        && TIFFSetField(handle, TIFFTAG_YRESOLUTION, y)
        && TIFFSetField(handle, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
}

bool setSampleTags(TIFF* handle, const RowLayout& layout, TiffDocumentWriter::Compression compression)
{
    const uint16_t scheme = compression == TiffDocumentWriter::Compression::Deflate
        ? COMPRESSION_ADOBE_DEFLATE
        : COMPRESSION_LZW;
    if (!TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, layout.photometric)
        || !TIFFSetField(handle, TIFFTAG_COMPRESSION, scheme)
        || (layout.samples && !TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, layout.samples))
        || !TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, layout.bits))
        return false;
    if (layout.extraSample) {
        const uint16_t extra[1] = { layout.extraSample };
        if (!TIFFSetField(handle, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra))
            return false;
    }
    // Horizontal differencing makes neighbouring samples small numbers that compress well.
    return !layout.predictor || TIFFSetField(handle, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
}

bool setStripTags(TIFF* handle)
{
    const tmsize_t scanlineSize = TIFFScanlineSize(handle);
    const uint32_t estimate = scanlineSize > 1 ? uint32_t(std::max<tmsize_t>(1, stripBytes / scanlineSize))
                                               : uint32_t(stripBytes);
    return TIFFSetField(handle, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(handle, estimate));
}

bool setColourMap(TIFF* handle, const QVector<QRgb>& table)
{
    if (table.isEmpty())
        return true;
    // The map always has 256 entries; those past a short table are black.
    QVector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
    for (int i = 0; i < std::min(256, table.size()); ++i) {
        red[i] = uint16_t(qRed(table[i]) * 257);
        green[i] = uint16_t(qGreen(table[i]) * 257);
        blue[i] = uint16_t(qBlue(table[i]) * 257);
    }
    return TIFFSetField(handle, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

// Three of the four 16-bit samples of each RGBX64 pixel.
void dropFourthSample(const uchar* source, int width, uint16_t* out)
{
    const auto* in = reinterpret_cast<const uint16_t*>(source);
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
}

} // namespace

bool TiffDocumentWriter::writeRows(TIFF* handle, const QImage& image, const RowLayout& layout)
{
    const bool packed = layout.kind == RowKind::Rgb && image.format() == QImage::Format_RGB32;
    const bool convert = !packed && layout.kind != RowKind::Bits8 && layout.kind != RowKind::Rgb16
        && layout.rowFormat != image.format();
    return convert ? writeConvertedRows(handle, image, layout) : writeStrips(handle, image, layout);
}

// Pages whose rows the file takes as they are (or packed from 32-bit colour, or 16-bit colour
// without its fourth sample) go to libtiff a strip at a time from one reused buffer, which its
// predictor may change in place; the strips are the ones libtiff would cut from single rows.
bool TiffDocumentWriter::writeStrips(TIFF* handle, const QImage& image, const RowLayout& layout)
{
    const int width = image.width();
    const int height = image.height();
    const tmsize_t scanline = TIFFScanlineSize(handle);
    uint32_t rowsPerStrip = 0;
    if (scanline <= 0 || !TIFFGetField(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
        return false;
    const int stripRows = int(std::min<uint32_t>(rowsPerStrip, uint32_t(height)));
    m_row.resize(int(scanline * stripRows));
    auto* buffer = reinterpret_cast<uchar*>(m_row.data());
    for (int top = 0, strip = 0; top < height; top += stripRows, ++strip) {
        const int rows = std::min(stripRows, height - top);
        for (int j = 0; j < rows; ++j) {
            const uchar* row = image.constScanLine(top + j);
            uchar* out = buffer + j * scanline;
            if (layout.kind == RowKind::Rgb16) {
                dropFourthSample(row, width, reinterpret_cast<uint16_t*>(out));
            } else if (image.format() == QImage::Format_RGB32) {
                rgb32ToRgb888(reinterpret_cast<const QRgb*>(row), out, width);
            } else {
                std::memcpy(out, row, size_t(scanline));
            }
        }
        errno = 0;
        if (TIFFWriteEncodedStrip(handle, uint32_t(strip), buffer, scanline * rows) < 0)
            return false;
    }
    return true;
}

// Other layouts are converted in bands of about 16 MiB, so a large page never needs a converted
// copy of itself.
bool TiffDocumentWriter::writeConvertedRows(TIFF* handle, const QImage& image, const RowLayout& layout)
{
    const int width = image.width();
    const int height = image.height();
    const QImage::Format source = image.format();
    const int band = bandHeight(width, height, layout.bytesPerPixel);
    for (int top = 0; top < height; top += band) {
        const int rows = std::min(band, height - top);
        // A view on the page's own rows: only the converted band is allocated.
        QImage view(image.constScanLine(top), width, rows, image.bytesPerLine(), source);
        if (source == QImage::Format_MonoLSB)
            view.setColorTable(image.colorTable());
        const QImage converted = view.convertToFormat(layout.rowFormat);
        if (converted.isNull()) {
            libtiffMessage = QStringLiteral("out of memory");
            return false;
        }
        for (int j = 0; j < rows; ++j) {
            errno = 0;
            if (TIFFWriteScanline(
                    handle, const_cast<uchar*>(converted.constScanLine(j)), uint32_t(top + j), 0)
                != 1)
                return false;
        }
    }
    return true;
}

namespace {

// The page's Group 4 strip when it is smaller than the rows coded as the writer would code them;
// empty otherwise. Text pages are many times smaller as Group 4, halftones and noise are not.
QByteArray smallerGroup4(const QImage& page, TiffDocumentWriter::Compression compression)
{
    if (!isGreyBilevel(page))
        return {};
    const QImage darkSet = darkBitsSet(page);
    const QByteArray group4 = encodeBilevelStrip(darkSet, COMPRESSION_CCITTFAX4);
    if (group4.isEmpty())
        return {};
    const QImage rows
        = page.format() == QImage::Format_Mono ? page : page.convertToFormat(QImage::Format_Mono);
    const QByteArray other = encodeBilevelStrip(rows,
        compression == TiffDocumentWriter::Compression::Deflate ? COMPRESSION_ADOBE_DEFLATE
                                                                : COMPRESSION_LZW);
    return !other.isEmpty() && other.size() <= group4.size() ? QByteArray() : group4;
}

} // namespace

bool TiffDocumentWriter::writeGroup4Page(TIFF* handle, const QImage& image, const QByteArray& strip)
{
    if (!setGeometryTags(handle, image)
        || !TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE))
        || !TIFFSetField(handle, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4))
        || !TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, uint16_t(1))
        || !TIFFSetField(handle, TIFFTAG_ROWSPERSTRIP, uint32_t(image.height())))
        return false;
    errno = 0;
    // The strip is already coded: it goes to the file as it is, in one piece.
    if (TIFFWriteRawStrip(handle, 0, const_cast<char*>(strip.constData()), strip.size()) != strip.size())
        return false;
    errno = 0;
    return TIFFWriteDirectory(handle) == 1;
}

bool TiffDocumentWriter::writePage(TIFF* handle, const QImage& image)
{
    const RowLayout layout = describeRows(image);
    if (layout.kind == RowKind::Bits1) {
        const QByteArray group4 = smallerGroup4(image, m_compression);
        if (!group4.isEmpty())
            return writeGroup4Page(handle, image, group4);
    }
    if (!setGeometryTags(handle, image) || !setSampleTags(handle, layout, m_compression)
        || !setStripTags(handle) || !setColourMap(handle, layout.colourMap))
        return false;
    if (!writeRows(handle, image, layout))
        return false;
    errno = 0;
    return TIFFWriteDirectory(handle) == 1;
}

} // namespace VelorScan
