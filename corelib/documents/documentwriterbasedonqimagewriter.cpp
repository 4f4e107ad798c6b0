// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/documentwriterbasedonqimagewriter_p.h"

#include "documents/documentwriterutils_p.h"

#include <QBuffer>
#include <QFileDevice>
#include <QImage>
#include <QImageWriter>

namespace VelorScan {

DocumentWriterBasedOnQImageWriter::DocumentWriterBasedOnQImageWriter(const QByteArray& format)
    : imageFormat(format)
{ }

DocumentWriterBasedOnQImageWriter::~DocumentWriterBasedOnQImageWriter() = default;

bool DocumentWriterBasedOnQImageWriter::supportsMultiplePages() const { return false; }

bool DocumentWriterBasedOnQImageWriter::open(QFileDevice*) { return false; }

bool DocumentWriterBasedOnQImageWriter::write(const QImage& image, QFileDevice* file)
{
    if (image.isNull()) {
        setErrorString(emptyImageErrorText());
        return false;
    }
    if (!file) {
        setErrorString(noFileErrorText());
        return false;
    }
    // Encoded in memory first: image plugins do not check every device write, and libpng leaks its row
    // table when a write fails. The file then gets the bytes in one checked write.
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, imageFormat);
    if (imageFormat == "jpeg" || imageFormat == "jpg") {
        writer.setQuality(jpegQuality());
        writer.setOptimizedWrite(true);
    }
    if (!writer.write(image)) {
        setErrorString(writer.errorString());
        return false;
    }
    const QByteArray& bytes = encoded.data();
    if (!writeAll(file, bytes) || !flushFileDevice(file)) {
        setErrorString(writeFailureReason(file));
        return false;
    }
    return true;
}

QByteArray DocumentWriterBasedOnQImageWriter::format() const { return imageFormat; }

} // namespace VelorScan
