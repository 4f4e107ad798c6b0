// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SIMPLEDOCUMENTSAVER_H
#define VELORSCAN_SIMPLEDOCUMENTSAVER_H

#include <VelorScan/documentsaverbase.h>

#include <VelorScan/pagetext.h>

#include <QImage>

namespace VelorScan {

/// A saver fed one page at a time, for instance as a scanner delivers them.
class VELORSCANCORE_EXPORT SimpleDocumentSaver : public DocumentSaverBase
{
    Q_OBJECT
public:
    /// A saver without a run.
    explicit SimpleDocumentSaver(QObject* parent = nullptr);
    ~SimpleDocumentSaver() override;

    /// Queues one page of the active run; pages are written in the order given. False, with
    /// errorString() set, when no run is active, end() was already called or the page is a
    /// null image. The pixels are shared, not copied.
    bool appendPage(const QImage& page);
    /// Queues a page as appendPage(page) does, with the text recognised on it (boxes in the
    /// page's pixels), which goes into formats that hold text: an invisible layer in PDF.
    bool appendPage(const QImage& page, const PageText& text);
};

} // namespace VelorScan

#endif
