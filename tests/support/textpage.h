// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_TESTS_TEXTPAGE_H
#define VELORSCAN_TESTS_TEXTPAGE_H

// Pages of printed text, drawn with a real font, for the text recognition tests and benchmark.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace TestSupport {

/// Paragraphs of plain English prose (about 60 words each), different from each other.
QStringList englishParagraphs();
/// A German paragraph with umlauts and ß.
QString germanParagraph();

struct TextPageLayout
{
    QString text; ///< paragraphs separated by "\n\n", wrapped to the page's width
    int pointSize = 12;
    int dpi = 300;
    QSize size; ///< pixels; empty: A4 at dpi
    QString family = QStringLiteral("DejaVu Serif");
};

/// A white 8-bit grey page with the text in black, its resolution set to dpi.
QImage drawTextPage(const TextPageLayout& layout);

/// The words of a text: split at blanks, each without the punctuation around it, empty ones left out.
QStringList textWords(const QString& text);

/// The share of expected words found in got in the same order (the longest common subsequence of
/// the two word lists, divided by the number of expected words); 1 for no expected words.
double orderedWordRecall(const QStringList& expected, const QStringList& got);

} // namespace TestSupport

#endif
