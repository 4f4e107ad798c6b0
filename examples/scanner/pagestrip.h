// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_PAGESTRIP_H
#define VELORSCANGUI_PAGESTRIP_H

#include <QListWidget>

namespace VelorScan {
class Document;
}
class ImageScaler;

/// Thumbnails of the pages of a Document in their order, each with its number, kept in step
/// with the document's signals. A page suspected of being blank is shown dimmed, with its share of
/// dark pixels, until it is kept or dropped. A page dragged to another place asks for the move
/// (moveRequested); a double click asks to see the page large (openRequested). A run of pages
/// is selected with Shift, for the page menu's reversing.
class PageStrip : public QListWidget
{
    Q_OBJECT

public:
    PageStrip(VelorScan::Document* document, ImageScaler* scaler, QWidget* parent = nullptr);

    /// The selected page, -1 when none.
    int currentPage() const;
    void selectPage(int index);
    /// Selects count pages from first, as a click and a Shift+click do.
    void selectRange(int first, int count);
    /// The first pages of the documents after the first (their labels say so), ascending.
    void setPartStarts(const QVector<int>& starts);
    /// The selected pages as (first, count); the current page alone when one is selected.
    QPair<int, int> selectedRange() const;

Q_SIGNALS:
    void currentPageChanged(int index);
    void moveRequested(int from, int to);
    void openRequested(int index);

protected:
    void dropEvent(QDropEvent* event) override;

private:
    void insertPage(int index);
    void removePage(int index);
    void updatePage(int index);
    void updateLabels();
    void thumbnailReady(qint64 cacheKey);
    QIcon iconFor(int index, const QImage& thumbnail) const;
    void updateText(int index);

    VelorScan::Document* m_document;
    ImageScaler* m_scaler;
    QVector<int> m_partStarts;
};

#endif
