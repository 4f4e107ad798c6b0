// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/defaultdocumentwriterfactory.h>

#include "documents/djvudocumentwriter_p.h"
#include "documents/documentwriterbasedonqimagewriter_p.h"
#include "documents/pdfdocumentwriter_p.h"
#include "documents/tiffdocumentwriter_p.h"

#include <QImageWriter>

namespace VelorScan {

// Maps a format name, in lower case, to a new unbound writer, trying the dedicated formats first
// and Qt's image writers last, with null for a name that neither knows.
DefaultDocumentWriterFactory::DefaultDocumentWriterFactory() = default;

DefaultDocumentWriterFactory::~DefaultDocumentWriterFactory() = default;

std::unique_ptr<AbstractDocumentWriter> DefaultDocumentWriterFactory::create(const QString& format)
{
    const QByteArray key = format.toLower().toUtf8();
    if (key == "pdf")
        return std::make_unique<PdfDocumentWriter>();
    if (key == "tiff" || key == "tif")
        return std::make_unique<TiffDocumentWriter>();
    if (key == "djvu" || key == "djv")
        return std::make_unique<DjvuDocumentWriter>();
    // Asked last, because Qt's list can hold "tiff" too when that plugin is installed, and the
    // branch above must win for it.
    if (QImageWriter::supportedImageFormats().contains(key))
        return std::make_unique<DocumentWriterBasedOnQImageWriter>(key);
    return nullptr;
}

} // namespace VelorScan
