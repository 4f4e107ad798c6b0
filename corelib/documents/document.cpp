// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/document.h>

#include "documents/documentslog_p.h"
#include "runtime/debug_p.h"
#include "runtime/quarterturn_p.h"

#include <QList>

#include <algorithm>
#include <numeric>

namespace VelorScan {

namespace {

/// One page and what is known about it; everything here moves with the page.
struct PageRecord
{
    QImage image;
    /// The blank-page test's share of dark pixels, 0..1.
    double darkRatio = 0.0;
    bool suspectedBlank = false;
    /// A separator sheet between two documents, and the barcode text that made it one.
    bool separator = false;
    QString separatorCode;
    /// The sheet detection found no sheet on the page, which is kept whole.
    bool sheetNotFound = false;
    /// The text recognised on the page, its boxes in the page's pixels.
    PageText text;
};

} // namespace

class DocumentPrivate
{
public:
    QList<PageRecord> pages;

    bool isIndex(int index) const { return index >= 0 && index < pages.size(); }
    /// The indexes of the pages whose record has the mark, in order.
    QVector<int> pagesMarked(bool PageRecord::*mark) const
    {
        QVector<int> result;
        for (int i = 0; i < pages.size(); ++i) {
            if (pages.at(i).*mark)
                result << i;
        }
        return result;
    }
    /// Puts the pages in a new order: the page at i becomes the one that was at order[i].
    void rearrange(Document* document, const QVector<int>& order);
};

namespace {

/// The order interleave() gives: position i takes the page that was at order[i].
QVector<int> interleaveOrder(int count, int frontCount, Document::BackOrder backOrder)
{
    const int backCount = count - frontCount;
    const auto back = [&](int sheet) {
        return backOrder == Document::BackOrder::Reversed ? count - 1 - sheet : frontCount + sheet;
    };
    QVector<int> order;
    order.reserve(count);
    const int pairs = std::min(frontCount, backCount);
    for (int sheet = 0; sheet < pairs; ++sheet)
        order << sheet << back(sheet);
    for (int sheet = pairs; sheet < frontCount; ++sheet)
        order << sheet;
    for (int sheet = pairs; sheet < backCount; ++sheet)
        order << back(sheet);
    return order;
}

QVector<int> inverted(const QVector<int>& order)
{
    QVector<int> result(order.size());
    for (int i = 0; i < order.size(); ++i)
        result[order[i]] = i;
    return result;
}

/// A box of a page of the given size where it lies once the page is turned clockwise by a quarter
/// turns.
QRect turnedBox(const QRect& box, const QSize& page, int quarterTurns)
{
    switch (quarterTurns) {
    case 1:
        return QRect(page.height() - box.top() - box.height(), box.left(), box.height(), box.width());
    case 2:
        return QRect(page.width() - box.left() - box.width(), page.height() - box.top() - box.height(),
            box.width(), box.height());
    case 3:
        return QRect(box.top(), page.width() - box.left() - box.width(), box.height(), box.width());
    default:
        return box;
    }
}

/// The page's text with its boxes turned as turnedByQuarters() turns the page's pixels.
PageText turnedText(PageText text, const QSize& page, int quarterTurns)
{
    for (TextBlock& block : text.blocks) {
        block.box = turnedBox(block.box, page, quarterTurns);
        for (TextLine& line : block.lines) {
            line.box = turnedBox(line.box, page, quarterTurns);
            line.rotation = (line.rotation + 90 * quarterTurns) % 360;
            for (TextWord& word : line.words)
                word.box = turnedBox(word.box, page, quarterTurns);
        }
    }
    return text;
}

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
    if (!d->isIndex(index))
        return emptyPage();
    return d->pages.at(index).image;
}

bool Document::insertPage(int index, const QImage& image)
{
    if (index < 0 || index > d->pages.size())
        return false;
    PageRecord record;
    record.image = image;
    d->pages.insert(index, record);
    Q_EMIT pageInserted(index);
    return true;
}

bool Document::appendPage(const QImage& image) { return insertPage(d->pages.size(), image); }

bool Document::changePage(int index, const QImage& image)
{
    if (!d->isIndex(index))
        return false;
    // The page is replaced by another image of it (a processed one): what is known stays.
    d->pages[index].image = image;
    Q_EMIT pageChanged(index);
    return true;
}

bool Document::removePage(int index)
{
    if (!d->isIndex(index))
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
    const PageRecord moved = d->pages.takeAt(from);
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

void DocumentPrivate::rearrange(Document* document, const QVector<int>& order)
{
    const QList<PageRecord> before = pages;
    QVector<int> changed;
    for (int i = 0; i < order.size(); ++i) {
        if (order[i] != i) {
            pages[i] = before[order[i]];
            changed << i;
        }
    }
    // Listeners see the whole new order at the first signal already.
    for (int index : qAsConst(changed))
        Q_EMIT document->pageChanged(index);
}

QVector<int> Document::interleavedOrder(int count, int frontCount, BackOrder order)
{
    if (frontCount < 0 || frontCount > count)
        return {};
    return interleaveOrder(count, frontCount, order);
}

bool Document::interleave(int frontCount, BackOrder order)
{
    if (frontCount < 0 || frontCount > d->pages.size())
        return false;
    d->rearrange(this, interleaveOrder(d->pages.size(), frontCount, order));
    return true;
}

bool Document::deinterleave(int frontCount, BackOrder order)
{
    if (frontCount < 0 || frontCount > d->pages.size())
        return false;
    d->rearrange(this, inverted(interleaveOrder(d->pages.size(), frontCount, order)));
    return true;
}

bool Document::reversePages(int first, int count)
{
    if (first < 0 || count < 0 || first > d->pages.size() || count > d->pages.size() - first)
        return false;
    QVector<int> order(d->pages.size());
    std::iota(order.begin(), order.end(), 0);
    std::reverse(order.begin() + first, order.begin() + first + count);
    d->rearrange(this, order);
    return true;
}

bool Document::rotatePage(int index, int degrees)
{
    if (!d->isIndex(index) || degrees % 90 != 0)
        return false;
    const int quarterTurns = ((degrees / 90) % 4 + 4) % 4;
    if (quarterTurns == 0)
        return true;
    PageRecord& record = d->pages[index];
    record.text = turnedText(record.text, record.image.size(), quarterTurns);
    record.image = turnedByQuarters(record.image, quarterTurns);
    Q_EMIT pageChanged(index);
    return true;
}

bool Document::rotateEverySecondPage()
{
    for (int index = 1; index < d->pages.size(); index += 2) {
        PageRecord& record = d->pages[index];
        record.text = turnedText(record.text, record.image.size(), 2);
        record.image = turnedByQuarters(record.image, 2);
    }
    for (int index = 1; index < d->pages.size(); index += 2)
        Q_EMIT pageChanged(index);
    return true;
}

const PageText& Document::pageText(int index) const
{
    static const PageText none;
    return d->isIndex(index) ? d->pages.at(index).text : none;
}

bool Document::setPageText(int index, const PageText& text)
{
    if (!d->isIndex(index))
        return false;
    d->pages[index].text = text;
    Q_EMIT pageChanged(index);
    return true;
}

bool Document::markSuspectedBlank(int index, double darkRatio)
{
    if (!d->isIndex(index))
        return false;
    PageRecord& record = d->pages[index];
    record.suspectedBlank = true;
    record.darkRatio = darkRatio;
    Q_EMIT pageChanged(index);
    return true;
}

bool Document::clearSuspectedBlank(int index)
{
    if (!d->isIndex(index))
        return false;
    PageRecord& record = d->pages[index];
    if (record.suspectedBlank) {
        record.suspectedBlank = false;
        Q_EMIT pageChanged(index);
    }
    return true;
}

bool Document::isSuspectedBlank(int index) const
{
    return d->isIndex(index) && d->pages.at(index).suspectedBlank;
}

double Document::darkRatio(int index) const { return d->isIndex(index) ? d->pages.at(index).darkRatio : 0.0; }

QVector<int> Document::suspectedBlankPages() const { return d->pagesMarked(&PageRecord::suspectedBlank); }

int Document::removeSuspectedBlankPages()
{
    const QVector<int> marked = suspectedBlankPages();
    // The last first, so every index announced is the page's index at that moment.
    for (auto it = marked.crbegin(); it != marked.crend(); ++it)
        removePage(*it);
    return marked.size();
}

bool Document::markSeparator(int index, const QString& code)
{
    if (!d->isIndex(index))
        return false;
    PageRecord& record = d->pages[index];
    record.separator = true;
    record.separatorCode = code;
    Q_EMIT pageChanged(index);
    return true;
}

bool Document::clearSeparator(int index)
{
    if (!d->isIndex(index))
        return false;
    PageRecord& record = d->pages[index];
    if (record.separator) {
        record.separator = false;
        record.separatorCode.clear();
        Q_EMIT pageChanged(index);
    }
    return true;
}

bool Document::isSeparator(int index) const { return d->isIndex(index) && d->pages.at(index).separator; }

QString Document::separatorCode(int index) const
{
    return d->isIndex(index) ? d->pages.at(index).separatorCode : QString();
}

QVector<int> Document::separatorPages() const { return d->pagesMarked(&PageRecord::separator); }

bool Document::markSheetNotFound(int index)
{
    if (!d->isIndex(index))
        return false;
    d->pages[index].sheetNotFound = true;
    Q_EMIT pageChanged(index);
    return true;
}

bool Document::isSheetNotFound(int index) const
{
    return d->isIndex(index) && d->pages.at(index).sheetNotFound;
}

QString Document::errorString() const { return QString(); }

} // namespace VelorScan
