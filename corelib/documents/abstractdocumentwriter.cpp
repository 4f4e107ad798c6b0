// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/abstractdocumentwriter.h>

namespace VelorScan {

// Keeps a writer's settings and last error text behind a private object, and gives the defaults
// that a concrete format may override. Setting a value just stores it for the getters to return.
// By default a page with text goes through write() without its text, and flush() does nothing.
class AbstractDocumentWriterPrivate
{
public:
    QString errorString;
    AbstractDocumentWriter::ImageCompression compression
        = AbstractDocumentWriter::ImageCompression::Automatic;
    int jpegQuality = AbstractDocumentWriter::defaultJpegQuality;
};

AbstractDocumentWriter::AbstractDocumentWriter()
    : d(std::make_unique<AbstractDocumentWriterPrivate>())
{ }

AbstractDocumentWriter::~AbstractDocumentWriter() = default;

void AbstractDocumentWriter::flush() { }

bool AbstractDocumentWriter::writePage(const QImage& image, const PageText&, QFileDevice* file)
{
    return write(image, file);
}

QString AbstractDocumentWriter::errorString() const { return d->errorString; }

void AbstractDocumentWriter::setErrorString(const QString& text) { d->errorString = text; }

int AbstractDocumentWriter::boundedJpegQuality(int quality) { return qBound(1, quality, 100); }

void AbstractDocumentWriter::setImageCompression(ImageCompression compression)
{
    d->compression = compression;
}

AbstractDocumentWriter::ImageCompression AbstractDocumentWriter::imageCompression() const
{
    return d->compression;
}

// Clamped before it is stored, so jpegQuality() stays within 1 to 100: 0 becomes 1 and 250 becomes
// 100.
void AbstractDocumentWriter::setJpegQuality(int quality) { d->jpegQuality = boundedJpegQuality(quality); }

int AbstractDocumentWriter::jpegQuality() const { return d->jpegQuality; }

} // namespace VelorScan
