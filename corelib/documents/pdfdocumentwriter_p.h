// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PDFDOCUMENTWRITER_P_H
#define VELORSCAN_PDFDOCUMENTWRITER_P_H

#include <VelorScan/abstractdocumentwriter.h>

#include <QPointer>

#include <memory>

class QPainter;
class QPdfWriter;

namespace VelorScan {

/// One PDF page per image, sized from the image's dots per metre so the image fills it.
/// In document mode the file is completed when the writer is destroyed or opened again.
class PdfDocumentWriter : public AbstractDocumentWriter
{
public:
    PdfDocumentWriter();
    ~PdfDocumentWriter() override;

    bool supportsMultiplePages() const override;
    bool open(QFileDevice* file) override;
    bool write(const QImage& image, QFileDevice* file) override;

private:
    void closeDocument();
    /// A file pages can be written to; false with the error text set otherwise.
    bool acceptsFile(const QFileDevice* file);

    std::unique_ptr<QPdfWriter> pdfWriter;
    std::unique_ptr<QPainter> painter;
    QPointer<QFileDevice> documentFile;
    bool firstPage = true;
};

} // namespace VelorScan

#endif
