// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pagestrip.h"
#include "imagescaler.h"

#include <VelorScan/document.h>

#include <KLocalizedString>

#include <QDropEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// Shows a document's pages as a single row of list items that mirrors the document's signals.
// Inserting or changing a page stores its image's cache key in the item and asks the scaler for a
// thumbnail; a placeholder stands in until the scaler's ready signal brings the item with that key
// up to date. Item rows equal page indexes, which the whole class relies on, so a drop only emits
// moveRequested() and leaves the items alone. Labels depend on position and are rewritten after an
// insertion or a removal.
const int cacheKeyRole = Qt::UserRole + 1;
const QSize iconEdge(84, 116);

QIcon placeholderIcon()
{
    QPixmap pixmap(iconEdge);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    // drawRect() with a one-pixel pen reaches one pixel past the rectangle's right and bottom, so
    // it is shrunk to keep the outline inside.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

} // namespace

PageStrip::PageStrip(VelorScan::Document* document, ImageScaler* scaler, QWidget* parent)
    : QListWidget(parent)
    , m_document(document)
    , m_scaler(scaler)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Snap);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setIconSize(iconEdge);
    // Room for the thumbnail and its number below it, so that the label is never cut.
    setGridSize(QSize(iconEdge.width() + 40, iconEdge.height() + fontMetrics().height() + 14));
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One grid row plus the horizontal scroll bar and the frame, so that a scroll bar appearing
    // does not cover the labels.
    setFixedHeight(gridSize().height() + horizontalScrollBar()->sizeHint().height() + 2 * frameWidth() + 4);
    setAccessibleName(i18n("Pages"));

    connect(m_document, &VelorScan::Document::pageInserted, this, &PageStrip::insertPage);
    connect(m_document, &VelorScan::Document::pageRemoved, this, &PageStrip::removePage);
    connect(m_document, &VelorScan::Document::pageChanged, this, &PageStrip::updatePage);
    // The scaler announces other sizes too; only thumbnails concern the strip.
    connect(m_scaler, &ImageScaler::ready, this, [this](qint64 key, ImageScaler::Size size) {
        if (size == ImageScaler::Thumbnail)
            thumbnailReady(key);
    });
    connect(this, &QListWidget::currentRowChanged, this, &PageStrip::currentPageChanged);
    connect(this, &QListWidget::itemDoubleClicked, this,
        [this](QListWidgetItem* entry) { Q_EMIT openRequested(row(entry)); });
    // Pages already in the document were inserted before the connections above, so they are added
    // by hand.
    for (int i = 0; i < m_document->pageCount(); ++i)
        insertPage(i);
}

int PageStrip::currentPage() const { return currentRow(); }

void PageStrip::selectPage(int index)
{
    if (index >= 0 && index < count())
        setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void PageStrip::selectRange(int first, int count)
{
    // A run that does not fit entirely is ignored, not shortened: with 5 pages, first 3 and count
    // 3 would end at 6.
    if (first < 0 || count < 1 || first + count > this->count())
        return;
    // Clears the old selection and makes the first page current; the loop then adds the rest to
    // it.
    setCurrentRow(first, QItemSelectionModel::ClearAndSelect);
    for (int i = first + 1; i < first + count; ++i)
        item(i)->setSelected(true);
}

void PageStrip::setPartStarts(const QVector<int>& starts)
{
    if (starts == m_partStarts)
        return;
    m_partStarts = starts;
    updateLabels();
}

QPair<int, int> PageStrip::selectedRange() const
{
    // These starting values lose to any selected row, and last stays -1 when nothing is selected.
    int first = count();
    int last = -1;
    for (const QListWidgetItem* entry : selectedItems()) {
        first = qMin(first, row(entry));
        last = qMax(last, row(entry));
    }
    // Without a selection the current page counts as a run of one; without a current page the run
    // is (0, 0).
    if (last < 0)
        return currentRow() >= 0 ? qMakePair(currentRow(), 1) : qMakePair(0, 0);
    // Selected rows 2 to 4 give (2, 3). Contiguous selection leaves no gaps between the two ends.
    return { first, last - first + 1 };
}

// The document moves the page; the strip follows its signals instead of moving the item
// itself.
void PageStrip::dropEvent(QDropEvent* event)
{
    const int from = currentRow();
    QListWidgetItem* target = itemAt(event->pos());
    // A drop beside the items means the end of the strip.
    const int to = target ? row(target) : count() - 1;
    // A drag that ended as a move would make the view remove the dragged item itself, and the rows
    // would no longer match the document.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (from >= 0 && to >= 0 && from != to)
        Q_EMIT moveRequested(from, to);
}

void PageStrip::insertPage(int index)
{
    auto* entry = new QListWidgetItem();
    entry->setTextAlignment(Qt::AlignHCenter);
    // The list takes ownership of the item. It must be in place before updatePage(), which looks
    // it up by row.
    insertItem(index, entry);
    updatePage(index);
    // The pages after the new one have moved up by one, so their numbers change too.
    updateLabels();
}

void PageStrip::removePage(int index)
{
    // takeItem() hands ownership back to the caller, hence the delete.
    delete takeItem(index);
    updateLabels();
    if (count() == 0)
        Q_EMIT currentPageChanged(-1);
}

void PageStrip::updatePage(int index)
{
    QListWidgetItem* entry = item(index);
    if (!entry)
        return;
    const QImage& page = m_document->page(index);
    // Remembers which image the item stands for, so that thumbnailReady() can find it when the
    // scaler is done.
    entry->setData(cacheKeyRole, page.cacheKey());
    entry->setIcon(iconFor(index, m_scaler->scaled(page, ImageScaler::Thumbnail)));
    updateText(index);
    // The row is the same but its picture is not, so listeners are told again.
    if (index == currentRow())
        Q_EMIT currentPageChanged(index);
}

// A thumbnail of an image that has since been replaced matches no item and is dropped. The loop
// runs on after a match, because pages sharing one image also share its key.
void PageStrip::thumbnailReady(qint64 cacheKey)
{
    for (int i = 0; i < count(); ++i) {
        if (item(i)->data(cacheKeyRole).toLongLong() == cacheKey) {
            const QImage thumbnail = m_scaler->scaled(m_document->page(i), ImageScaler::Thumbnail);
            if (!thumbnail.isNull())
                item(i)->setIcon(iconFor(i, thumbnail));
        }
    }
}

// A page suspected of being blank, or a separator, is shown faded, so that it stands out.
QIcon PageStrip::iconFor(int index, const QImage& thumbnail) const
{
    if (thumbnail.isNull())
        return placeholderIcon();
    if (!m_document->isSuspectedBlank(index) && !m_document->isSeparator(index))
        return QIcon(QPixmap::fromImage(thumbnail));
    // A new pixmap has undefined content, so it is filled first; the thumbnail at 35% opacity then
    // fades towards white.
    QPixmap faded(thumbnail.size());
    faded.fill(Qt::white);
    QPainter painter(&faded);
    painter.setOpacity(0.35);
    painter.drawImage(0, 0, thumbnail);
    return QIcon(faded);
}

// Picks the label by precedence: separator, suspected blank, first page of a later document,
// ordinary page. Each branch sets text, tooltip and colour, so nothing remains from an earlier
// state.
void PageStrip::updateText(int index)
{
    const QImage& page = m_document->page(index);
    if (m_document->isSeparator(index)) {
        // Only while a two-sided run goes on: a blank side separates when its other side is
        // blank too, which the run knows at its end.
        const bool barcode = !m_document->separatorCode(index).isEmpty();
        item(index)->setText(barcode ? i18nc("page number", "%1 · separator", index + 1)
                                     : i18nc("page number", "%1 · separator?", index + 1));
        item(index)->setToolTip(barcode
                ? i18n("Page %1 is a separator sheet (barcode %2): the document ends here, and the sheet "
                       "is not saved.",
                    index + 1, m_document->separatorCode(index))
                : i18n("Page %1 is blank: if the other side of its sheet is blank too, the sheet is a "
                       "separator and is not saved.",
                    index + 1));
        item(index)->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    } else if (m_document->isSuspectedBlank(index)) {
        // The ratio is a fraction: 0.0123 is shown as 1.2, with the locale's decimal sign.
        const QString ratio = QLocale().toString(m_document->darkRatio(index) * 100, 'f', 1);
        item(index)->setText(
            i18nc("page number, then its share of dark pixels", "%1 · blank? %2%", index + 1, ratio));
        item(index)->setToolTip(
            i18n("Page %1 looks blank: %2% of it is dark. Keep it or drop it.", index + 1, ratio));
        item(index)->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    } else if (m_partStarts.contains(index)) {
        // Counts the starts up to and including this page, plus one for the first document, which
        // has no entry. With starts 3 and 7, page index 7 gives 2 + 1 = document 3. The search
        // needs m_partStarts ascending.
        const int part
            = int(std::upper_bound(m_partStarts.cbegin(), m_partStarts.cend(), index) - m_partStarts.cbegin())
            + 1;
        item(index)->setText(
            i18nc("page number, then the document it begins", "%1 · document %2", index + 1, part));
        item(index)->setToolTip(
            i18n("Page %1 begins document %2: a separator sheet lay before it. %3 × %4 pixels", index + 1,
                part, page.width(), page.height()));
        item(index)->setForeground(palette().color(QPalette::Link));
    } else {
        item(index)->setText(QString::number(index + 1));
        item(index)->setToolTip(i18n("Page %1: %2 × %3 pixels", index + 1, page.width(), page.height()));
        item(index)->setForeground(palette().color(QPalette::Text));
    }
}

void PageStrip::updateLabels()
{
    for (int i = 0; i < count(); ++i)
        updateText(i);
}
