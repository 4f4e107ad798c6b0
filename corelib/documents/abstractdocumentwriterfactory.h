// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_ABSTRACTDOCUMENTWRITERFACTORY_H
#define VELORSCAN_ABSTRACTDOCUMENTWRITERFACTORY_H

#include <VelorScan/abstractdocumentwriter.h>
#include <VelorScan/velorscancore_export.h>

#include <memory>

namespace VelorScan {

/// Makes the document writer for a format name. The savers call create() on their own thread.
class VELORSCANCORE_EXPORT AbstractDocumentWriterFactory
{
public:
    virtual ~AbstractDocumentWriterFactory();

    /// A new writer in single-file mode, or null when the format is not supported.
    virtual std::unique_ptr<AbstractDocumentWriter> create(const QString& format) = 0;

protected:
    AbstractDocumentWriterFactory() = default;

private:
    Q_DISABLE_COPY(AbstractDocumentWriterFactory)
};

} // namespace VelorScan

#endif
