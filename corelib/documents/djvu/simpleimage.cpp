// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/djvu/simpleimage.h"

#include <algorithm>

namespace SIMPLED_DJVU {

// A negative side counts as 0, giving an empty buffer; the pixels, sized from members declared
// earlier, start zeroed.
SimpleImage::SimpleImage(int width, int height, int dpi)
    : imageWidth(std::max(0, width))
    , imageHeight(std::max(0, height))
    , imageDpi(dpi)
    , pixels(std::size_t(imageWidth) * std::size_t(imageHeight) * 3)
{ }

} // namespace SIMPLED_DJVU
