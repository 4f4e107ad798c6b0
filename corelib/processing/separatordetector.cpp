// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/separatordetector.h>

#include <KLocalizedString>

#include <QRegularExpression>

#include <zbar.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace VelorScan {

class SeparatorDetectorPrivate
{
public:
    QRegularExpression pattern;
    QString errorString;
};

namespace {

struct ScannerDeleter
{
    void operator()(zbar::zbar_image_scanner_t* scanner) const { zbar::zbar_image_scanner_destroy(scanner); }
};

struct ImageDeleter
{
    void operator()(zbar::zbar_image_t* image) const { zbar::zbar_image_destroy(image); }
};

/// The highest corner of a symbol: a turned code's own first corner may be any of them.
int topOf(const zbar::zbar_symbol_t* symbol)
{
    int top = std::numeric_limits<int>::max();
    const unsigned points = zbar::zbar_symbol_get_loc_size(symbol);
    for (unsigned i = 0; i < points; ++i)
        top = std::min(top, zbar::zbar_symbol_get_loc_y(symbol, i));
    return top;
}

} // namespace

SeparatorDetector::SeparatorDetector(const SeparatorData& data)
    : d(new SeparatorDetectorPrivate)
{
    d->pattern.setPattern(data.pattern);
    if (data.pattern.isEmpty())
        d->errorString = ki18n("The separator pattern is empty").toString();
    else if (!d->pattern.isValid())
        d->errorString = ki18n("The separator pattern '%1' is not a valid regular expression: %2")
                             .subs(data.pattern)
                             .subs(d->pattern.errorString())
                             .toString();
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
    if (page.isNull())
        return {};
    // The scanner reads one byte of grey per pixel, rows without padding.
    QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    pixels.reserve(grey.width() * grey.height());
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    grey = QImage();

    const std::unique_ptr<zbar::zbar_image_scanner_t, ScannerDeleter> scanner(
        zbar::zbar_image_scanner_create());
    // Every symbology the library knows: 1-D codes and QR (and PDF417 where it is built in).
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    const std::unique_ptr<zbar::zbar_image_t, ImageDeleter> image(zbar::zbar_image_create());
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), unsigned(page.width()), unsigned(page.height()));
    zbar::zbar_image_set_data(image.get(), pixels.constData(), unsigned(pixels.size()), nullptr);
    std::vector<std::pair<int, QString>> found;
    if (zbar::zbar_scan_image(scanner.get(), image.get()) > 0) {
        for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol;
             symbol = zbar::zbar_symbol_next(symbol)) {
            const QString text = QString::fromUtf8(
                zbar::zbar_symbol_get_data(symbol), int(zbar::zbar_symbol_get_data_length(symbol)));
            found.emplace_back(topOf(symbol), text);
        }
    }
    std::stable_sort(
        found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    for (const auto& entry : found)
        texts << entry.second;
    return texts;
}

} // namespace VelorScan
