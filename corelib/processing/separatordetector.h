// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SEPARATORDETECTOR_H
#define VELORSCAN_SEPARATORDETECTOR_H

#include <VelorScan/separatordata.h>
#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

namespace VelorScan {

class SeparatorDetectorPrivate;

/**
 * Tells separator sheets carrying a barcode from the pages of a document. The barcodes of a
 * page (Code 128, Code 39, Code 93, Codabar, EAN, UPC, ITF, DataBar and QR, upright, turned or
 * tilted a few degrees) are read, and the page is a separator when one of their texts matches
 * the pattern. Blank separator sheets are found by the blank-page test instead. The object is
 * immutable: any thread may use it, and several threads the same one.
 */
class VELORSCANCORE_EXPORT SeparatorDetector
{
public:
    /// A detector for the pattern of data (its kind is not consulted).
    explicit SeparatorDetector(const SeparatorData& data);
    ~SeparatorDetector();
    SeparatorDetector(const SeparatorDetector&) = delete;
    SeparatorDetector& operator=(const SeparatorDetector&) = delete;

    /// False when the pattern is no valid regular expression (or empty), or when barcodes cannot
    /// be read on this system (the library's barcode module or a library it needs is missing):
    /// then no page matches.
    bool isValid() const;
    /// Why the detector is not valid, for users; empty when it is.
    QString errorString() const;

    /// Whether text matches the pattern.
    bool matches(const QString& text) const;
    /// The text of the first barcode on the page that matches the pattern, or a null string when
    /// none does (or the page carries no barcode).
    QString separatorCode(const QImage& page) const;

    /// The texts of every barcode found on the page, top to bottom; empty for a null image and
    /// when barcodes cannot be read (see isValid()).
    static QStringList readBarcodes(const QImage& page);

private:
    const std::unique_ptr<SeparatorDetectorPrivate> d;
};

} // namespace VelorScan

#endif
