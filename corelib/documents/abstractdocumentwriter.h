// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ABSTRACTDOCUMENTWRITER_H
#define VELORSCAN_ABSTRACTDOCUMENTWRITER_H

#include <VelorScan/velorscancore_export.h>

#include <QObject>
#include <QString>

#include <memory>

class QFileDevice;
class QImage;

namespace VelorScan {

class AbstractDocumentWriterPrivate;
struct PageText;

/// Turns page images into the bytes of one output format.
///
/// A writer works in one of two modes. In document mode open() binds it to one file and every
/// write(image, nullptr) adds a page to that file; the document is complete after flush() and the
/// writer's destruction. In single-file mode the writer is not bound and write(image, file) writes one
/// complete file holding that image only.
///
/// The writer never opens, closes or takes ownership of the files it is given; they must stay open
/// until the writer has been flushed and destroyed. A writer is used by one thread at a time.
/// On failure an operation returns false and errorString() says why.
class VELORSCANCORE_EXPORT AbstractDocumentWriter
{
    Q_GADGET

public:
    /// How page images are compressed where the format offers a choice: PDF pages, and files in
    /// the JPEG image format (quality only).
    enum class ImageCompression {
        /// Decided per page: 1-bit pages losslessly; grey and colour pages as JPEG, or losslessly
        /// where that is no larger (flat or synthetic pages).
        Automatic,
        /// Every page losslessly.
        Lossless,
        /// Grey and colour pages as JPEG; 1-bit pages stay lossless.
        Jpeg,
    };
    Q_ENUM(ImageCompression)
    /// The JPEG quality a writer starts with.
    static constexpr int defaultJpegQuality = 85;
    /// quality clamped to 1 to 100.
    static int boundedJpegQuality(int quality);

    virtual ~AbstractDocumentWriter();

    /// Whether the format can hold several pages in one file.
    virtual bool supportsMultiplePages() const = 0;

    /// Binds the writer to file for document mode; the file must be open.
    virtual bool open(QFileDevice* file) = 0;

    /// Writes one page: to file when the writer is not bound, else as the next page of the bound
    /// document. A null image is refused.
    virtual bool write(const QImage& image, QFileDevice* file) = 0;

    /// Writes one page as write() does, with the text recognised on it where the format can hold
    /// text (PDF: an invisible layer over the image, so the page can be searched and copied from).
    /// The boxes of text are in the image's pixels. By default the text is left out: write().
    virtual bool writePage(const QImage& image, const PageText& text, QFileDevice* file);

    /// Finishes the bound document where the format needs it; does nothing by default.
    virtual void flush();

    /// The text of the last failure; a later success does not clear it.
    QString errorString() const;

    /// Applies to the pages written from now on. Automatic by default.
    void setImageCompression(ImageCompression compression);
    /// The compression of the pages written from now on.
    ImageCompression imageCompression() const;
    /// JPEG quality, 1 to 100 (values outside are clamped); 85 by default.
    void setJpegQuality(int quality);
    /// The JPEG quality of the pages written from now on.
    int jpegQuality() const;

protected:
    AbstractDocumentWriter();
    /// Sets the text errorString() returns, for a failing subclass.
    void setErrorString(const QString& text);

private:
    Q_DISABLE_COPY(AbstractDocumentWriter)
    const std::unique_ptr<AbstractDocumentWriterPrivate> d;
};

} // namespace VelorScan

#endif
