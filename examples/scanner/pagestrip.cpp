// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pagestrip.h"
#include "imagescaler.h"

#include <VelorScan/document.h>

#include <QPainter>

namespace {

const int cacheKeyRole = Qt::UserRole + 1;

QIcon placeholderIcon()
{
    QPixmap pixmap(112, 160);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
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
    setMovement(QListView::Static);
    setIconSize(QSize(112, 160));
    setSpacing(6);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMinimumHeight(220);
    setAccessibleName(tr("Pages"));

    connect(m_document, &VelorScan::Document::pageInserted, this, &PageStrip::insertPage);
    connect(m_document, &VelorScan::Document::pageRemoved, this, &PageStrip::removePage);
    connect(m_document, &VelorScan::Document::pageChanged, this, &PageStrip::updatePage);
    connect(m_scaler, &ImageScaler::ready, this, [this](qint64 key, ImageScaler::Size size) {
        if (size == ImageScaler::Thumbnail)
            thumbnailReady(key);
    });
    connect(this, &QListWidget::currentRowChanged, this, &PageStrip::currentPageChanged);
    for (int i = 0; i < m_document->pageCount(); ++i)
        insertPage(i);
}

int PageStrip::currentPage() const { return currentRow(); }

void PageStrip::selectPage(int index)
{
    if (index >= 0 && index < count())
        setCurrentRow(index);
}

void PageStrip::insertPage(int index)
{
    auto* entry = new QListWidgetItem();
    insertItem(index, entry);
    updatePage(index);
    updateLabels();
}

void PageStrip::removePage(int index)
{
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
    entry->setData(cacheKeyRole, page.cacheKey());
    const QImage thumbnail = m_scaler->scaled(page, ImageScaler::Thumbnail);
    entry->setIcon(thumbnail.isNull() ? placeholderIcon() : QIcon(QPixmap::fromImage(thumbnail)));
    if (index == currentRow())
        Q_EMIT currentPageChanged(index);
}

void PageStrip::thumbnailReady(qint64 cacheKey)
{
    for (int i = 0; i < count(); ++i) {
        if (item(i)->data(cacheKeyRole).toLongLong() == cacheKey) {
            const QImage thumbnail = m_scaler->scaled(m_document->page(i), ImageScaler::Thumbnail);
            if (!thumbnail.isNull())
                item(i)->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
        }
    }
}

void PageStrip::updateLabels()
{
    for (int i = 0; i < count(); ++i) {
        const QImage& page = m_document->page(i);
        item(i)->setText(tr("Page %1").arg(i + 1));
        item(i)->setToolTip(tr("Page %1: %2 × %3 pixels").arg(i + 1).arg(page.width()).arg(page.height()));
    }
}

void PageStrip::moveCurrentPage(int offset)
{
    const int from = currentRow();
    const int to = from + offset;
    if (from < 0 || to < 0 || to >= count())
        return;
    if (m_document->movePage(from, to))
        setCurrentRow(to);
}

void PageStrip::removeCurrentPage()
{
    const int row = currentRow();
    if (row < 0)
        return;
    m_document->removePage(row);
    if (count() > 0)
        setCurrentRow(qMin(row, count() - 1));
}
