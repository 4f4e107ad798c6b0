// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pagetext.h"

#include <QCoreApplication>
#include <QStringList>

namespace VelorScan {

// Counts the words of a recognised page and joins them into plain text by walking its nested
// blocks, lines and words, and registers the page type with Qt's meta-type system once the
// application object is created.
bool PageText::isEmpty() const { return wordCount() == 0; }

int PageText::wordCount() const
{
    int count = 0;
    for (const TextBlock& block : blocks)
        for (const TextLine& line : block.lines)
            count += line.words.size();
    return count;
}

QString PageText::plainText() const
{
    QStringList blockTexts;
    for (const TextBlock& block : blocks) {
        QStringList lineTexts;
        for (const TextLine& line : block.lines) {
            QStringList words;
            for (const TextWord& word : line.words)
                words.append(word.text);
            // Lines without words are left out, and below so are blocks without such lines, so no
            // stray separators appear: a block "a b", an empty block and a block "c" give "a
            // b\n\nc".
            if (!words.isEmpty())
                lineTexts.append(words.join(QLatin1Char(' ')));
        }
        if (!lineTexts.isEmpty())
            blockTexts.append(lineTexts.join(QLatin1Char('\n')));
    }
    return blockTexts.join(QStringLiteral("\n\n"));
}

namespace {

// Pages cross threads in queued signals, so the type is known before the first one.
void registerPageTextMetaType()
{
    if (!QMetaType::type("VelorScan::PageText"))
        qRegisterMetaType<VelorScan::PageText>("VelorScan::PageText");
}

Q_COREAPP_STARTUP_FUNCTION(registerPageTextMetaType)

} // namespace

} // namespace VelorScan
