// SPDX-License-Identifier: LGPL-2.1-or-later
#include "stacksheet.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace TestSupport {

namespace {

// The number strip: a black marker cell, eight bits (most significant first), a white cell.
const double cellMm = 4.0;
// Distance of the strip from the top and left edges. drawNumber() and readStrip() both compute
// positions from these constants, so a change here moves both together.
const double stripMarginMm = 10.0;
// One marker, eight bits and the closing white cell: 10 cells of 4 mm, so the strip runs from 10
// mm to 50 mm across the page.
const int stripCells = 10;

// The result stays fractional, so that rounding errors do not add up from cell to cell. At 150 dpi
// a 4 mm cell is 4 * 150 / 25.4 = 23.6 pixels.
double pixels(double mm, int dpi) { return mm * dpi / 25.4; }

// Anything other than QR and Code39 becomes Code128, Barcode::None included, so the caller has to
// rule None out first. The margin of 0 leaves out the quiet zone; the white page around the code
// takes its place.
ZXing::BitMatrix barcodeModules(Barcode barcode, const QString& code)
{
    const ZXing::BarcodeFormat format = barcode == Barcode::QR ? ZXing::BarcodeFormat::QRCode
        : barcode == Barcode::Code39                           ? ZXing::BarcodeFormat::Code39
                                                               : ZXing::BarcodeFormat::Code128;
    return ZXing::MultiFormatWriter(format).setMargin(0).encode(code.toStdString(), 0, 0);
}

void drawBarcode(QPainter& painter, const StackSheet& sheet, const QSize& page)
{
    const ZXing::BitMatrix modules = barcodeModules(sheet.barcode, sheet.code);
    // Printed as separator sheets are: half-millimetre bars 15 mm high, a 1 mm QR module. Each
    // module is drawn at the sheet's resolution, its edges smoothed as a scanner sees them.
    const bool qr = sheet.barcode == Barcode::QR;
    // Usually not a whole number: at 150 dpi a half-millimetre bar is 2.95 pixels wide, hence the
    // antialiasing below.
    const double module = pixels(qr ? 1.0 : 0.5, sheet.dpi);
    const double rowHeight = qr ? module : pixels(15, sheet.dpi);
    const QSizeF size(modules.width() * module, modules.height() * rowHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Painter transforms apply to the drawing in reverse order: the code is first centred on the
    // origin, then turned, then moved to the middle of the page. It therefore turns about its own
    // centre and stays centred at any tilt.
    painter.translate(page.width() / 2.0, page.height() / 2.0);
    painter.rotate(sheet.tiltDegrees);
    painter.translate(-size.width() / 2, -size.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    QPainterPath dark;
    for (int y = 0; y < modules.height(); ++y)
        for (int x = 0; x < modules.width(); ++x)
            if (modules.get(x, y))
                dark.addRect(QRectF(x * module, y * rowHeight, module, rowHeight));
    // Simplifying merges touching modules into one outline. Filled separately, their antialiased
    // shared edges would show as light seams inside the bars.
    painter.drawPath(dark.simplified());
    painter.restore();
}

// Number 5 is 00000101 in binary, so cells 6 and 8 are black besides the marker in cell 0. Only
// eight bits are drawn: a number above 255 loses its high bits.
void drawNumber(QPainter& painter, const StackSheet& sheet, const QSize& page)
{
    const double cell = pixels(cellMm, sheet.dpi);
    const double margin = pixels(stripMarginMm, sheet.dpi);
    for (int i = 0; i < stripCells; ++i) {
        const bool dark = i == 0 || (i <= 8 && (sheet.number >> (8 - i)) & 1);
        if (dark)
            painter.fillRect(QRectF(margin + i * cell, margin, cell, cell), Qt::black);
    }
    // Lines of text: enough dark pixels for any blank-page test to see a page.
    const double lineHeight = pixels(3, sheet.dpi);
    // The first line starts two cells below the strip, clear of the row that readStrip() samples.
    // Lines span the page between the margins, with a gap after each.
    for (double y = margin + 3 * cell; y + lineHeight < page.height() - margin; y += 2 * lineHeight)
        painter.fillRect(QRectF(margin, y, page.width() - 2 * margin, lineHeight * 0.6), QColor(40, 40, 40));
}

// Four strokes, 50 mm long and dropping 1 mm each, start 40, 46, 52 and 58 mm from the top. The
// pen is left changed, which does no harm as this is the last drawing step.
void drawPencilNote(QPainter& painter, const StackSheet& sheet)
{
    painter.setPen(QPen(QColor(90, 90, 90), pixels(0.4, sheet.dpi)));
    for (int i = 0; i < 4; ++i) {
        const double y = pixels(40 + i * 6, sheet.dpi);
        painter.drawLine(
            QPointF(pixels(30, sheet.dpi), y), QPointF(pixels(80, sheet.dpi), y + pixels(1, sheet.dpi)));
    }
}

} // namespace

QImage drawStackSheet(const StackSheet& sheet)
{
    // Rounded to whole pixels: A5 at 150 dpi is 874 by 1240.
    const QSize size(qRound(pixels(sheet.widthMm, sheet.dpi)), qRound(pixels(sheet.heightMm, sheet.dpi)));
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The inner block ends the painter before the image is modified further and converted.
        QPainter painter(&page);
        if (sheet.number > 0)
            drawNumber(painter, sheet, size);
        if (sheet.barcode != Barcode::None)
            drawBarcode(painter, sheet, size);
        if (sheet.faint)
            drawPencilNote(painter, sheet);
    }
    // An inch is 0.0254 m, so 150 dpi is stored as 5906 dots per metre.
    const int dotsPerMeter = qRound(sheet.dpi / 0.0254);
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    // Line art as a scanner gives it: each pixel black or white by a threshold, not dithered.
    return page.convertToFormat(sheet.format, Qt::ThresholdDither);
}

namespace {

// Samples one pixel at the centre of each cell, which tolerates a shift of almost half a cell. The
// resolution must be the one the sheet was drawn at, since the positions are computed and not
// searched for.
int readStrip(const QImage& page, int dpi)
{
    const double cell = pixels(cellMm, dpi);
    const double margin = pixels(stripMarginMm, dpi);
    // Points outside the page count as light, so a small or null image gives -1 and no invalid
    // pixel is read.
    const auto dark = [&](int i) {
        const QPoint centre(int(margin + (i + 0.5) * cell), int(margin + 0.5 * cell));
        return page.rect().contains(centre) && qGray(page.pixel(centre)) < 128;
    };
    // Both ends are checked so that a dark bar across the page is not taken for a strip: it would
    // darken the last cell as well as the marker.
    if (!dark(0) || dark(stripCells - 1))
        return -1;
    int number = 0;
    // Most significant bit first: with cells 6 and 8 dark the value goes 0, 0, 0, 0, 0, 1, 2, 5.
    for (int i = 1; i <= 8; ++i)
        number = number * 2 + (dark(i) ? 1 : 0);
    return number > 0 ? number : -1;
}

} // namespace

int sheetNumber(const QImage& page, int dpi, bool* upsideDown)
{
    const int upright = readStrip(page, dpi);
    if (upsideDown)
        *upsideDown = false;
    if (upright > 0 || page.isNull())
        return upright;
    // Mirroring both ways equals a turn by 180 degrees, which brings the strip of an upside-down
    // sheet back to the top left.
    const int turned = readStrip(page.mirrored(true, true), dpi);
    if (upsideDown)
        *upsideDown = turned > 0;
    return turned;
}

// Saves each page, then names it by a number counted from 1. A failed save returns nothing at all,
// but the files written before it stay in the folder.
QByteArray feederDescription(const QList<QImage>& pages, const QString& folder, int emptyAfter)
{
    QByteArray description;
    for (int i = 0; i < pages.size(); ++i) {
        const QImage& page = pages.at(i);
        const bool grey = page.isGrayscale();
        const QString file = QStringLiteral("%1/sheet-%2.%3")
                                 .arg(folder)
                                 .arg(i + 1)
                                 .arg(QLatin1String(grey ? "pgm" : "ppm"));
        // PGM holds grey and PPM colour, so the pixels are converted to match the extension chosen
        // above.
        const QImage pixels = page.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        if (!pixels.save(file, grey ? "PGM" : "PPM"))
            return QByteArray();
        description += "page_image " + QByteArray::number(i + 1) + " \"" + file.toUtf8() + "\"\n";
    }
    description += "pages " + QByteArray::number(pages.size()) + "\n";
    // The start after the last page of the first run finds the feeder empty; the count of
    // starts includes that one, so the backs begin with the next page.
    if (emptyAfter > 0)
        description += "start_status NO_DOCS " + QByteArray::number(emptyAfter + 1) + "\n";
    return description;
}

// Gives one entry for each extracted image, so the list matches the pages only where each page
// holds a single image. An image that cannot be loaded gives -1.
QList<int> pdfSheetNumbers(const QString& pdf, int dpi)
{
    QTemporaryDir images;
    const ProcessResult result = run(findProgram(QStringLiteral("pdfimages")),
        { QStringLiteral("-png"), pdf, images.filePath(QStringLiteral("page")) });
    if (result.exitCode != 0)
        return { -100 };
    QList<int> numbers;
    // pdfimages numbers its files with leading zeros (page-000.png), so sorting by name keeps the
    // order of the document.
    const QStringList files
        = QDir(images.path()).entryList({ QStringLiteral("page-*.png") }, QDir::Files, QDir::Name);
    for (const QString& file : files)
        numbers << sheetNumber(QImage(images.filePath(file)), dpi);
    return numbers;
}

// Builds the expected names from the number of files instead of using the listing's order, in
// which NAME_10 would come before NAME_2. With only NAME_1 and NAME_3 present, k = 2 finds no file
// and the text says which one is missing. Any other PDF whose name starts the same way raises the
// count too. No file at all gives an empty string.
QString documentsWritten(const QString& folder, const QString& name, int dpi)
{
    QStringList documents;
    const QStringList files = QDir(folder).entryList({ name + QStringLiteral("*.pdf") }, QDir::Files);
    for (int k = 1; k <= files.size(); ++k) {
        const QString file = files.size() == 1 && files.first() == name + QStringLiteral(".pdf")
            ? QDir(folder).filePath(name + QStringLiteral(".pdf"))
            : QDir(folder).filePath(QStringLiteral("%1_%2.pdf").arg(name).arg(k));
        if (!QFile::exists(file))
            return QStringLiteral("missing %1 among %2").arg(file, files.join(QLatin1Char(' ')));
        QStringList pages;
        for (int number : pdfSheetNumbers(file, dpi))
            pages << QString::number(number);
        documents << pages.join(QLatin1Char(' '));
    }
    return documents.join(QStringLiteral(" | "));
}

} // namespace TestSupport
