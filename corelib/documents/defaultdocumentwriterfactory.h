// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEFAULTDOCUMENTWRITERFACTORY_H
#define VELORSCAN_DEFAULTDOCUMENTWRITERFACTORY_H

#include <VelorScan/abstractdocumentwriterfactory.h>
#include <VelorScan/velorscancore_export.h>

namespace VelorScan {

/// The built-in writers: "pdf", "tiff" or "tif", "djvu" or "djv", and every format QImageWriter
/// supports. Names are compared in lower case and are not trimmed. Stateless and thread-safe.
///
/// PDF pages are painted with QPainter and need a QGuiApplication (the offscreen platform will do).
/// DjVu pages are encoded with c44 and cjb2 and bundled with djvm from DjVuLibre, found on PATH.
class VELORSCANCORE_EXPORT DefaultDocumentWriterFactory : public AbstractDocumentWriterFactory
{
public:
    DefaultDocumentWriterFactory();
    ~DefaultDocumentWriterFactory() override;

    std::unique_ptr<AbstractDocumentWriter> create(const QString& format) override;
};

} // namespace VelorScan

#endif
