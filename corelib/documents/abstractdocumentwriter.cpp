// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/abstractdocumentwriter.h>

namespace VelorScan {

class AbstractDocumentWriterPrivate
{
public:
    QString errorString;
};

AbstractDocumentWriter::AbstractDocumentWriter()
    : d(std::make_unique<AbstractDocumentWriterPrivate>())
{ }

AbstractDocumentWriter::~AbstractDocumentWriter() = default;

void AbstractDocumentWriter::flush() { }

QString AbstractDocumentWriter::errorString() const { return d->errorString; }

void AbstractDocumentWriter::setErrorString(const QString& text) { d->errorString = text; }

} // namespace VelorScan
