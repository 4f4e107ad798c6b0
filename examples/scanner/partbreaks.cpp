// SPDX-License-Identifier: LGPL-2.1-or-later
#include "partbreaks.h"

#include <VelorScan/document.h>

#include <algorithm>

// Keeps the page indexes at which new documents begin and shifts them as pages are inserted or
// removed. m_breaks stays ascending and free of duplicates, which starts() and parts() build on.
// Listeners of changed() read the result through those two.
PartBreaks::PartBreaks(VelorScan::Document* document, QObject* parent)
    : QObject(parent)
    , m_document(document)
{
    connect(m_document, &VelorScan::Document::pageInserted, this, &PartBreaks::pageInserted);
    connect(m_document, &VelorScan::Document::pageRemoved, this, &PartBreaks::pageRemoved);
}

void PartBreaks::addBreak(int index)
{
    // An index equal to the page count is allowed: the break waits for the next page.
    if (index < 0 || index > m_document->pageCount() || m_breaks.contains(index))
        return;
    m_breaks.insert(std::lower_bound(m_breaks.begin(), m_breaks.end(), index), index);
    Q_EMIT changed();
}

void PartBreaks::clear()
{
    if (m_breaks.isEmpty())
        return;
    m_breaks.clear();
    Q_EMIT changed();
}

QVector<int> PartBreaks::starts() const
{
    QVector<int> result;
    for (int index : m_breaks) {
        // Breaks at 0 or at the end are left out, as they would cut off an empty part.
        if (index > 0 && index < m_document->pageCount() && (result.isEmpty() || result.last() != index))
            result.append(index);
    }
    return result;
}

QVector<QPair<int, int>> PartBreaks::parts() const
{
    QVector<QPair<int, int>> result;
    const int count = m_document->pageCount();
    int first = 0;
    // With 5 pages and a start at 2, the parts are (0, 2) and (2, 3).
    for (int start : starts()) {
        result.append({ first, start - first });
        first = start;
    }
    if (first < count)
        result.append({ first, count - first });
    return result;
}

// A page inserted at a break's place begins the document that follows it.
void PartBreaks::pageInserted(int index)
{
    bool moved = false;
    for (int& at : m_breaks) {
        if (at > index) {
            ++at;
            moved = true;
        }
    }
    // A break at this very index does not move but may have just gained its page, so starts() can
    // differ.
    if (moved || m_breaks.contains(index))
        Q_EMIT changed();
}

// The page after a removed first page begins its document; two breaks that meet are one.
void PartBreaks::pageRemoved(int index)
{
    bool moved = false;
    for (int& at : m_breaks) {
        if (at > index) {
            --at;
            moved = true;
        }
    }
    // Breaks 3 and 4 both become 3 when page 3 goes; order is kept, so equal ones are neighbours.
    m_breaks.erase(std::unique(m_breaks.begin(), m_breaks.end()), m_breaks.end());
    if (moved)
        Q_EMIT changed();
}
