// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENT_H
#define VELORSCAN_DOCUMENT_H

#include <VelorScan/pagetext.h>
#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace VelorScan {

class DocumentPrivate;

/// The ordered pages of one scanned document, kept in memory.
///
/// All operations belong to the thread that owns the document; pages are implicitly
/// shared images, so storing one does not copy its pixels. A rejected index is reported
/// by the bool result alone and changes nothing.
///
/// Besides its image each page carries what the application learnt about it: whether the
/// blank-page test suspected it of being blank, with its share of dark pixels, and whether it
/// is a separator sheet between two documents of a batch, and whether the sheet detection found
/// no sheet on it. These travel with the page through every move and rearrangement.
///
/// The rearranging operations (interleave(), reversePages(), rotatePage(),
/// rotateEverySecondPage()) are each undone by an inverse call named in their comment. They
/// announce themselves with pageChanged(index) for every index whose page changed, in
/// ascending order, once the whole change is made.
class VELORSCANCORE_EXPORT Document : public QObject
{
    Q_OBJECT
public:
    /// The order the second run of pages (the backs) of a two-sided stack came in.
    enum class BackOrder {
        /// Last sheet first, as a stack turned over after the fronts gives them.
        Reversed,
        /// First sheet first, as a feeder that turns each sheet gives them.
        AsScanned,
    };
    Q_ENUM(BackOrder)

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

    /**
     * Interleaves two runs of pages: the first frontCount pages are the fronts of the sheets,
     * the rest their backs in order. Afterwards the pages read front 1, back 1, front 2, ...;
     * when the runs differ in length the pages left over from the longer run follow at the end
     * in their order, so nothing is lost. False for frontCount outside 0..pageCount().
     * Undone by deinterleave() with the same frontCount and order.
     */
    bool interleave(int frontCount, BackOrder order);
    /// The order interleave() puts count pages in: the page at position i comes from
    /// order[i]. Empty for frontCount outside 0..count.
    static QVector<int> interleavedOrder(int count, int frontCount, BackOrder order);
    /// The inverse of interleave(): the fronts first, then the backs in the order given.
    bool deinterleave(int frontCount, BackOrder order);
    /// Reverses the order of count pages from first; its own inverse. False unless the range
    /// lies inside the document (count 0 is an empty range).
    bool reversePages(int first, int count);
    /**
     * Turns the page clockwise by degrees, a multiple of 90 (negative turns anticlockwise),
     * moving pixels without resampling; the format and the resolution stay (the two axes
     * swap for a quarter turn). False for another angle. Undone by rotatePage(index, -degrees).
     */
    bool rotatePage(int index, int degrees);
    /// Turns the second, fourth, ... page by 180 degrees: the backs of sheets a feeder turned
    /// over their short edge. Its own inverse; true also for a document of fewer than two pages.
    bool rotateEverySecondPage();

    /// The text recognised on the page, its boxes in the page's pixels; empty when none was set,
    /// or out of range. It moves with the page, turns with it (rotatePage) and stays when the
    /// image is replaced (changePage). The reference stays valid until the page is changed.
    const PageText& pageText(int index) const;
    /// Sets the page's recognised text, which savers write into formats that hold text; emits
    /// pageChanged(index).
    bool setPageText(int index, const PageText& text);

    /// Marks the page as suspected of being blank, with its share of dark pixels (0..1);
    /// emits pageChanged(index).
    bool markSuspectedBlank(int index, double darkRatio);
    /// Takes the mark off a page (it is kept), keeping its ratio; emits pageChanged(index)
    /// when the page was marked.
    bool clearSuspectedBlank(int index);
    /// Whether the page is marked as suspected blank; false out of range.
    bool isSuspectedBlank(int index) const;
    /// The page's share of dark pixels (0..1) as the blank-page test measured it; 0 when it was
    /// never given, or out of range.
    double darkRatio(int index) const;
    /// The indexes of the pages marked as suspected blank, ascending.
    QVector<int> suspectedBlankPages() const;
    /// Removes every page marked as suspected blank, the last first, emitting pageRemoved for
    /// each; returns how many were removed.
    int removeSuspectedBlankPages();

    /// Marks the page as a separator sheet: the documents of a batch end before it and begin
    /// after it, and it is no page of either. code is the text of the barcode that made it one
    /// (empty for a blank sheet). Emits pageChanged(index).
    bool markSeparator(int index, const QString& code = QString());
    /// Takes the separator mark off a page; emits pageChanged(index) when the page was marked.
    bool clearSeparator(int index);
    /// Whether the page is marked as a separator sheet; false out of range.
    bool isSeparator(int index) const;
    /// The barcode text of a separator page; empty for a blank separator, another page, or out
    /// of range.
    QString separatorCode(int index) const;
    /// The indexes of the separator pages, ascending.
    QVector<int> separatorPages() const;

    /// Marks the page as one on which the sheet detection found no sheet, so that it is the page
    /// as scanned, whole. Emits pageChanged(index).
    bool markSheetNotFound(int index);
    /// Whether the page is marked as one without a sheet found; false out of range.
    bool isSheetNotFound(int index) const;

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
