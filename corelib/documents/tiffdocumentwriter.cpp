// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/tiffdocumentwriter_p.h"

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
#include <unistd.h>

namespace VelorScan {

namespace {

constexpr quint64 bandBytes = 16777216;
constexpr tmsize_t stripBytes = 4194304;

int captureLibtiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    auto* message = static_cast<QString*>(userData);
    *message = QString::fromUtf8(text);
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

enum class RowKind { Bits1, Bits8, Rgba, Rgb };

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

TiffDocumentWriter::TiffDocumentWriter() = default;

TiffDocumentWriter::~TiffDocumentWriter()
{
    if (tiffHandle)
        TIFFClose(tiffHandle);
}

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
    if (tiffHandle)
        TIFFClose(tiffHandle);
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
    bool ok = writePage(handle, image);
    // Closing flushes what the last directory left buffered.
    if (ok && !TIFFFlush(handle))
        ok = false;
    TIFFClose(handle);
    if (!ok)
        failWithLibtiffMessage();
    return ok;
}

bool TiffDocumentWriter::writePage(TIFF* handle, const QImage& image)
{
    const int width = image.width();
    const int height = image.height();
    if (!TIFFSetField(handle, TIFFTAG_IMAGEWIDTH, uint32_t(width))
        || !TIFFSetField(handle, TIFFTAG_IMAGELENGTH, uint32_t(height))
        || !TIFFSetField(handle, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)))
        return false;

    const int dotsPerMeterX = image.dotsPerMeterX();
    const int dotsPerMeterY = image.dotsPerMeterY();
    if (dotsPerMeterX % 100 == 0 && dotsPerMeterY % 100 == 0 && dotsPerMeterX > 0 && dotsPerMeterY > 0) {
        if (!TIFFSetField(handle, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_CENTIMETER))
            || !TIFFSetField(handle, TIFFTAG_XRESOLUTION, double(dotsPerMeterX / 100.0))
            || !TIFFSetField(handle, TIFFTAG_YRESOLUTION, double(dotsPerMeterY / 100.0)))
            return false;
    } else {
        // An unset axis would give a zero resolution, which readers divide by.
        const int dpiX = qRound(usableDotsPerMeterX(image) * 0.0254);
        const int dpiY = qRound(usableDotsPerMeterY(image) * 0.0254);
        if (!TIFFSetField(handle, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH))
            || !TIFFSetField(handle, TIFFTAG_XRESOLUTION, double(std::max(1, dpiX)))
            || !TIFFSetField(handle, TIFFTAG_YRESOLUTION, double(std::max(1, dpiY))))
            return false;
    }
    if (!TIFFSetField(handle, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)))
        return false;

    const QImage::Format sourceFormat = image.format();
    RowKind kind;
    QImage::Format rowFormat = sourceFormat;
    QVector<QRgb> table;
    switch (sourceFormat) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        kind = RowKind::Bits1;
        rowFormat = QImage::Format_Mono;
        table = image.colorTable();
        break;
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
        kind = RowKind::Bits8;
        table = eightBitColourTable(image);
        break;
    default:
        if (image.hasAlphaChannel()) {
            kind = RowKind::Rgba;
            rowFormat = sourceFormat == QImage::Format_ARGB32 || sourceFormat == QImage::Format_RGBA8888
                ? QImage::Format_RGBA8888
                : QImage::Format_RGBA8888_Premultiplied;
        } else {
            kind = RowKind::Rgb;
            rowFormat = QImage::Format_RGB888;
        }
        break;
    }

    int bytesPerPixel = 1;
    switch (kind) {
    case RowKind::Bits1:
        if (!TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, greyPhotometric(table))
            || !TIFFSetField(handle, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
            || !TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, uint16_t(1)))
            return false;
        break;
    case RowKind::Bits8:
        if (isGreyRamp(table)) {
            if (!TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, greyPhotometric(table))
                || !TIFFSetField(handle, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
                || !TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, uint16_t(8)))
                return false;
            table.clear();
        } else if (!TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_PALETTE))
            || !TIFFSetField(handle, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
            || !TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, uint16_t(8))) {
            return false;
        }
        break;
    case RowKind::Rgba:
        bytesPerPixel = 4;
        if (!TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB))
            || !TIFFSetField(handle, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
            || !TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4))
            || !TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, uint16_t(8))) {
            return false;
        } else {
            const uint16_t extra[1] = { uint16_t(
                rowFormat == QImage::Format_RGBA8888 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA) };
            if (!TIFFSetField(handle, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra))
                return false;
        }
        break;
    case RowKind::Rgb:
        bytesPerPixel = 3;
        if (!TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB))
            || !TIFFSetField(handle, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
            || !TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3))
            || !TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, uint16_t(8)))
            return false;
        break;
    }

    const tmsize_t scanlineSize = TIFFScanlineSize(handle);
    const uint32_t estimate = scanlineSize > 1 ? uint32_t(std::max<tmsize_t>(1, stripBytes / scanlineSize))
                                               : uint32_t(stripBytes);
    if (!TIFFSetField(handle, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(handle, estimate)))
        return false;

    if (kind == RowKind::Bits8 && !table.isEmpty()) {
        // The map always has 256 entries; those past a short table are black.
        QVector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
        for (int i = 0; i < std::min(256, table.size()); ++i) {
            red[i] = uint16_t(qRed(table[i]) * 257);
            green[i] = uint16_t(qGreen(table[i]) * 257);
            blue[i] = uint16_t(qBlue(table[i]) * 257);
        }
        if (!TIFFSetField(handle, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()))
            return false;
    }

    // Rows already in the stored layout are written straight from the page.
    const bool convert = kind != RowKind::Bits8 && rowFormat != sourceFormat;
    const int band = bandHeight(width, height, bytesPerPixel);
    for (int top = 0; top < height; top += band) {
        const int rows = std::min(band, height - top);
        QImage converted;
        if (convert) {
            // A view on the page's own rows: only the converted band is allocated.
            QImage view(image.constScanLine(top), width, rows, image.bytesPerLine(), sourceFormat);
            if (sourceFormat == QImage::Format_MonoLSB)
                view.setColorTable(image.colorTable());
            converted = view.convertToFormat(rowFormat);
            if (converted.isNull()) {
                libtiffMessage = QStringLiteral("out of memory");
                return false;
            }
        }
        for (int j = 0; j < rows; ++j) {
            const uchar* row = convert ? converted.constScanLine(j) : image.constScanLine(top + j);
            if (TIFFWriteScanline(handle, const_cast<uchar*>(row), uint32_t(top + j), 0) != 1)
                return false;
        }
    }
    return TIFFWriteDirectory(handle) == 1;
}

} // namespace VelorScan
