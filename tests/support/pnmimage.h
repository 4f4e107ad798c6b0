// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_PNMIMAGE_H
#define VELORSCAN_TESTS_PNMIMAGE_H

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace TestSupport {

/// A binary PBM, PGM or PPM image as scanimage writes it (P4, P5, P6; maxval 255 or 65535,
/// 16-bit samples big endian, 1 = black in P4).
struct PnmImage
{
    char type = 0; // '4', '5' or '6'
    int width = 0;
    int height = 0;
    int maxval = 1;
    int lineBytes = 0;
    QByteArray data;

    bool isNull() const { return type == 0; }

    /// Pixel (x, y) with 16-bit channels.
    QRgba64 pixel(int x, int y) const
    {
        const auto* line = reinterpret_cast<const uchar*>(data.constData()) + qsizetype(y) * lineBytes;
        if (type == '4') {
            const bool black = (line[x / 8] >> (7 - x % 8)) & 1;
            const quint16 v = black ? 0 : 0xffff;
            return qRgba64(v, v, v, 0xffff);
        }
        const int channels = type == '6' ? 3 : 1;
        const int size = maxval > 255 ? 2 : 1;
        const uchar* s = line + x * channels * size;
        quint16 c[3];
        for (int i = 0; i < channels; ++i)
            c[i] = size == 2 ? quint16((s[2 * i] << 8) | s[2 * i + 1]) : quint16(s[i] * 257);
        return channels == 3 ? qRgba64(c[0], c[1], c[2], 0xffff) : qRgba64(c[0], c[0], c[0], 0xffff);
    }
};

/// Parses a binary PNM file; a null image when it is not one. scanimage copies lines padded
/// by the backend as they come, so data longer than the pixels need is read as padded lines.
inline PnmImage parsePnm(const QByteArray& bytes)
{
    PnmImage image;
    if (bytes.size() < 3 || bytes.at(0) != 'P'
        || (bytes.at(1) != '4' && bytes.at(1) != '5' && bytes.at(1) != '6'))
        return image;
    int pos = 2;
    const auto nextNumber = [&](int* value) {
        for (;;) {
            while (pos < bytes.size() && QChar::isSpace(uchar(bytes.at(pos))))
                ++pos;
            if (pos < bytes.size() && bytes.at(pos) == '#') {
                while (pos < bytes.size() && bytes.at(pos) != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        const int start = pos;
        while (pos < bytes.size() && bytes.at(pos) >= '0' && bytes.at(pos) <= '9')
            ++pos;
        bool ok = false;
        *value = bytes.mid(start, pos - start).toInt(&ok);
        return ok;
    };
    PnmImage parsed;
    parsed.type = bytes.at(1);
    if (!nextNumber(&parsed.width) || !nextNumber(&parsed.height))
        return image;
    if (parsed.type != '4' && !nextNumber(&parsed.maxval))
        return image;
    if (pos >= bytes.size() || parsed.width <= 0 || parsed.height <= 0)
        return image;
    ++pos; // the single whitespace before the raster
    parsed.data = bytes.mid(pos);
    const int channels = parsed.type == '6' ? 3 : 1;
    const int minimal = parsed.type == '4' ? (parsed.width + 7) / 8
                                           : parsed.width * channels * (parsed.maxval > 255 ? 2 : 1);
    parsed.lineBytes = qMax(minimal, int(parsed.data.size() / parsed.height));
    if (parsed.data.size() < qint64(parsed.lineBytes) * parsed.height)
        return image;
    return parsed;
}

/// Pixel (x, y) of a scan image with 16-bit channels, read in the way of its format.
inline QRgba64 scanImagePixel(const QImage& image, int x, int y)
{
    switch (image.format()) {
    case QImage::Format_Mono:
        return QColor(image.color(image.pixelIndex(x, y))).rgba64();
    case QImage::Format_Grayscale16: {
        const quint16 v = reinterpret_cast<const quint16*>(image.constScanLine(y))[x];
        return qRgba64(v, v, v, 0xffff);
    }
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
        return reinterpret_cast<const QRgba64*>(image.constScanLine(y))[x];
    default: {
        const QRgb c = image.pixel(x, y);
        return qRgba64(quint16(qRed(c) * 257), quint16(qGreen(c) * 257), quint16(qBlue(c) * 257),
            quint16(qAlpha(c) * 257));
    }
    }
}

/// The first pixel where image and reference differ, as text; empty when they are equal.
inline QString firstPixelDifference(const QImage& image, const PnmImage& reference)
{
    if (image.width() != reference.width || image.height() != reference.height)
        return QStringLiteral("size %1x%2, reference %3x%4")
            .arg(image.width())
            .arg(image.height())
            .arg(reference.width)
            .arg(reference.height);
    const auto text
        = [](QRgba64 c) { return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgba64 got = scanImagePixel(image, x, y);
            const QRgba64 want = reference.pixel(x, y);
            if (got != want)
                return QStringLiteral("pixel (%1, %2) is %3, reference %4")
                    .arg(x)
                    .arg(y)
                    .arg(text(got), text(want));
        }
    }
    return QString();
}

} // namespace TestSupport

#endif
