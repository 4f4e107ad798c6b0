// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_EMPTYPAGEVALIDATOR_P_H
#define VELORSCAN_EMPTYPAGEVALIDATOR_P_H

#include <VelorScan/emptypagevalidator.h>

#include <QImage>

namespace VelorScan {

/// The layouts that have their own reader of raw scan lines, by QImage::Format value; every
/// other format is read through QImage::pixel.
enum : int {
    BlackCountMono = QImage::Format_Mono,
    BlackCountMonoLSB = QImage::Format_MonoLSB,
    BlackCountIndexed8 = QImage::Format_Indexed8,
    BlackCountRGB32 = QImage::Format_RGB32,
    BlackCountARGB32 = QImage::Format_ARGB32,
    BlackCountRGB888 = QImage::Format_RGB888,
    BlackCountRGBA8888 = QImage::Format_RGBA8888,
    BlackCountGrayscale8 = QImage::Format_Grayscale8,
    BlackCountBGR888 = QImage::Format_BGR888,
    BlackCountAnyFormat = 1000000,
};

/**
 * Counts the pixels of @p image whose grey value is below @p threshold, reading the rows as
 * layout N, over up to QThread::idealThreadCount() tasks of the global thread pool (one per
 * 4 MiB of rows), which take blocks of rows in turn in an order spread over the whole page.
 * Every task stops after a row once the shared count exceeds @p maxCount.
 * Returns the count divided by the number of pixels (0 for an image without pixels).
 *
 * In 1-bit layouts a set bit is grey 0 and a clear bit grey 255, whatever the colour table
 * says. In Indexed8 an index without a colour-table entry counts as grey 0 (black), as
 * QImage::pixel reads it, so a damaged table never makes a page blank.
 */
template <int N>
double countBlackPixelsTemplateWithEarlyExit(const QImage& image, int threshold, int maxCount);

} // namespace VelorScan

#endif
