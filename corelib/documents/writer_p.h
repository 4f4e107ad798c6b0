// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_WRITER_P_H
#define VELORSCAN_WRITER_P_H

#include "documents/pagequeue_p.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

class QFileDevice;

namespace VelorScan {

class AbstractDocumentWriter;

// Runs one format writer on the saver's worker thread, one page at a time. The saver owns the
// Writer; everything the format writer does (open, pages, completion, destruction) happens on
// the worker thread, through the calls below.
class Writer : public QObject
{
    Q_OBJECT
public:
    explicit Writer(std::unique_ptr<AbstractDocumentWriter>&& writer);
    // Only after the worker thread ended; a format writer still there is completed here.
    ~Writer() override;

    // Binds the format writer to device for a multi-page document; to be called on the
    // Writer's thread. On failure errorText gets the format writer's text (may be empty).
    bool openDocument(QFileDevice* device, QString* errorText);

    // Completes a bound document (flush()) and destroys the format writer, on the Writer's
    // thread. False with errorText when the completion or any page failed.
    bool finish(QString* errorText);

public Q_SLOTS:
    // Callable from any thread; the page is read back where it was queued and written on the
    // Writer's own thread. A null device writes to the document the format writer was opened on.
    void writePage(VelorScan::QueuedPage page, QFileDevice* device);

Q_SIGNALS:
    // errorString is the format writer's text when result is false (may be empty).
    void finished(bool result, const QString& errorString);

private Q_SLOTS:
    void writePageImpl(VelorScan::QueuedPage page, QFileDevice* device);

private:
    std::unique_ptr<AbstractDocumentWriter> m_writer;
    // A page failed since the writer was made: what it wrote cannot be kept.
    bool m_failed = false;
};

} // namespace VelorScan

#endif
