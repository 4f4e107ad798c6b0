// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SIMPLED_DJVU_SIMPLEIMAGE_H
#define SIMPLED_DJVU_SIMPLEIMAGE_H

#include <cstddef>
#include <vector>

namespace SIMPLED_DJVU {

/// An RGB page for the DjVu encoder: 3 bytes per pixel (red, green, blue), rows bottom to top as
/// DjVu stores them, so row 0 is the bottom row of the page.
class SimpleImage
{
public:
    /// Throws std::bad_alloc when the pixels do not fit in memory.
    SimpleImage(int width, int height, int dpi);

    int width() const { return imageWidth; }
    int height() const { return imageHeight; }
    int dpi() const { return imageDpi; }

    /// The red, green and blue bytes of the pixel in column x of row y.
    unsigned char* operator()(int x, int y) { return pixels.data() + offset(x, y); }
    const unsigned char* operator()(int x, int y) const { return pixels.data() + offset(x, y); }

private:
    std::size_t offset(int x, int y) const
    {
        return (std::size_t(y) * std::size_t(imageWidth) + std::size_t(x)) * 3;
    }

    int imageWidth;
    int imageHeight;
    int imageDpi;
    std::vector<unsigned char> pixels;
};

} // namespace SIMPLED_DJVU

#endif
