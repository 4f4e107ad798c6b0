// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_WRITERTESTUTILS_H
#define VELORSCAN_WRITERTESTUTILS_H

// Fixtures and independent readers for the document writer tests.

#include "testsupport.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtTest>

#include <cmath>

namespace WriterTests {

// Has to be a macro, because QSKIP returns from the function it stands in; in a helper it would
// leave only the helper. The name must be a string literal, as it is joined to the message at
// compile time. The do-while makes it one statement, also after an if without braces.
#define REQUIRE_TOOL(name)                                                                                   \
    do {                                                                                                     \
        if (TestSupport::findProgram(QStringLiteral(name)).isEmpty())                                        \
            QSKIP(name " is not installed");                                                                 \
    } while (false)

inline void setDotsPerMeter(QImage& image, int x, int y)
{
    image.setDotsPerMeterX(x);
    image.setDotsPerMeterY(y);
}

// Smooth, asymmetric content like a photograph: a flipped or shifted copy differs clearly.
inline QImage photoImage(int width, int height, int dotsPerMeter = 11811)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            const double v = double(y) / height;
            // With u and v from 0 to below 1, red stays within 15 to 245, green within 40 to 230
            // and blue within 35 to 215, so the clamping below cuts nothing. The top left pixel is
            // (40, 80, 200).
            const int r = int(40 + 180 * v + 25 * std::sin(u * 9.0));
            const int g = int(60 + 150 * u * v + 20 * std::cos(v * 7.0 + u * 3.0));
            const int b = int(200 - 150 * v * v + 15 * std::sin((u + v) * 11.0));
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    setDotsPerMeter(image, dotsPerMeter, dotsPerMeter);
    return image;
}

// Pixel noise, so that any swapped channel, shifted row or lost bit shows.
inline QImage noiseImage(int width, int height, QImage::Format format, quint32 seed = 7)
{
    // The same size, format and seed give the same image again. All 32 bits are random, alpha
    // included, and the conversion at the end decides what is left of them: RGB32 drops the alpha,
    // the premultiplied formats scale the colours by it.
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate();
    }
    return image.convertToFormat(format);
}

// whiteIsZero changes only the colour table; the bits are the same for both values, so the two
// images are negatives of each other.
inline QImage bitonalImage(int width, int height, bool whiteIsZero)
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable(whiteIsZero ? QVector<QRgb> { 0xFFFFFFFFu, 0xFF000000u }
                                    : QVector<QRgb> { 0xFF000000u, 0xFFFFFFFFu });
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        // Fills the whole stored row, padding included: 97 pixels use 13 bytes of 16. A comparison
        // must therefore ignore what lies behind the last pixel.
        for (int i = 0; i < image.bytesPerLine(); ++i)
            line[i] = uchar(random.bounded(256));
    }
    setDotsPerMeter(image, 11811, 11811);
    return image;
}

// Peak signal-to-noise ratio of the RGB channels in dB; infinite for equal images.
inline double psnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    // Different sizes give 0 dB, which fails any positive threshold.
    if (x.size() != y.size())
        return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            const double d = double(p[i]) - double(q[i]);
            sum += d * d;
        }
    }
    // The mean runs over width × height × 3 channel values. If each channel is off by 5, it is 25
    // and the result about 34.2 dB. Two empty images divide 0 by 0 and give NaN.
    const double mse = sum / (double(x.width()) * x.height() * 3);
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// A page of real text at 300 dpi, as a scanner delivers a letter: words of a paragraph laid out in
// lines with a serif font, and where each word lies in page pixels. Needs a GUI application (fonts).
struct TextPage
{
    QImage image; // RGB32, 300 dpi
    QStringList words; // in reading order
    QVector<QRect> boxes; // one per word: its advance across, the line's ascent and descent down
    QVector<int> lines; // the line of each word, counted from 0
};

inline QString sampleParagraph()
{
    return QStringLiteral(
        "The committee met on Tuesday to review the annual budget and the plans for the new library "
        "building. After a long discussion the members agreed to postpone the final decision until the "
        "architects deliver their revised drawings. Several residents asked whether the reading rooms "
        "would stay open during construction, and the chairman promised a written answer before the "
        "next meeting. The treasurer reported that donations had risen by twelve percent, mostly from "
        "small gifts collected at the autumn fair. Finally the secretary read a letter from the school "
        "thanking the volunteers who repaired the playground fence.");
}

inline TextPage renderTextPage(const QSize& size, double pointSize, const QStringList& paragraphs,
    const QString& family = QStringLiteral("DejaVu Serif"))
{
    TextPage page;
    page.image = QImage(size, QImage::Format_RGB32);
    page.image.fill(Qt::white);
    setDotsPerMeter(page.image, 11811, 11811);
    QFont font(family);
    // Points to pixels at 300 dpi: 12 points become 50 pixels.
    font.setPixelSize(qRound(pointSize * 300.0 / 72.0));
    QPainter painter(&page.image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font, &page.image);
    const int margin = size.width() / 10;
    const int lineStep = metrics.lineSpacing();
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    int baseline = margin + metrics.ascent();
    int line = 0;
    for (const QString& paragraph : paragraphs) {
        int x = margin;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const int advance = metrics.horizontalAdvance(word);
            // A word wider than the line stays where it is when it already starts at the margin,
            // as wrapping would only leave an empty line.
            if (x > margin && x + advance > size.width() - margin) {
                x = margin;
                baseline += lineStep;
                ++line;
            }
            // Returns before the word is drawn or recorded, so words, boxes and lines keep equal
            // lengths and list just what the image shows.
            if (baseline + metrics.descent() > size.height() - margin)
                return page;
            painter.drawText(x, baseline, word);
            page.words.append(word);
            page.boxes.append(
                QRect(x, baseline - metrics.ascent(), advance, metrics.ascent() + metrics.descent()));
            page.lines.append(line);
            x += advance + space;
        }
        // Leaves one blank line between paragraphs. The line number grows by 2 as well, so a
        // baseline is always margin + ascent + line × lineStep, and the numbers in lines have
        // gaps.
        baseline += 2 * lineStep;
        line += 2;
    }
    return page;
}

// A 1-bit page as scanners deliver it: 0 is white.
inline QImage bilevel(const QImage& page)
{
    QImage mono = page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // The conversion may put black at index 0. Bits and table are then swapped together, so each
    // pixel keeps its colour; changing only one of them would give a negative.
    if (mono.color(0) != 0xFFFFFFFFu) {
        mono.invertPixels();
        mono.setColorTable({ 0xFFFFFFFFu, 0xFF000000u });
    }
    setDotsPerMeter(mono, page.dotsPerMeterX(), page.dotsPerMeterY());
    return mono;
}

// Linux only. The entries are links whose targets, such as pipes and sockets, need not exist as
// files; QDir::System keeps those in the list.
inline QStringList openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
}

// Runs a reader and fails the test when it does not succeed.
inline QByteArray runReader(const QString& program, const QStringList& arguments)
{
    // A failed run only prints a warning and yields empty output. The parsers below then return
    // empty lists, so it is the caller's check of the list size that fails.
    const TestSupport::ProcessResult result = TestSupport::run(program, arguments, 120000);
    if (result.exitCode != 0 || result.crashed || result.timedOut)
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:" << result.exitCode
                             << result.standardError;
    return result.exitCode == 0 && !result.crashed && !result.timedOut ? result.standardOutput : QByteArray();
}

// One image of a PDF as `pdfimages -list` shows it.
struct PdfImage
{
    int page = 0;
    int width = 0;
    int height = 0;
    QString colour; // "gray", "rgb", ...
    int components = 0;
    int bits = 0;
    QString encoding; // "image" (Flate), "jpeg", ...
    int xPpi = 0;
    int yPpi = 0;
};

inline QList<PdfImage> pdfImages(const QString& path)
{
    QList<PdfImage> images;
    const QString list
        = QString::fromUtf8(runReader(QStringLiteral("pdfimages"), { QStringLiteral("-list"), path }));
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Drops the heading, the dashed line and other kinds of image such as soft masks. The size
        // is tested first, as the fields up to f[13] are read by position.
        if (f.size() < 14 || f[2] != QLatin1String("image"))
            continue;
        images.append({ f[0].toInt(), f[3].toInt(), f[4].toInt(), f[5], f[6].toInt(), f[7].toInt(), f[8],
            f[12].toInt(), f[13].toInt() });
    }
    return images;
}

// The tags of each directory as tiffdump shows them: tag number -> (count, values).
struct TiffTag
{
    int count = 0;
    QString values;
};
using TiffDirectory = QMap<int, TiffTag>;

inline QList<TiffDirectory> tiffDump(const QString& path)
{
    QList<TiffDirectory> directories;
    const QString text = QString::fromUtf8(runReader(QStringLiteral("tiffdump"), { path }));
    // For "BitsPerSample (258) SHORT (3) 3<8 8 8>" the captures are the tag 258, the count 3 and
    // the values "8 8 8"; the type number in the second parentheses is matched but not kept.
    static const QRegularExpression tagLine(
        QStringLiteral("^\\S.*\\((\\d+)\\) \\S+ \\(\\d+\\) (\\d+)<(.*)>$"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Directory "))) {
            directories.append(TiffDirectory());
            continue;
        }
        const QRegularExpressionMatch match = tagLine.match(line);
        // A tag belongs to the directory line before it; anything ahead of the first one is
        // ignored.
        if (match.hasMatch() && !directories.isEmpty())
            directories.last().insert(
                match.captured(1).toInt(), { match.captured(2).toInt(), match.captured(3) });
    }
    return directories;
}

} // namespace WriterTests

#endif
