// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_PDFWORDS_H
#define VELORSCAN_TESTS_PDFWORDS_H

// The words of a PDF's text layer as poppler reads them, with their boxes.

#include <QRectF>
#include <QString>
#include <QVector>

namespace TestSupport {

/// A word of a PDF as poppler's pdftotext -bbox gives it.
struct PdfWord
{
    QString text;
    QRectF box; ///< points, from the page's top left
};

/// The words of a PDF file, of one page when page is above 0, in the order pdftotext -bbox lists
/// them; empty when it fails.
QVector<PdfWord> pdfWords(const QString& path, int page = 0);

} // namespace TestSupport

#endif
