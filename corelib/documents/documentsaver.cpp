// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/documentsaver.h>

#include "documents/documentsaverbase_p.h"
#include <VelorScan/document.h>

#include <KLocalizedString>

namespace VelorScan {

DocumentSaver::DocumentSaver(QObject* parent)
    : DocumentSaverBase(parent)
{ }

DocumentSaver::~DocumentSaver() = default;

bool DocumentSaver::save(const QDir& directory, const QString& fileName, const QString& format,
    bool multiPage, const Document& document)
{
    if (!d->active) {
        // Checked before begin, which would already truncate an existing multi-page file.
        if (document.pageCount() == 0) {
            d->setError(ki18n("the document has no pages").toString());
            return false;
        }
        for (int i = 0; i < document.pageCount(); ++i) {
            if (document.page(i).isNull()) {
                d->setError(ki18n("page %1 of the document is empty").subs(i + 1).toString());
                return false;
            }
        }
    }
    if (!d->begin(directory, fileName, format, multiPage, 1, 1))
        return false;
    // The images are shared with the document, so later edits of it do not reach this run.
    for (int i = 0; i < document.pageCount(); ++i)
        d->appendPage(document.page(i), document.pageText(i));
    d->end();
    return true;
}

} // namespace VelorScan
