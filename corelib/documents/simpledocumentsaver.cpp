// SPDX-License-Identifier: LGPL-2.1-or-later
#include "simpledocumentsaver.h"

#include "documentsaverbase_p.h"

namespace VelorScan {

SimpleDocumentSaver::SimpleDocumentSaver(QObject* parent)
    : DocumentSaverBase(parent)
{ }

SimpleDocumentSaver::~SimpleDocumentSaver() = default;

bool SimpleDocumentSaver::appendPage(const QImage& page)
{
    Q_D(DocumentSaverBase);
    return d->appendPage(page);
}

} // namespace VelorScan
