// SPDX-License-Identifier: LGPL-2.1-or-later
#include "textpage.h"

#include <QFont>
#include <QPainter>
#include <QRegularExpression>
#include <QTextOption>

#include <algorithm>
#include <vector>

namespace TestSupport {

// Each paragraph is one string without line breaks; the literals are joined by the compiler, so
// where lines break on the page is left to drawTextPage().
QStringList englishParagraphs()
{
    return {
        QStringLiteral("The river that runs past the old mill was low this summer, and the children "
                       "walked across it on the flat stones without getting their feet wet. Their "
                       "grandmother watched from the bridge and told them about the winter when the "
                       "water froze so hard that a horse and cart could cross from one bank to the other."),
        QStringLiteral("Every morning the baker opens his shop at six o'clock. He sells bread, rolls and "
                       "small cakes with apples or cherries, and on Fridays a dark loaf made with rye "
                       "flour and seeds. People from the next village come by bicycle to buy it, because "
                       "nobody else in the valley bakes anything quite like it."),
        QStringLiteral("Our library keeps a collection of maps that goes back almost three hundred years. "
                       "Some of them show roads that no longer exist and forests that have since become "
                       "fields. Visitors may look at copies in the reading room; the originals are kept "
                       "in drawers in a cool room downstairs, away from the light."),
        QStringLiteral("When the train finally arrived, forty minutes late, the platform was crowded with "
                       "tired travellers carrying suitcases, umbrellas and boxes of every size. A young "
                       "conductor walked along the carriages, checking tickets and answering questions "
                       "about connections to the coast and the mountains."),
        QStringLiteral("The garden behind the school has grown into a small orchard. Pupils planted the "
                       "first pear trees there twelve years ago, and each class since then has added "
                       "something: a row of raspberries, a bench under the walnut tree, a pond for frogs "
                       "and a wooden house where the tools are kept during the winter."),
        QStringLiteral("Music filled the market square on the last evening of the festival. A brass band "
                       "played near the fountain, a singer with a guitar stood on the steps of the town "
                       "hall, and dozens of families sat at long tables eating soup, bread and cheese "
                       "until the church clock struck midnight and the lights went out."),
    };
}

// The umlauts and ß make this a test of non-ASCII letters, at the start of words too ("Äpfel",
// "Über").
QString germanParagraph()
{
    return QStringLiteral("Über den Brücken der alten Stadt hängen im Frühling bunte Fahnen. Die Bürger "
                          "gehen abends am Fluss spazieren, grüßen ihre Nachbarn und essen süße Äpfel vom "
                          "Markt. Im größten Haus am Platz wohnt ein Bäcker, der jeden Morgen frisches Brot "
                          "für die ganze Straße backt.");
}

// Draws a single page: text too long for it is not carried over to another.
QImage drawTextPage(const TextPageLayout& layout)
{
    // A size with a width or height of zero or less falls back to A4 at the layout's resolution,
    // for example 2480 by 3508 pixels at 300 dpi.
    const QSize size = layout.size.isEmpty() ? QSize(qRound(210 / 25.4 * layout.dpi), qRound(297 / 25.4 * layout.dpi))
                                           : layout.size;
    QImage page(size, QImage::Format_Grayscale8);
    page.fill(Qt::white);
    // The image carries its resolution in dots per metre: 300 dpi becomes 11811.
    const int dpm = qRound(layout.dpi / 0.0254);
    page.setDotsPerMeterX(dpm);
    page.setDotsPerMeterY(dpm);
    QPainter painter(&page);
    // Sized in pixels, so that the screen's resolution has no influence. At 300 dpi, 12 points are
    // 12 * 300 / 72 = 50 pixels; the lower bound of 1 is there because Qt rejects a pixel size of
    // 0.
    QFont font(layout.family);
    // Points are 1/72 inch: the pixel size follows from the page's resolution.
    font.setPixelSize(qMax(1, qRound(layout.pointSize * layout.dpi / 72.0)));
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Two thirds of an inch on every side, in whole pixels: 200 at 300 dpi. Multiplying before
    // dividing matters here, as 2 / 3 alone is 0 in integers.
    const int margin = layout.dpi * 2 / 3;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    painter.drawText(QRectF(page.rect().adjusted(margin, margin, -margin, -margin)), layout.text, option);
    return page;
}

// Splits at white space and strips punctuation from both ends of each piece. Marks inside a word
// stay, so "o'clock." becomes "o'clock", and a piece made only of punctuation, such as a lone
// dash, is dropped. Case is kept, so a later comparison is case-sensitive.
QStringList textWords(const QString& text)
{
    // The Unicode option makes \w cover letters beyond ASCII; without it "Äpfel" would lose its
    // first letter. The alternation lets a single remove() clean both ends.
    static const QRegularExpression around(QStringLiteral("^[^\\w]+|[^\\w]+$"),
        QRegularExpression::UseUnicodePropertiesOption);
    QStringList words;
    // The loop variable is a copy on purpose, since remove() changes it in place.
    for (QString word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        word.remove(around);
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

// The share of the expected words found in the same order. Expected "a b c" against "a x c" has
// the common subsequence "a c", so the result is 2 / 3. Extra words in between cost nothing, but
// swapped ones do: "a b" against "b a" gives 0.5. Words must match exactly.
double orderedWordRecall(const QStringList& expected, const QStringList& got)
{
    // Nothing was expected, so nothing is missing; this also avoids a division by zero below.
    if (expected.isEmpty())
        return 1.0;
    // Longest common subsequence, one row at a time.
    std::vector<int> previous(size_t(got.size()) + 1, 0), current(previous.size(), 0);
    // After each pass, previous[j] is the longest match between the expected words so far and the
    // first j words of the other list.
    for (const QString& word : expected) {
        // Column 0 stands for no words and stays 0 in both rows, so the loop starts at 1 and j - 1
        // is a valid index. A match extends the diagonal value; otherwise the better neighbour is
        // carried on.
        for (int j = 1; j <= got.size(); ++j)
            current[size_t(j)] = word == got.at(j - 1) ? previous[size_t(j - 1)] + 1
                                                       : std::max(previous[size_t(j)], current[size_t(j - 1)]);
        // The finished row becomes the previous one. What is left in the other needs no clearing,
        // as the next pass overwrites every column from 1 on.
        std::swap(previous, current);
    }
    // The last row is in previous because of the final swap. With an empty list to compare, only
    // column 0 exists and the result is 0.
    return double(previous.back()) / expected.size();
}

} // namespace TestSupport
