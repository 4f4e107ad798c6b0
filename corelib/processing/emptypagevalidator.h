// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_EMPTYPAGEVALIDATOR_H
#define VELORSCAN_EMPTYPAGEVALIDATOR_H

#include <VelorScan/emptypagevalidatordata.h>
#include <VelorScan/velorscancore_export.h>

#include <QImage>

#include <memory>

namespace VelorScan {

/// Decides whether a page is blank: the share of dark pixels is below a small limit. The count
/// is spread over the global thread pool; the calling thread blocks until it is done. Any
/// thread may use its own validator.
class VELORSCANCORE_EXPORT EmptyPageValidator
{
public:
    EmptyPageValidator();
    /// A validator with the levels of data.
    explicit EmptyPageValidator(const EmptyPageValidatorData& data);
    ~EmptyPageValidator();
    EmptyPageValidator(const EmptyPageValidator&) = delete;
    EmptyPageValidator& operator=(const EmptyPageValidator&) = delete;

    /// The brightness (0 to 1) below which a pixel counts as dark.
    double blackLevel() const;
    /// The share of dark pixels (0 to 1) at and above which a page is not blank.
    double maxBlackRatio() const;
    /// The resolution the page is assumed to have, in dots per inch.
    int dpi() const;

    /// Stored only when strictly between 0 and 1; otherwise the old value stays and a critical
    /// message is logged. The same holds for setMaxBlackRatio.
    void setBlackLevel(double value);
    /// Sets maxBlackRatio(), as setBlackLevel() does.
    void setMaxBlackRatio(double value);
    /// Sets dpi().
    void setDpi(int value);

    /// A null image is blank; otherwise blank when the dark share is below maxBlackRatio.
    bool isEmpty(const QImage& image) const;
    /// isEmpty() that also gives the share of dark pixels it measured (0 for a null image), as
    /// blackPixelRatio() gives it, from the one count.
    bool isEmpty(const QImage& image, double* blackRatio) const;
    /// The share of dark pixels. A page with clearly too many dark pixels is abandoned early:
    /// the value returned then understates the share but is still above maxBlackRatio.
    double blackPixelRatio(const QImage& image) const;

private:
    const std::unique_ptr<EmptyPageValidatorData> d;
};

} // namespace VelorScan

#endif
