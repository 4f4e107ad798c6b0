// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_PARTBREAKS_H
#define VELORSCANGUI_PARTBREAKS_H

#include <QObject>
#include <QPair>
#include <QVector>

namespace VelorScan {
class Document;
}

/// Where the pages of a Document split into separate documents: the places of the separator
/// sheets a scan found. A break lies between two pages and stays between the same
/// neighbours as pages are inserted, removed or moved elsewhere; a page put into a break's
/// place begins the next document. A break at the end waits for the page that comes next.
class PartBreaks : public QObject
{
    Q_OBJECT

public:
    explicit PartBreaks(VelorScan::Document* document, QObject* parent = nullptr);

    /// A new document begins at the page index (0 <= index <= pageCount()).
    void addBreak(int index);
    void clear();
    /// The pages that begin a document after the first, ascending.
    QVector<int> starts() const;
    /// The documents as (first page, page count), in order; one for a document without breaks,
    /// none for one without pages.
    QVector<QPair<int, int>> parts() const;

Q_SIGNALS:
    void changed();

private:
    void pageInserted(int index);
    void pageRemoved(int index);

    VelorScan::Document* m_document;
    QVector<int> m_breaks;
};

#endif
