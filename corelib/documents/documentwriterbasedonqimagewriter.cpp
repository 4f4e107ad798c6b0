// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/documentwriterbasedonqimagewriter_p.h"

#include "documents/documentwriterutils_p.h"

#include <QBuffer>
#include <QFileDevice>
#include <QImage>
#include <QImageWriter>

#include <cstring>

namespace VelorScan {

namespace {

enum class PnmKind { None, Bitmap, Grey, Colour };

// The netpbm pages a scan gives, written row by row from the page itself; other formats and
// page layouts take QImageWriter's way, which makes a converted copy of the whole page first.
// The bytes are the ones QImageWriter writes for the same page.
PnmKind directPnmKind(const QByteArray& format, const QImage& image)
{
    const QImage::Format layout = image.format();
    if (format == "pbm") {
        const QVector<QRgb> table = image.colorTable();
        const bool whiteBlack = table.size() == 2 && table[0] == 0xffffffffu && table[1] == 0xff000000u;
        return layout == QImage::Format_Mono && whiteBlack ? PnmKind::Bitmap : PnmKind::None;
    }
    if (format == "pgm" && layout == QImage::Format_Grayscale8)
        return PnmKind::Grey;
    if (format == "ppm" && (layout == QImage::Format_RGB32 || layout == QImage::Format_Grayscale8))
        return PnmKind::Colour;
    return PnmKind::None;
}

// One row as the file holds it.
void pnmRow(const QImage& image, int y, PnmKind kind, uchar* out)
{
    const uchar* line = image.constScanLine(y);
    const int width = image.width();
    if (kind == PnmKind::Bitmap) {
        std::memcpy(out, line, size_t((width + 7) / 8));
    } else if (kind == PnmKind::Grey) {
        std::memcpy(out, line, size_t(width));
    } else if (image.format() == QImage::Format_Grayscale8) {
        for (int x = 0; x < width; ++x, out += 3)
            out[0] = out[1] = out[2] = line[x];
    } else {
        rgb32ToRgb888(reinterpret_cast<const QRgb*>(line), out, width);
    }
}

// Header and rows in pieces of about a megabyte, each write checked.
bool writePnm(const QImage& image, PnmKind kind, QFileDevice* file)
{
    const char magic = kind == PnmKind::Bitmap ? '4' : kind == PnmKind::Grey ? '5' : '6';
    QByteArray header = QByteArray("P") + magic + '\n' + QByteArray::number(image.width()) + ' '
        + QByteArray::number(image.height()) + '\n';
    if (kind != PnmKind::Bitmap)
        header += "255\n";
    const qsizetype rowBytes = kind == PnmKind::Bitmap ? (qsizetype(image.width()) + 7) / 8
        : kind == PnmKind::Grey                        ? qsizetype(image.width())
                                                       : qsizetype(image.width()) * 3;
    const int rowsPerPiece = int(qBound<qsizetype>(1, (1 << 20) / rowBytes, image.height()));
    QByteArray piece(int(rowBytes * rowsPerPiece), Qt::Uninitialized);
    if (!writeAll(file, header))
        return false;
    for (int y = 0; y < image.height();) {
        const int rows = qMin(rowsPerPiece, image.height() - y);
        for (int i = 0; i < rows; ++i)
            pnmRow(image, y + i, kind, reinterpret_cast<uchar*>(piece.data()) + i * rowBytes);
        if (!writeAll(file, rows == rowsPerPiece ? piece : piece.left(int(rows * rowBytes))))
            return false;
        y += rows;
    }
    return flushFileDevice(file);
}

} // namespace

DocumentWriterBasedOnQImageWriter::DocumentWriterBasedOnQImageWriter(const QByteArray& format)
    : imageFormat(format)
{ }

DocumentWriterBasedOnQImageWriter::~DocumentWriterBasedOnQImageWriter() = default;

bool DocumentWriterBasedOnQImageWriter::supportsMultiplePages() const { return false; }

bool DocumentWriterBasedOnQImageWriter::open(QFileDevice*) { return false; }

bool DocumentWriterBasedOnQImageWriter::write(const QImage& image, QFileDevice* file)
{
    if (image.isNull()) {
        setErrorString(emptyImageErrorText());
        return false;
    }
    if (!file) {
        setErrorString(noFileErrorText());
        return false;
    }
    const PnmKind pnm = directPnmKind(imageFormat, image);
    if (pnm != PnmKind::None) {
        if (!writePnm(image, pnm, file)) {
            setErrorString(writeFailureReason(file));
            return false;
        }
        return true;
    }
    // Encoded in memory first: image plugins do not check every device write, and libpng leaks its row
    // table when a write fails. The file then gets the bytes in one checked write.
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, imageFormat);
    if (imageFormat == "jpeg" || imageFormat == "jpg") {
        writer.setQuality(jpegQuality());
        writer.setOptimizedWrite(true);
    }
    if (!writer.write(image)) {
        setErrorString(writer.errorString());
        return false;
    }
    const QByteArray& bytes = encoded.data();
    if (!writeAll(file, bytes) || !flushFileDevice(file)) {
        setErrorString(writeFailureReason(file));
        return false;
    }
    return true;
}

QByteArray DocumentWriterBasedOnQImageWriter::format() const { return imageFormat; }

} // namespace VelorScan
