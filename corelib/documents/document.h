// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENT_H
#define VELORSCAN_DOCUMENT_H

#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace VelorScan {

class DocumentPrivate;

/// The ordered pages of one scanned document, kept in memory.
///
/// All operations belong to the thread that owns the document; pages are implicitly
/// shared images, so storing one does not copy its pixels. A rejected index is reported
/// by the bool result alone and changes nothing.
class VELORSCANCORE_EXPORT Document : public QObject
{
    Q_OBJECT
public:
    /// An empty document.
    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    /// The number of pages.
    int pageCount() const;

    /// The page at index, or a shared null image when index is out of range. The reference
    /// stays valid until that page is changed, moved or removed.
    const QImage& page(int index) const;

    /// Inserts before index (0 <= index <= pageCount()) and emits pageInserted(index); false,
    /// changing nothing, for another index. The other editing calls answer the same way.
    bool insertPage(int index, const QImage& image);
    /// Adds a page at the end and emits pageInserted(); always true.
    bool appendPage(const QImage& image);
    /// Replaces the page (0 <= index < pageCount()) and emits pageChanged(index).
    bool changePage(int index, const QImage& image);
    /// Removes the page (0 <= index < pageCount()) and emits pageRemoved(index).
    bool removePage(int index);
    /// Moves a page; listeners see pageRemoved(from) followed by pageInserted(to).
    /// Both indexes must be valid indexes of the document before the move.
    bool movePage(int from, int to);

    /// Calls callback on the document's thread, always after this function returned, with the
    /// page found at index when the call runs (a null image if there is none by then).
    /// The owning thread must run an event loop. An empty callback is ignored.
    void getPageAsync(int index, std::function<void(const QImage&)> callback);

    /// Always empty: the only failures are rejected indexes.
    QString errorString() const;

Q_SIGNALS:
    /// A page was inserted at index.
    void pageInserted(int index);
    /// The page at index was removed.
    void pageRemoved(int index);
    /// The page at index was replaced.
    void pageChanged(int index);
    /// Declared for callers; the library never emits it.
    void errorOccurred();

private:
    const std::unique_ptr<DocumentPrivate> d;
};

} // namespace VelorScan

#endif
