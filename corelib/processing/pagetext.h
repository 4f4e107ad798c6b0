// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PAGETEXT_H
#define VELORSCAN_PAGETEXT_H

#include <VelorScan/velorscancore_export.h>

#include <QMetaType>
#include <QRect>
#include <QString>
#include <QVector>

namespace VelorScan {

/// One recognised word.
struct TextWord
{
    QString text; ///< The word as read, without surrounding blanks.
    QRect box; ///< Where it lies on the page, in page pixels.
    float confidence = 0; ///< How sure the recogniser is, 0..100.
};

/// One line of text: its words in reading order.
struct TextLine
{
    QRect box; ///< The line's box in page pixels.
    QVector<TextWord> words; ///< The words in reading order.
    /// Degrees the line's letters are turned clockwise on the page: 0 upright (read left to
    /// right), 90 read top to bottom, 180 upside down, 270 read bottom to top.
    int rotation = 0;
};

/// One block of text (a paragraph or column piece): its lines from top to bottom.
struct TextBlock
{
    QRect box; ///< The block's box in page pixels.
    QVector<TextLine> lines; ///< The lines in reading order.
};

/**
 * The text recognised on one page, in reading order, with the boxes of its blocks, lines and
 * words in the pixels of the page it was read from. A plain value: copy it freely, read it
 * from any thread. An empty one stands for a page that was not read or has no text.
 */
struct VELORSCANCORE_EXPORT PageText
{
    QVector<TextBlock> blocks; ///< The blocks in reading order.
    QString languages; ///< The languages it was read with, e.g. "deu+eng"; empty when not read.

    /// True when the page holds no word.
    bool isEmpty() const;
    /// The number of words on the page.
    int wordCount() const;
    /// The text: words joined by a space, lines by "\n", blocks by a blank line.
    QString plainText() const;
};

} // namespace VelorScan

Q_DECLARE_METATYPE(VelorScan::PageText)

#endif
