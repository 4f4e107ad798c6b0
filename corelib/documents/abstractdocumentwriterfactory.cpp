// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/abstractdocumentwriterfactory.h>

namespace VelorScan {

AbstractDocumentWriterFactory::~AbstractDocumentWriterFactory() = default;

} // namespace VelorScan
