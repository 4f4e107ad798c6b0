// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/pdfdocumentwriter_p.h"

#include "documents/documentslog_p.h"
#include "documents/documentwriterutils_p.h"
#include "runtime/debug_p.h"

#include <KLocalizedString>
#include <QFileDevice>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

namespace VelorScan {

namespace {

QString notWritableErrorText() { return ki18n("The specified file must be open for writing").toString(); }

} // namespace

PdfDocumentWriter::PdfDocumentWriter() = default;

PdfDocumentWriter::~PdfDocumentWriter() { closeDocument(); }

bool PdfDocumentWriter::supportsMultiplePages() const { return true; }

void PdfDocumentWriter::closeDocument()
{
    // The painter must end before its device, which then writes the end of the file.
    painter.reset();
    pdfWriter.reset();
    documentFile.clear();
}

bool PdfDocumentWriter::acceptsFile(const QFileDevice* file)
{
    if (!file) {
        setErrorString(noFileErrorText());
        return false;
    }
    if (!file->isWritable()) {
        setErrorString(notWritableErrorText());
        return false;
    }
    return true;
}

bool PdfDocumentWriter::open(QFileDevice* file)
{
    closeDocument();
    if (!acceptsFile(file))
        return false;
    pdfWriter = std::make_unique<QPdfWriter>(file);
    documentFile = file;
    firstPage = true;
    return true;
}

bool PdfDocumentWriter::write(const QImage& image, QFileDevice* file)
{
    if (image.isNull()) {
        setErrorString(emptyImageErrorText());
        return false;
    }

    const bool documentMode = pdfWriter != nullptr;
    std::unique_ptr<QPdfWriter> singleWriter;
    std::unique_ptr<QPainter> singlePainter;
    QPdfWriter* target = pdfWriter.get();
    QFileDevice* output = documentFile.data();
    if (documentMode) {
        if (file)
            VELOR_WARNING(VelorScan::documentsLog)
                << "PdfDocumentWriter is configured to work with a single file, the specified "
                   "file will be ignored";
        if (!output) {
            setErrorString(noFileErrorText());
            return false;
        }
    } else {
        if (!acceptsFile(file))
            return false;
        singleWriter = std::make_unique<QPdfWriter>(file);
        target = singleWriter.get();
        output = file;
    }

    const double dotsPerMeterX = usableDotsPerMeterX(image);
    const double dotsPerMeterY = usableDotsPerMeterY(image);
    const double widthPoints = image.width() * 72.0 / dotsPerMeterX / 0.0254;
    const double heightPoints = image.height() * 72.0 / dotsPerMeterY / 0.0254;
    target->setPageSize(
        QPageSize(QSizeF(widthPoints, heightPoints), QPageSize::Point, QString(), QPageSize::ExactMatch));
    target->setPageMargins(QMarginsF(0, 0, 0, 0));
    // Below 40 dots per metre the mean would truncate to 0 dpi, which the PDF engine divides by.
    const int resolution = std::max(1, int((dotsPerMeterX + dotsPerMeterY) * 2.54 / 200.0));
    target->setResolution(resolution);

    QPainter* activePainter = painter.get();
    if (!documentMode) {
        singlePainter = std::make_unique<QPainter>();
        activePainter = singlePainter.get();
    } else if (!painter) {
        painter = std::make_unique<QPainter>();
        activePainter = painter.get();
    }
    if (!activePainter->isActive()) {
        if (!activePainter->begin(target)) {
            if (documentMode)
                painter.reset();
            setErrorString(ki18n("Can not start a PDF document").toString());
            return false;
        }
    } else if (!firstPage) {
        target->newPage();
    }
    if (documentMode)
        firstPage = false;

    // Page sizes are whole points and the resolution whole dots per inch, so the image is stretched
    // over the page as it came out: drawn at its pixel size it would overrun a 300 dpi page by a few
    // pixels and be cut off.
    const QRectF pagePoints = target->pageLayout().fullRectPoints();
    const QRectF pageRect(
        0, 0, pagePoints.width() * resolution / 72.0, pagePoints.height() * resolution / 72.0);
    activePainter->drawImage(pageRect, image);

    if (!documentMode) {
        singlePainter.reset();
        singleWriter.reset();
    }
    if (!flushFileDevice(output)) {
        setErrorString(output->errorString());
        return false;
    }
    return true;
}

} // namespace VelorScan
