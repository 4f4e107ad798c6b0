// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_BARCODEREADER_P_H
#define VELORSCAN_BARCODEREADER_P_H

#include <QString>
#include <QVector>

namespace VelorScan {

// The boundary between the library and its barcode module, which holds the reader and the
// library it links.

/// A barcode found on a page: its text and the row of its highest corner.
struct FoundBarcode
{
    int top = 0;
    QString text;
};

/// The module's entry point: the barcodes of an 8-bit grey page whose rows follow each other
/// without padding, in the order the reader found them.
using BarcodeReadFunction = QVector<FoundBarcode> (*)(const uchar* pixels, int width, int height);

inline constexpr char barcodeModuleName[] = "barcodereader";
inline constexpr char barcodeReadFunctionName[] = "velor_scan_read_barcodes";

} // namespace VelorScan

#endif
