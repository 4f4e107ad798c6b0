// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_STACKSHEET_H
#define VELORSCAN_TESTS_STACKSHEET_H

// Scanned sheets of a stack: numbered pages, faint pages, and separator sheets with a barcode,
// drawn at a given resolution as a feeder would deliver them.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace TestSupport {

enum class Barcode { None, Code128, Code39, QR };

struct StackSheet
{
    int dpi = 150;
    /// A5 portrait, in millimetres.
    double widthMm = 148;
    double heightMm = 210;
    /// Drawn as a strip of squares near the top-left corner, with lines of "text" under it;
    /// 0 draws neither (1..255).
    int number = 0;
    Barcode barcode = Barcode::None;
    QString code;
    /// The barcode's turn on the sheet, clockwise.
    double tiltDegrees = 0;
    /// A few pencil strokes only: dark enough to see, far too few pixels for a page of text.
    bool faint = false;
    QImage::Format format = QImage::Format_Grayscale8;
};

QImage drawStackSheet(const StackSheet& sheet);

/// The number of a sheet drawn by drawStackSheet, read back from its strip at the resolution it
/// was drawn with; -1 when the page shows none. upsideDown tells whether it was found on the page
/// turned by 180 degrees.
int sheetNumber(const QImage& page, int dpi, bool* upsideDown = nullptr);

/**
 * The lines of a fault-backend description that make a feeder of these pages (written as PGM or
 * PPM files into folder, page 1 first). With emptyAfter > 0 the feeder reports itself empty once
 * after that many pages, then delivers the rest: a stack turned over and put back in. Empty
 * when a file cannot be written.
 */
QByteArray feederDescription(const QList<QImage>& pages, const QString& folder, int emptyAfter = 0);

/// The numbers on the pages of a PDF, in order (-1 for a page without one), read from the images
/// poppler's pdfimages takes out of it; { -100 } when pdfimages fails.
QList<int> pdfSheetNumbers(const QString& pdf, int dpi);

/// Every document written as NAME_1.pdf, NAME_2.pdf, ... (or NAME.pdf alone) in folder, with the
/// numbers on its pages; "|" separates documents: "1 2 | 3".
QString documentsWritten(const QString& folder, const QString& name, int dpi);

} // namespace TestSupport

#endif
