// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/separatordetector.h>

#include "processing/barcodereader_p.h"
#include "runtime/enginemodule_p.h"

#include <KLocalizedString>

#include <QRegularExpression>

#include <algorithm>

namespace VelorScan {

// Decides whether a scanned page carries a barcode whose text matches a pattern. The constructor
// compiles the pattern and probes the barcode module, and whatever goes wrong is kept as text, so
// an empty errorString is itself the valid state that matching depends on. For a page, the
// barcodes are read through the module's function, sorted top to bottom and tested in that order
// until one matches. Nothing is changed after construction.
class SeparatorDetectorPrivate
{
public:
    QRegularExpression pattern;
    QString errorString;
};

namespace {

// The barcode module's reader, or null with the reason, for users, in errorText.
BarcodeReadFunction barcodeReader(QString* errorText)
{
    QString reason;
    const auto read = reinterpret_cast<BarcodeReadFunction>(
        engineModuleSymbol(barcodeModuleName, barcodeReadFunctionName, &reason));
    if (!read && errorText)
        *errorText = i18n("Barcodes cannot be read: %1.", reason);
    return read;
}

} // namespace

SeparatorDetector::SeparatorDetector(const SeparatorData& data)
    : d(new SeparatorDetectorPrivate)
{
    d->pattern.setPattern(data.pattern);
    // Tested first because an empty expression is valid to QRegularExpression and would match
    // every text.
    if (data.pattern.isEmpty())
        d->errorString = ki18n("The separator pattern is empty").toString();
    else if (!d->pattern.isValid())
        d->errorString = ki18n("The separator pattern '%1' is not a valid regular expression: %2")
                             .subs(data.pattern)
                             .subs(d->pattern.errorString())
                             .toString();
    else
        barcodeReader(&d->errorString);
}

SeparatorDetector::~SeparatorDetector() = default;

bool SeparatorDetector::isValid() const { return d->errorString.isEmpty(); }

QString SeparatorDetector::errorString() const { return d->errorString; }

bool SeparatorDetector::matches(const QString& text) const
{
    return isValid() && d->pattern.match(text).hasMatch();
}

QString SeparatorDetector::separatorCode(const QImage& page) const
{
    if (!isValid())
        return QString();
    const QStringList codes = readBarcodes(page);
    for (const QString& code : codes) {
        if (matches(code))
            return code;
    }
    return QString();
}

QStringList SeparatorDetector::readBarcodes(const QImage& page)
{
    // Looked up again here because the method is static; engineModuleSymbol() keeps loaded
    // modules, so the file is not loaded anew for each page.
    const BarcodeReadFunction read = barcodeReader(nullptr);
    if (page.isNull() || !read)
        return {};
    // The reader reads one byte of grey per pixel, rows without padding.
    QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    // QImage pads rows to four bytes: a page 10 pixels wide has rows of 12 bytes, of which 10 are
    // copied.
    QByteArray pixels;
    pixels.reserve(grey.width() * grey.height());
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    grey = QImage();

    QVector<FoundBarcode> found
        = read(reinterpret_cast<const uchar*>(pixels.constData()), page.width(), page.height());
    // Stable, so codes with the same top keep the order the reader gave them.
    std::stable_sort(found.begin(), found.end(),
        [](const FoundBarcode& a, const FoundBarcode& b) { return a.top < b.top; });
    QStringList texts;
    for (const FoundBarcode& entry : qAsConst(found))
        texts << entry.text;
    return texts;
}

} // namespace VelorScan
