// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/simpledocumentsaver.h>

#include "documents/documentsaverbase_p.h"

namespace VelorScan {

// Forwards pages, with or without recognised text, to the d object inherited from the base class
// and returns its verdict unchanged; this class adds no state of its own.
SimpleDocumentSaver::SimpleDocumentSaver(QObject* parent)
    : DocumentSaverBase(parent)
{ }

SimpleDocumentSaver::~SimpleDocumentSaver() = default;

bool SimpleDocumentSaver::appendPage(const QImage& page) { return d->appendPage(page); }

bool SimpleDocumentSaver::appendPage(const QImage& page, const PageText& text)
{
    return d->appendPage(page, text);
}

} // namespace VelorScan
