// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/document.h>

#include "documents/documentslog_p.h"
#include "runtime/debug_p.h"

#include <QList>

namespace VelorScan {

class DocumentPrivate
{
public:
    QList<QImage> pages;
};

namespace {

const QImage& emptyPage()
{
    static const QImage empty;
    return empty;
}

} // namespace

Document::Document(QObject* parent)
    : QObject(parent)
    , d(new DocumentPrivate)
{ }

Document::~Document() = default;

int Document::pageCount() const { return d->pages.size(); }

const QImage& Document::page(int index) const
{
    if (index < 0 || index >= d->pages.size())
        return emptyPage();
    return d->pages.at(index);
}

bool Document::insertPage(int index, const QImage& image)
{
    if (index < 0 || index > d->pages.size())
        return false;
    d->pages.insert(index, image);
    Q_EMIT pageInserted(index);
    return true;
}

bool Document::appendPage(const QImage& image) { return insertPage(d->pages.size(), image); }

bool Document::changePage(int index, const QImage& image)
{
    if (index < 0 || index >= d->pages.size())
        return false;
    d->pages[index] = image;
    Q_EMIT pageChanged(index);
    return true;
}

bool Document::removePage(int index)
{
    if (index < 0 || index >= d->pages.size())
        return false;
    d->pages.removeAt(index);
    Q_EMIT pageRemoved(index);
    return true;
}

bool Document::movePage(int from, int to)
{
    const int count = d->pages.size();
    if (from < 0 || from >= count || to < 0 || to >= count)
        return false;
    const QImage moved = d->pages.takeAt(from);
    Q_EMIT pageRemoved(from);
    d->pages.insert(to, moved);
    Q_EMIT pageInserted(to);
    return true;
}

void Document::getPageAsync(int index, std::function<void(const QImage&)> callback)
{
    if (!callback) {
        VELOR_WARNING(VelorScan::documentsLog) << "Document::getPageAsync called without a callback, ignored";
        return;
    }
    // Posted even on the owner's thread, so the page is read when the call runs; the call
    // is dropped with the document if the document goes first.
    QMetaObject::invokeMethod(
        this, [this, index, callback = std::move(callback)]() { callback(page(index)); },
        Qt::QueuedConnection);
}

QString Document::errorString() const { return QString(); }

} // namespace VelorScan
