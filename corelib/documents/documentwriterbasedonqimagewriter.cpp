// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documentwriterbasedonqimagewriter_p.h"

#include "documentwriterutils_p.h"

#include <QFileDevice>
#include <QImage>
#include <QImageWriter>

namespace VelorScan {

DocumentWriterBasedOnQImageWriter::DocumentWriterBasedOnQImageWriter(const QByteArray& format)
    : imageFormat(format)
{
}

DocumentWriterBasedOnQImageWriter::~DocumentWriterBasedOnQImageWriter() = default;

bool DocumentWriterBasedOnQImageWriter::supportsMultiplePages() const
{
    return false;
}

bool DocumentWriterBasedOnQImageWriter::open(QFileDevice*)
{
    return false;
}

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
    QImageWriter writer(file, imageFormat);
    if (!writer.write(image)) {
        setErrorString(writer.errorString());
        return false;
    }
    // Image plugins do not check every device write; a full disk shows up here.
    if (!flushFileDevice(file)) {
        setErrorString(file->errorString());
        return false;
    }
    return true;
}

QByteArray DocumentWriterBasedOnQImageWriter::format() const
{
    return imageFormat;
}

} // namespace VelorScan
