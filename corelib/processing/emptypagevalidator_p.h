// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_EMPTYPAGEVALIDATOR_P_H
#define VELORSCAN_EMPTYPAGEVALIDATOR_P_H

#include <VelorScan/emptypagevalidatordata.h>

#include <QImage>

#include <memory>

namespace VelorScan {

/// Decides whether a page is blank: the share of dark pixels is below a small limit. The count
/// is spread over the global thread pool; the calling thread blocks until it is done.
class EmptyPageValidator
{
public:
    EmptyPageValidator();
    explicit EmptyPageValidator(const EmptyPageValidatorData& data);
    ~EmptyPageValidator();
    EmptyPageValidator(const EmptyPageValidator&) = delete;
    EmptyPageValidator& operator=(const EmptyPageValidator&) = delete;

    double blackLevel() const;
    double maxBlackRatio() const;
    int dpi() const;

    /// Stored only when strictly between 0 and 1; otherwise the old value stays and a critical
    /// message is logged. The same holds for setMaxBlackRatio.
    void setBlackLevel(double value);
    void setMaxBlackRatio(double value);
    void setDpi(int value);

    /// A null image is blank; otherwise blank when the dark share is below maxBlackRatio.
    bool isEmpty(const QImage& image) const;
    /// The share of dark pixels. A page with clearly too many dark pixels is abandoned early:
    /// the value returned then understates the share but is still above maxBlackRatio.
    double blackPixelRatio(const QImage& image) const;

private:
    const std::unique_ptr<EmptyPageValidatorData> d;
};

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
 * layout N, over QThread::idealThreadCount() tasks of the global thread pool, each taking a
 * band of rows. Every task stops after a row once the shared count exceeds @p maxCount.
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
