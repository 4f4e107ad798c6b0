// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_LARGEIMAGE_P_H
#define VELORSCAN_LARGEIMAGE_P_H

#include "scancv/largememory.h"

#include <QImage>

#include <cstdlib>
#include <limits>

namespace VelorScan {

/// QImage's own row length for a new image of that size and format (whole 32-bit words), or
/// 0 when its bytes would not fit.
inline qsizetype imageRowBytes(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid)
        return 0;
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype stride = ((qsizetype(width) * depth + 31) / 32) * 4;
    if (stride > std::numeric_limits<int>::max() || height > std::numeric_limits<qsizetype>::max() / stride)
        return 0;
    return stride;
}

/**
 * A new image as QImage makes it, its pixels not set, in memory made for pages (see
 * scv::allocateLarge) and freed with its last copy: a decoded file or a cut-out then costs a
 * few dozen page faults instead of thousands. A null image when the memory cannot be had.
 */
inline QImage largeImage(int width, int height, QImage::Format format)
{
    const qsizetype stride = imageRowBytes(width, height, format);
    if (stride == 0)
        return QImage();
    void* data = scv::allocateLarge(std::size_t(stride * height));
    if (!data)
        return QImage();
    QImage image(static_cast<uchar*>(data), width, height, int(stride), format, std::free, data);
    if (image.isNull())
        std::free(data);
    return image;
}

} // namespace VelorScan

#endif
