// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_PAGESTRIP_H
#define VELORSCANGUI_PAGESTRIP_H

#include <QListWidget>

namespace VelorScan {
class Document;
}
class ImageScaler;

/// Thumbnails of the pages of a Document in their order, kept in step with the document's
/// signals. Selecting, moving and deleting act on the document.
class PageStrip : public QListWidget
{
    Q_OBJECT

public:
    PageStrip(VelorScan::Document* document, ImageScaler* scaler, QWidget* parent = nullptr);

    /// The selected page, -1 when none.
    int currentPage() const;
    void selectPage(int index);

public Q_SLOTS:
    void moveCurrentPage(int offset);
    void removeCurrentPage();

Q_SIGNALS:
    void currentPageChanged(int index);

private:
    void insertPage(int index);
    void removePage(int index);
    void updatePage(int index);
    void updateLabels();
    void thumbnailReady(qint64 cacheKey);

    VelorScan::Document* m_document;
    ImageScaler* m_scaler;
};

#endif
