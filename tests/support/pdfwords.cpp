// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pdfwords.h"

#include "testsupport.h"

#include <QRegularExpression>

namespace TestSupport {

// Runs pdftotext with -bbox, has it write to standard output, and picks the word elements out of
// that markup with a regular expression. Each match gives the text and a box spanned by its
// minimum and maximum corners, in the order of the output.
QVector<PdfWord> pdfWords(const QString& path, int page)
{
    QStringList arguments { QStringLiteral("-bbox") };
    // First and last page are the same, so 3 becomes "-f 3 -l 3"; without the range the whole
    // document is read.
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
                  << QString::number(page);
    const ProcessResult result = run(QStringLiteral("pdftotext"), arguments << path << QStringLiteral("-"));
    if (result.exitCode != 0)
        return {};
    // Static, so the pattern is compiled once and shared by later calls.
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QVector<PdfWord> words;
    for (auto it = word.globalMatch(QString::fromUtf8(result.standardOutput)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.append({ m.captured(5),
            QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())) });
    }
    return words;
}

} // namespace TestSupport
