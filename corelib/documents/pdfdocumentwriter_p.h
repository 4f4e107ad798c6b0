// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PDFDOCUMENTWRITER_P_H
#define VELORSCAN_PDFDOCUMENTWRITER_P_H

#include <VelorScan/abstractdocumentwriter.h>

#include <QByteArray>

#include <memory>

namespace VelorScan {

class PdfOutput;
struct EncodedImage;

/// One PDF page per image, sized from the image's dots per metre so the image fills it. Each page
/// holds one image stored as what it is: a 1-bit page as a 1-bit image (CCITT Group 4, or Flate
/// where that is smaller), a grey page as an
/// 8-bit grey image and a colour page as RGB, grey and colour as JPEG or losslessly (Flate with PNG
/// predictors) as imageCompression() says. In document mode the file is completed by flush(), by
/// the writer's destruction or by open() on another file.
class PdfDocumentWriter : public AbstractDocumentWriter
{
public:
    PdfDocumentWriter();
    ~PdfDocumentWriter() override;

    bool supportsMultiplePages() const override;
    bool open(QFileDevice* file) override;
    bool write(const QImage& image, QFileDevice* file) override;
    /// A page with text gets an invisible text layer over its image, one glyphless font for the
    /// whole document; a page without text is the image alone.
    bool writePage(const QImage& image, const PageText& text, QFileDevice* file) override;
    void flush() override;

    /// How a page was stored, for tests and benchmarks.
    enum class Encoding { None, Bilevel, BilevelGroup4, GreyFlate, GreyJpeg, ColourFlate, ColourJpeg };
    Encoding lastEncoding() const;

private:
    bool acceptsFile(const QFileDevice* file);
    bool completeDocument();
    EncodedImage encodePage(const QImage& image);

    std::unique_ptr<PdfOutput> document;
    Encoding encoding = Encoding::None;
};

} // namespace VelorScan

#endif
