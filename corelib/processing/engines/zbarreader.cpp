// SPDX-License-Identifier: LGPL-2.1-or-later
// The barcode module: ZBar behind the library's barcode reading.
#include "processing/barcodereader_p.h"

#include <zbar.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

struct ScannerDeleter
{
    void operator()(zbar::zbar_image_scanner_t* scanner) const { zbar::zbar_image_scanner_destroy(scanner); }
};

struct ImageDeleter
{
    void operator()(zbar::zbar_image_t* image) const { zbar::zbar_image_destroy(image); }
};

// The highest corner of a symbol: a turned code's own first corner may be any of them.
int topOf(const zbar::zbar_symbol_t* symbol)
{
    int top = std::numeric_limits<int>::max();
    const unsigned points = zbar::zbar_symbol_get_loc_size(symbol);
    for (unsigned i = 0; i < points; ++i)
        top = std::min(top, zbar::zbar_symbol_get_loc_y(symbol, i));
    return top;
}

} // namespace

extern "C" __attribute__((visibility("default"))) QVector<VelorScan::FoundBarcode> velor_scan_read_barcodes(
    const uchar* pixels, int width, int height)
{
    const std::unique_ptr<zbar::zbar_image_scanner_t, ScannerDeleter> scanner(
        zbar::zbar_image_scanner_create());
    // Every symbology the library knows: 1-D codes and QR (and PDF417 where it is built in).
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    const std::unique_ptr<zbar::zbar_image_t, ImageDeleter> image(zbar::zbar_image_create());
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), unsigned(width), unsigned(height));
    zbar::zbar_image_set_data(image.get(), pixels, unsigned(width) * unsigned(height), nullptr);
    QVector<VelorScan::FoundBarcode> found;
    if (zbar::zbar_scan_image(scanner.get(), image.get()) > 0) {
        for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol;
             symbol = zbar::zbar_symbol_next(symbol)) {
            found.append({ topOf(symbol),
                QString::fromUtf8(
                    zbar::zbar_symbol_get_data(symbol), int(zbar::zbar_symbol_get_data_length(symbol))) });
        }
    }
    return found;
}
